// The compress tool's drawing path: a drawing taken apart by the encoder into
// its entity member ("_DWE"), with its prototype drawing ("_DWG"), its stored
// system variables ("_SV") or its handle seed ("_HSD").
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/record_access.h"
#include "tools/run_state.h"

// What storing one drawing left behind.
struct StoredDrawing {
  bool opened = false;                  // the library opened (and must be closed)
  std::vector<uint32_t> spacePositions; // space fields of the member records written
  // False when the drawing could not be stored encoded: it is no drawing the
  // kit reads, its entities could not all be read, or its encoding did not
  // decode to the drawing as read. Nothing was written for it and the
  // library is closed; `notice` says why, and the caller stores the file as
  // a stream instead.
  bool encoded = true;
  std::string notice;
};

// What encoding one drawing leaves in the session before any of it goes into
// the library: its records' data in the session's scratch file, their items
// in the record list, and (unless tables are removed) its prototype drawing
// in a scratch drawing of its own.
struct EncodedDrawing {
  // False when the drawing is stored without encoding; `notice` says why,
  // and nothing of it is left in the session.
  bool encoded = false;
  std::string notice;
  std::string prototypePath;            // the scratch prototype drawing, "" without tables
  std::optional<std::string> prototypeBytes;  // or the prototype drawing itself, held in memory
  std::array<uint8_t, 9> handleSeed{};  // as the kit read it, then the kit's version
  bool hasHandles = false;
  // The records' data and the prototype drawing packed ahead, when they were.
  std::shared_ptr<const PackedStream> memberPacked;
  std::shared_ptr<const PackedStream> prototypePacked;
};

// Reads, encodes and checks the drawing at `path` as the member `memberName`
// (the library open for adding, its scratch file empty). Writes to the
// library only the system variables that -kt without -ks keeps; ends the run
// on the failures the library cannot survive. The prototype's scratch drawing
// goes into `prototypeFolder` when given (and it can be made there).
[[nodiscard]] EncodedDrawing encodeDrawingFile(RunState& run, const std::string& path, const std::string& memberName,
                                               const std::string& shortName, uint32_t size,
                                               const std::optional<std::string>& prototypeFolder = std::nullopt);

// Stores the drawing at `path` under `storedName` in the library file; ends
// the run on every failure the library cannot survive.
[[nodiscard]] StoredDrawing storeDrawing(RunState& run, const std::string& libraryFile, const std::string& path,
                                         const std::string& storedName, const std::string& shortName, uint32_t size,
                                         uint16_t time, uint16_t date);

// Where the prototype drawing is written while a drawing is added: the
// scratch name under TEMP when it is set, else in the current directory.
std::string prototypeScratchName();

// The listing's type text of an encoded drawing in the open library:
// "maximum" or "normal", with " q" and the digit when coordinates are
// quantised.
std::string encodedTypeText();
