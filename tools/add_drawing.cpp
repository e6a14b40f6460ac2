#include "tools/add_drawing.h"

#include <cstring>
#include <optional>

#include "access/drawing_tables.h"
#include "defjam/codec_state.h"
#include "defjam/drawing_encoder.h"
#include "defjam/drawing_verify.h"
#include "tools/coding_run.h"
#include "dwgkit/kit.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "tools/library_open.h"
#include "library/record_access.h"
#include "access/sysvar_store.h"
#include "output/dwg_writer.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/fatal.h"
#include "platform/file_ops.h"
#include "platform/file_truncate.h"
#include "platform/memory.h"
#include "platform/memory_file.h"
#include "platform/temp_file.h"
#include "base/run_settings.h"
#include "tools/parallel_add.h"
#include "tools/run_failure.h"
#include "tools/run_output.h"
#include "base/utils.h"

namespace {

constexpr uint32_t kProgressThreshold = 100000;
constexpr char kPrototypeScratch[] = "$orlib.dwg";

// Set once the first member record of the drawing is in the library: from
// then on earlier records may link to it, and the library is not cut back.
bool memberLinked = false;

// Until the first member record is written nothing appended for the drawing
// is reachable (the table heads are rewritten only at close), so cutting the
// library back to its length at open takes the drawing out again.
// The run then ends on `failure` (by default status -1 without words: the
// failure was reported where it arose).
[[noreturn]] void abandonDrawing(const Status& failure = Status::error("")) {
  if (drawingState.open) closeDrawing();
  if (!memberLinked && libSession.libraryFile()) truncateOpenFile(libSession.libraryFile(), libSession.lengthAtOpen);
  endRun(failure);
}

// A library operation that failed abandons the drawing after its message,
// with status 255 whatever the failure's own code.
void abandonOnFailure(const Status& failure) {
  if (failure.failed()) abandonDrawing(Status::error(failure.message()));
}

// Whether the library holds the record; a lookup that fails says so and
// counts as none.
bool libraryHolds(int type, const std::string& name) {
  Result<uint32_t> found = lookupRecord(type, name);
  printFailure(found.status());
  return found.isOk() && found.value() != 0;
}

// Writes the prototype drawing into a fresh scratch drawing: in `folder`
// when given and it can be made there, else where the other scratch files
// go: under TEMP when it is set, else in the current directory, else in the
// system's temporary folder. The input files' folders are never written.
// Returns its name.
std::string writePrototypeFile(RunState& run, const std::optional<std::string>& folder) {
  const std::string asked = prototypeScratchName();
  std::string used;
  std::FILE* f = folder ? createTempFile(tempNameUnder(*folder, kPrototypeScratch), used) : nullptr;
  if (!f) f = createTempFile(asked, used);
  if (!f && asked != kPrototypeScratch) f = createTempFile(kPrototypeScratch, used);
  if (!f) f = createTempFile(inSystemTempDir(asked), used);
  if (!f) {
    conPrintf("\nCould not open file %s", asked.c_str());
    abandonDrawing();
  }
  std::fclose(f);
  Status written = writePrototype(outputFor(run.output, runSettings), used);
  if (written.failed()) abandonDrawing(written);
  return used;
}

// Appends the prototype drawing as the member `name` (stream packed), from
// its scratch drawing or from memory; returns the space-field position of
// its record.
uint32_t storePrototype(const std::string& name, const EncodedDrawing& drawing) {
  LibRecordItem* item = addRecordItem(recMember, name);
  if (!item) abandonDrawing();
  item->packed = drawing.prototypePacked;
  FileHandle input = drawing.prototypeBytes ? openBytesForReading(*drawing.prototypeBytes)
                                            : openFileHandle(drawing.prototypePath, "rb");
  if (!input) {
    conPrintf("\nCould not open file %s", drawing.prototypePath.c_str());
    abandonDrawing();
  }
  // The member's data is the whole prototype file (a kind-0 library copies
  // an item's data by its position and length).
  abandonOnFailure(takeWholeFileData(item, input.get()));
  releaseFreeMemory();
  abandonOnFailure(storeRecordListFrom(input.get(), false));
  uint32_t position = libSession.spaceFieldPosition;
  freeRecordList();
  return position;
}

// The drawing is stored as a stream instead: nothing was written to the
// library for it (the encoder writes only to the scratch file), so closing
// the library without rewriting its heads leaves it as it was.
StoredDrawing notEncoded(RunState& run, StoredDrawing result, std::string notice) {
  if (drawingState.open) closeDrawing();
  run.output.state.viewports.clear();
  freeRecordList();
  closeLibrary();
  result.opened = false;
  result.encoded = false;
  result.notice = std::move(notice);
  return result;
}

// A scratch file that could not be written or read is no fault of the
// drawing: the run ends as for any other library error.
bool scratchFailed() { return libSession.tempFile() && std::ferror(libSession.tempFile()); }

}  // namespace

