#include "tools/extract_drawing.h"

#include <cstring>

#include "access/drawing_tables.h"
#include "access/sysvar_table.h"
#include "defjam/drawing_decoder.h"
#include "tools/coding_run.h"
#include "dwgkit/kit.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "access/sysvar_store.h"
#include "output/apply_sysvars.h"
#include "output/dwg_writer.h"
#include "output/dxf_writer.h"
#include "output/new_drawing.h"
#include "output/release10_losses.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/file_truncate.h"
#include "platform/memory.h"
#include "platform/memory_stream.h"
#include "platform/temp_file.h"
#include "tools/extract_members.h"
#include "tools/run_failure.h"
#include "tools/run_output.h"
#include "base/run_settings.h"
#include "base/utils.h"

namespace {

// A fresh file for the output drawing, open for writing: one that takes its
// name once complete (publishOutputFile) when `publishable`, else a
// temporary file.
FileHandle newOutputFile(const std::string& asked, std::string& used, bool publishable) {
  std::FILE* made = nullptr;
  if (publishable) used = createOutputFile(asked, &made);
  else made = createTempFile(asked, used);
  FileHandle f(made);
  if (!f) {
    conPrintf("\nCannot open temporary file %s.", asked.c_str());
    fatalExit(-1);
  }
  return f;
}

void failWriting() {
  conPrintf("\nError writing to file.");
  fatalExit(-1);
}

// The prototype member's bytes, unpacked through the run's scratch file.
std::vector<uint8_t> unpackPrototype(const std::string& prototypeName, const std::string& asked,
                                     DrawingScratch& scratch) {
  if (!scratch.file) {
    scratch.file.reset(createMemoryStream([asked] { return createScratchFile(asked); }));
    if (!scratch.file) {
      conPrintf("\nCannot open temporary file %s.", asked.c_str());
      fatalExit(-1);
    }
  } else if (!truncateOpenFile(scratch.file.get(), 0)) {
    failWriting();
  }
  std::FILE* f = scratch.file.get();
  if (!unpackMemberInto(prototypeName, f)) failWriting();
  const long length = std::ftell(f);
  std::vector<uint8_t> bytes(length > 0 ? size_t(length) : 0);
  if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    conPrintf("\nError reading file.");
    fatalExit(-1);
  }
  return bytes;
}

// Counts of the stored table records, each with the default entry. A record
// of the default entry's name (a layer "0" that differs from a new
// drawing's) fills that entry and adds none.
void checkTableCounts() {
  KitSession& kit = drawingState.kit;
  long layers = 1, ltypes = 1, styles = 1;
  const std::string layer0 = newDrawingEntry(kitLayerTable).name;
  const std::string continuous = newDrawingEntry(kitLinetypeTable).name;
  const std::string standard = newDrawingEntry(kitStyleTable).name;
  for (LibRecordItem* it : libSession.records.items()) {
    layers += it->type == recLayer && it->name != layer0;
    ltypes += it->type == recLtype && it->name != continuous;
    styles += it->type == recStyle && it->name != standard;
  }
  const char* message = nullptr;
  if (layers * 44 > 65536) message = "\nToo many layers";
  else if (ltypes * 218 > 65536) message = "\nToo many linetypes";
  else if (styles * 200 > 65536) message = "\nToo many styles";
  if (message) {
    conPrintf("%s", message);
    fatalExit(-1);
  }
  kit.tables[kitLayerTable].reserve(size_t(layers));
  kit.tables[kitLinetypeTable].reserve(size_t(ltypes));
  kit.tables[kitStyleTable].reserve(size_t(styles));
}

// The handle-seed property: seed and release of the drawing stored. Returns
// the stored kit version, or -1 when there is no such property.
int applyHandleSeed(const std::string& handleSeedName) {
  KitSession& kit = drawingState.kit;
  // A lookup that fails says so and counts as no property.
  Result<uint32_t> found = lookupRecord(recProperty, handleSeedName);
  printFailure(found.status());
  if (found.failed() || found.value() == 0) return -1;
  uint8_t length = 0;
  uint8_t value[9] = {};
  if (!readU8(libSession.libraryFile(), length) || length != 9 ||
      std::fread(value, 1, 9, libSession.libraryFile()) != 9) {
    conPrintf("\nCannot read library file.");
    fatalExit(-1);
  }
  if (value[0] == 255) {
    std::memset(kit.header.vars.handseed, 0, 8);
    kit.header.vars.handles = 0;
  } else {
    std::memcpy(kit.header.vars.handseed, value, 8);
    kit.header.vars.handles = 1;
  }
  return value[8];
}

// Ends the run after the failure's message with status 255, whatever the
// failure's own code.
void endWithError(const Status& failure) {
  if (failure.failed()) endRun(Status::error(failure.message()));
}

}  // namespace

