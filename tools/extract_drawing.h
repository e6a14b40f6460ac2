// The extract side of the drawing path: an entity member decoded, with its
// prototype drawing or its stored tables and system variables, into a DWG or
// DXF file.
#pragma once
#include "base/status.h"
#include "platform/file_ops.h"
#include "tools/run_state.h"
#include <functional>
#include <string>
#include <vector>

class DrawingSource;

// Writes the decoded drawing to the scratch file `path` in place of the DWG
// or DXF writer (the drawing's pictures); a failure ends the run.
using DrawingWriter = std::function<Status(const std::string& path, bool haveProto, DrawingSource& source)>;

// A scratch stream kept for a run of extractions: made when first needed, in
// memory (a file from the first `streamTemp` asked for takes its bytes once
// they grow large) and used only through its stream, so it has no name in
// any folder; each drawing's prototype member is unpacked into it in turn,
// over the one before.
struct DrawingScratch {
  FileHandle file;
};

// Rebuilds the drawing whose entity member is `entityName` into a new file
// made from `drawingTemp` by createOutputFile (the prototype drawing, when
// there is one, is unpacked through `scratch`). Returns the file's name,
// which the caller gives the output name with publishOutputFile. Every
// failure ends the run.
// With a `writer`, it writes the temporary file instead, from the entities
// decoded as for DXF output.
std::string extractDrawing(RunState& run, const std::string& entityName, const std::string& prototypeName,
                           const std::string& handleSeedName, bool hasPrototype, const std::string& streamTemp,
                           const std::string& drawingTemp, DrawingScratch& scratch,
                           const DrawingWriter& writer = {});

// The two halves of extractDrawing, for a caller that checks between them:
// the prototype member unpacked (its bytes returned; none without one) and
// the entity member's record list read, then the drawing rebuilt from them
// (into a temporary file, or with `publishable` one as extractDrawing makes).
std::vector<uint8_t> readDrawingRecords(const std::string& entityName, const std::string& prototypeName,
                                        bool hasPrototype, const std::string& streamTemp, DrawingScratch& scratch);
std::string writeExtractedDrawing(RunState& run, const std::string& entityName, const std::string& handleSeedName,
                                  std::vector<uint8_t> prototype, bool hasPrototype, const std::string& streamTemp,
                                  const std::string& drawingTemp, const DrawingWriter& writer = {},
                                  bool publishable = false);

// The release the drawing being written takes: release 10 when asked for by
// -t or when what the library stored is release 10, otherwise release 12.
// Moves a by-layer or by-block current linetype to the new numbering.
void settleOutputRelease(int storedKitVersion);