std::string prototypeScratchName() {
  if (std::optional<std::string> temp = getEnvironment("TEMP")) return tempNameUnder(*temp, kPrototypeScratch);
  return kPrototypeScratch;
}

std::string encodedTypeText() {
  std::string text = runSettings.rbufSize == 225 ? "maximum" : "normal";
  if (libSession.quantize) text += " q" + std::to_string(libSession.fractionBits);
  return text;
}

namespace {

// The drawing is not encoded: what encoding left of it in the session goes.
EncodedDrawing notEncodedBecause(RunState& run, std::string notice) {
  if (drawingState.open) closeDrawing();
  run.output.state.viewports.clear();
  freeRecordList();
  EncodedDrawing none;
  none.notice = std::move(notice);
  return none;
}

}  // namespace

EncodedDrawing encodeDrawingFile(RunState& run, const std::string& path, const std::string& memberName, const std::string& shortName,
                                 uint32_t size, const std::optional<std::string>& prototypeFolder) {
  Encoder encoder(runSettings, run.coding.encoder, run.coding.params, run.output.state.viewports);
  Result<bool> loaded = loadDrawing(path, accessOptionsOf(encoder.settings));
  endRunOnFailure(loaded.status());
  if (!loaded.value()) return notEncodedBecause(run, "\nUnrecognized .DWG format: " + path + ". Stored without encoding.");
  if (!addRecordItem(recMember, memberName)) outOfMemory();

  // The drawing's record, then every record registered on the way; then the
  // records decoded again and compared with the drawing as read.
  // The verifier decodes each record as the encoder writes it; its first
  // difference stops the encoding.
  const bool verify = run.coding.verifyAdding;
  DrawingVerifier verifier(encoder);
  bool encoded = false;
  if (!verify || verifier.tablesAsRead()) {
    Result<bool> coded = encodeDrawing(encoder, shortName, verify ? &verifier : nullptr);
    if (coded.failed()) abandonDrawing(coded.status());
    encoded = coded.value();
  }
  // The codec messages were printed as they arose.
  const bool codecFailed = takeCodecFailure(encoder.codec.failure).failed();
  if (VerifyResult verified = verifier.result(); !verified.same) {
    if (scratchFailed()) abandonDrawing();
    return notEncodedBecause(run, "\nDrawing " + path + ": " + verified.difference +
                             " differs once encoded. Stored without encoding.");
  }
  if (!encoded || codecFailed) {
    if (scratchFailed()) abandonDrawing();
    return notEncodedBecause(run, "\nDrawing " + path + " cannot be read whole. Stored without encoding.");
  }

  if (size > kProgressThreshold) {
    conPrintf("\r%70s", "");
    conPrintf("\r%s: Applying stream compression:    ", shortName.c_str());
  }

  EncodedDrawing done;
  done.encoded = true;
  const bool tablesKept = !runSettings.removeTables;
  if (tablesKept) {
    done.prototypePath = writePrototypeFile(run, prototypeFolder);
  } else if (!runSettings.removeSysvars) {
    abandonOnFailure(storeSysVars(memberName, runSettings.tempScratch));
  }
  // The handle seed as the kit read it, kept for the property written last.
  std::memcpy(done.handleSeed.data(), drawingState.kit.header.vars.handseed, 8);
  done.handleSeed[8] = static_cast<uint8_t>(drawingState.kit.header.kitVersion);
  done.hasHandles = drawingState.kit.header.vars.handles != 0;

  // The prototype drawing must give the header and tables back as read.
  DrawingTablesSnapshot asRead;
  if (tablesKept && verify) asRead = snapshotDrawingTables();
  closeDrawing();
  releaseFreeMemory();
  if (tablesKept && verify) {
    Result<std::string> difference =
        prototypeDifference(runSettings, encoder.codec.params, done.prototypePath, asRead);
    endRunOnFailure(difference.status());
    const std::string& why = difference.value();
    if (!why.empty()) {
      discardTempFile(done.prototypePath);
      return notEncodedBecause(run, "\nDrawing " + path + ": " + why + " differs once encoded. Stored without encoding.");
    }
  }
  return done;
}