void settleOutputRelease(int storedKitVersion) {
  KitSession& kit = drawingState.kit;
  const int from = kit.header.kitVersion;
  const int to = (runSettings.releaseCode == 3 || storedKitVersion == 3) ? 3 : 4;
  // A prototype drawing of an older release stores fewer header variables.
  if (drawingState.open) {
    takeNewDrawingValues(kit.header, from, to);
    ownTableEntries(kit.tables, from, to);
  }
  if (kit.header.vars.celtype == kitLinetypeByLayer(from)) kit.header.vars.celtype = kitLinetypeByLayer(to);
  else if (kit.header.vars.celtype == kitLinetypeByBlock(from)) kit.header.vars.celtype = kitLinetypeByBlock(to);
  kit.header.kitVersion = to;
  if (drawingState.open) drawingState.versionCode = to + 7;
}

std::vector<uint8_t> readDrawingRecords(const std::string& entityName, const std::string& prototypeName,
                                        bool hasPrototype, const std::string& streamTemp, DrawingScratch& scratch) {
  std::vector<uint8_t> prototype;
  if (hasPrototype) prototype = unpackPrototype(prototypeName, streamTemp, scratch);
  freeRecordList();
  LibRecordItem* item = addRecordItem(recMember, entityName);
  if (!item) outOfMemory();
  Status read = loadDependencies(item, 0);
  if (read.isOk()) read = loadRecordList();
  endWithError(read);
  return prototype;
}

std::string writeExtractedDrawing(RunState& run, const std::string& entityName, const std::string& handleSeedName,
                                  std::vector<uint8_t> prototype, bool hasPrototype, const std::string& streamTemp,
                                  const std::string& drawingTemp, const DrawingWriter& writer, bool publishable) {
  releaseFreeMemory();

  OutputState& out = outputFor(run.output, runSettings);
  Decoder decoder(out, run.coding.params);
  if (!hasPrototype) {
    newDrawingDefaults(out);
    checkTableCounts();
    releaseFreeMemory();
    endRunOnFailure(decodeTableRecords(decoder));
    // A damaged variable stream ends the run: never a drawing with made-up
    // settings. A property that holds no variables counts as none.
    SysVarValues stored{};
    Result<StoredSysVars> loaded = loadSysVars(stored, entityName, runSettings.tempScratch);
    endWithError(loaded.status());
    if (loaded.value() == StoredSysVars::loaded) {
      endRunOnFailure(applySysVars(out, stored));
      settleOutputRelease(drawingState.kit.header.kitVersion);
    } else {
      int stored = applyHandleSeed(handleSeedName);
      settleOutputRelease(stored < 0 ? runSettings.releaseCode : stored);
    }
  } else {
    Result<bool> loaded = loadDrawingBytes(drawingState, std::move(prototype), streamTemp, accessOptionsOf(runSettings));
    endRunOnFailure(loaded.status());
    if (!loaded.value()) {
      // The unpacked prototype is no drawing the kit can read.
      conPrintf("\nError opening file %s", streamTemp.c_str());
      fatalExit(-1);
    }
    settleOutputRelease(drawingState.kit.header.kitVersion);
  }

  std::string drawingPath;
  FileHandle output = newOutputFile(drawingTemp, drawingPath, publishable);
  DefjamDrawingSource source(decoder);
  const bool dxf = runSettings.dxfDigits != 0;
  decoder.state.dxf = dxf || writer;
  Status written;
  if (writer) {
    // The picture writer opens the file by its name.
    if (std::fclose(output.release()) != 0) failWriting();
    written = writer(drawingPath, hasPrototype, source);
  } else if (!dxf && drawingState.kit.header.kitVersion == 3) {
    // Release 10 holds no paper space, extended data or application ids:
    // the drawing says what it lost.
    Release10Losses losses;
    if (hasPrototype) losses.countReadEntities(drawingState.kit);
    CountingDrawingSource counting(source, losses, out.viewports);
    written = writeDwg(out, std::move(output), drawingPath, hasPrototype, counting);
    losses.countApplications(drawingState.kit);
    if (written.isOk() && losses.any()) conPrintf("%s", losses.notice(entityName.substr(0, entityName.size() - 4) + ".DWG").c_str());
  } else {
    if (dxf) {
      // The DXF writer opens the file by its name.
      if (std::fclose(output.release()) != 0) failWriting();
      written = writeDxf(out, drawingPath, hasPrototype, source);
    } else {
      written = writeDwg(out, std::move(output), drawingPath, hasPrototype, source);
    }
  }
  endRunOnFailure(written);
  if (hasPrototype) closeDrawing(drawingState);
  out.viewports.clear();
  freeRecordList();
  return drawingPath;
}

std::string extractDrawing(RunState& run, const std::string& entityName, const std::string& prototypeName,
                           const std::string& handleSeedName, bool hasPrototype, const std::string& streamTemp,
                           const std::string& drawingTemp, DrawingScratch& scratch, const DrawingWriter& writer) {
  std::vector<uint8_t> prototype = readDrawingRecords(entityName, prototypeName, hasPrototype, streamTemp, scratch);
  return writeExtractedDrawing(run, entityName, handleSeedName, std::move(prototype), hasPrototype, streamTemp,
                               drawingTemp, writer, true);
}