namespace {

// Appends the encoded drawing's members and properties; the first member
// record written links the drawing in.
StoredDrawing storeEncoded(StoredDrawing result, const EncodedDrawing& drawing, const std::string& storedName,
                           const std::string& memberName) {
  // A kind-0 library keeps the drawing's blocks (and with removed tables its
  // layers, linetypes and styles) as records of their own: the whole list is
  // written, whether the tables stay with the drawing or not.
  bool singleOnly = libSession.libraryKind != kindShared;
  if (!libSession.records.empty()) libSession.records.first->packed = drawing.memberPacked;
  abandonOnFailure(storeRecordList(singleOnly));
  memberLinked = true;
  result.spacePositions.push_back(libSession.spaceFieldPosition);
  freeRecordList();

  const bool tablesKept = !runSettings.removeTables;
  if (tablesKept) {
    std::string prototypeName = memberName;
    prototypeName.back() = 'G';
    result.spacePositions.push_back(storePrototype(prototypeName, drawing));
    if (!drawing.prototypeBytes) discardTempFile(drawing.prototypePath);
  }

  const std::string seedName = storedName + kSuffixHandleSeed;
  if (runSettings.removeSysvars && !runSettings.removeHandles && drawing.hasHandles) {
    abandonOnFailure(appendProperty(seedName, 9, drawing.handleSeed.data()));
  } else if (libraryHolds(recProperty, seedName)) {
    // An earlier addition's handle seed would give this drawing handles it
    // was stored without: a seed whose first byte is 255 says "no handles".
    uint8_t none[9] = {255};
    none[8] = drawing.handleSeed[8];
    abandonOnFailure(appendProperty(seedName, 9, none));
  }
  // System variables that an earlier addition of this drawing stored stay in
  // the library, and extraction would apply them to this one. A property of
  // that name with a value, which no variable stream has, hides them.
  const std::string sysVarName = sysVarPropertyName(memberName);
  if ((tablesKept || runSettings.removeSysvars) && libraryHolds(recProperty, sysVarName)) {
    const uint8_t none = 0;
    abandonOnFailure(appendProperty(sysVarName, 1, &none));
  }
  return result;
}

}  // namespace

StoredDrawing storeDrawing(RunState& run, const std::string& libraryFile, const std::string& path, const std::string& storedName,
                           const std::string& shortName, uint32_t size, uint16_t time, uint16_t date) {
  StoredDrawing result;
  memberLinked = false;
  const std::string memberName = storedName + kSuffixEntities;
  // The viewports the encoder holds back belong to this drawing alone.
  run.output.state.viewports.clear();
  result.opened = openLibraryForRun(libraryFile, false);
  if (!result.opened) return result;
  deriveRunCodecParams(run.coding);
  libSession.memberTime = time;
  libSession.memberDate = date;
  libSession.memberSize = size;
  libSession.memberSpace = 0;

  freeRecordList();
  // Encoded ahead by a worker process when the run has more drawings to add,
  // else here.
  std::optional<EncodedDrawing> ahead = encodedAhead(run, DrawingJob{path, storedName, shortName, size});
  const EncodedDrawing drawing = ahead ? std::move(*ahead) : encodeDrawingFile(run, path, memberName, shortName, size);
  if (!drawing.encoded) return notEncoded(run, result, drawing.notice);
  return storeEncoded(std::move(result), drawing, storedName, memberName);
}
