#include "tools/add_files.h"

#include "library/lib_format.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "platform/console.h"
#include "platform/dir_search.h"
#include "platform/dos_path.h"
#include "platform/fatal.h"
#include "platform/file_ops.h"
#include "platform/file_truncate.h"
#include "platform/memory.h"
#include "tools/add_drawing.h"
#include "tools/listing.h"
#include "tools/parallel_add.h"
#include "tools/run_failure.h"
#include "base/utils.h"

namespace {

constexpr size_t kMaxStoredName = 120;
constexpr uint32_t kProgressThreshold = 100000;

// True when the found file is the library being written (it is never added
// to itself). Compared by resolved path, so that files whose names merely
// occur inside the library's name are still stored.
bool isTheLibrary(const std::string& path, const std::string& libraryFile) {
  auto lib = fullPath(libraryFile);
  if (!lib) return false;
  auto file = fullPath(path);
  return file && *file == *lib;
}

// Names of the scratch drawing that the drawing path writes beside the
// input files (plain or made unique by the temp-file layer).
bool isScratchDrawing(const std::string& name) {
  if (name == "$ORLIB.DWG") return true;
  return name.rfind("$ORLIB_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".DWG") == 0;
}

// A failed addition is taken back out of the library: nothing that was
// appended for it is reachable (the table heads were not rewritten and no link
// was redirected before its data was complete), so cutting the file back to
// its length at open leaves the library exactly as it was.
[[noreturn]] void abandonAddition(const Status& failure) {
  printFailure(failure);
  if (libSession.libraryFile()) truncateOpenFile(libSession.libraryFile(), libSession.lengthAtOpen);
  endRun(Status::failure(failure.exitCode(), ""));
}

// Stream path: the whole file becomes one member packed by copyStream.
// Returns the space-field position of the member record written.
uint32_t storeStream(const std::string& libraryFile, const std::string& path, const std::string& memberName,
                     uint32_t size, uint16_t time, uint16_t date, bool& opened) {
  const Status open = openLibrary(LibraryOpening{libraryFile, false, sessionSettingsFrom(runSettings)});
  opened = open.isOk();
  if (!opened) {
    printFailure(open);
    return 0;
  }
  // A drawing the library holds encoded cannot be stored again without
  // encoding: the new "_DWG" member would pair with the old entity member,
  // which the append-only library keeps, and the drawing would come back
  // with its entities twice.
  if (memberName.ends_with(kSuffixPrototype)) {
    std::string entityName = drawingMember(drawingStemOf(memberName), kSuffixEntities);
    Result<uint32_t> encoded = lookupRecord(recMember, entityName);
    endRunOnFailure(encoded.status());
    if (encoded.value() != 0) {
      conPrintf("\nCannot store %s without encoding: the library holds it encoded.", path.c_str());
      closeLibrary();
      fatalExit(-1);
    }
  }
  libSession.memberTime = time;
  libSession.memberDate = date;
  libSession.memberSize = size;
  libSession.memberSpace = 0;

  freeRecordList();
  LibRecordItem* item = addRecordItem(recMember, memberName);
  if (!item) {
    opened = false;
    return 0;
  }
  FileHandle input = openFileHandle(path, "rb");
  if (!input) {
    // The member record has only been started in memory; the library has not
    // changed. Going on without the file would store nothing under its name.
    conPrintf("\nCould not open file %s", path.c_str());
    fatalExit(-1);
  }
  // The member's data is the whole file (a kind-0 library copies an item's
  // data by its position and length).
  endRunOnFailure(takeWholeFileData(item, input.get()));
  // The record states the length of what is stored (the file may have
  // changed since it was found); extraction checks the data against it.
  libSession.memberSize = item->dataLength;
  if (size > kProgressThreshold) conPrintf("%s (%ldk):   0%%", path.c_str(), static_cast<long>(size / 1024));

  if (Status stored = storeRecordListFrom(input.get(), false); stored.failed()) abandonAddition(stored);
  uint32_t spacePosition = libSession.spaceFieldPosition;
  freeRecordList();
  return spacePosition;
}

}  // namespace

std::string storedNameFor(const std::string& path, bool usePaths) {
  PathParts parts = splitPath(path);
  std::string stored;
  if (usePaths && parts.dir) {
    std::string dir = *parts.dir;
    if (dir.size() >= 2 && dir[1] == ':') dir.erase(0, 2);
    if (!dir.empty() && dir[0] == '\\') dir.erase(0, 1);
    stored = dir;
  }
  stored += parts.base.value_or("");
  return toUpperAscii(stored);
}

namespace {

// The library the file goes into (its header printed before the first
// file). The library file always carries the QOR extension: a base that
// holds a dot of its own (a file A.B.TXT in one-library-per-file mode) must
// not name some other file.
std::string chooseLibrary(const std::string& path) {
  std::string libraryBase;
  if (runSettings.perFileLibrary) {
    PathParts parts = splitPath(path);
    libraryBase = parts.dir.value_or("") + parts.base.value_or("");
    runSettings.libraryName = libraryBase + ".QOR";
    if (!runSettings.addFiles && !mayWrite(runSettings.libraryName, true, runSettings)) fatalExit(1);
    conPrintf("\n%s:", libraryBase.c_str());
    printHeader();
  } else {
    PathParts parts = splitPath(runSettings.libraryName);
    if (!parts.base) {
      conPrintf("\nInvalid filename %s: ", runSettings.libraryName.c_str());
      fatalExit(-1);
    }
    libraryBase = parts.dir.value_or("") + *parts.base;
    if (!runSettings.addFiles) {
      if (!mayWrite(runSettings.libraryName, true, runSettings)) fatalExit(1);
      conPrintf("\n%s:", runSettings.libraryName.c_str());
      runSettings.addFiles = true;
      printHeader();
    }
  }
  return libraryBase + ".QOR";
}

// The members' space fields take the space the addition took.
void patchSpaceFields(const std::string& libraryFile, const std::vector<uint32_t>& spacePositions, uint32_t space) {
  Status patched = openLibrary(LibraryOpening{libraryFile, false, sessionSettingsFrom(runSettings)});
  for (uint32_t position : spacePositions)
    if (patched.isOk() && position != 0) patched = patchSpaceField(position, space);
  closeLibrary();
  endRunOnFailure(patched);
}

}  // namespace

uint32_t addFile(RunState& run, [[maybe_unused]] const std::string& pattern, const std::string& path, uint32_t size, uint16_t time,
                 uint16_t date) {
  releaseFreeMemory();
  const std::string libraryFile = chooseLibrary(path);

  // Names.
  PathParts parts = splitPath(path);
  std::string stored = storedNameFor(path, runSettings.usePaths);
  if (stored.size() > kMaxStoredName) {
    conPrintf("\nPathname too long: %s", stored.c_str());
    fatalExit(-1);
  }
  std::string ext = toUpperAscii(copyBounded(parts.ext.value_or(""), 3, true));
  std::string display = stored + "." + ext;
  std::string shortName = copyBounded(parts.base.value_or(""), 8, true);
  const bool drawing = ext == "DWG";

  libSession.mode = kModeAdding;
  if (!fileExists(libraryFile))
    endRunOnFailure(createLibrary(libraryFile, newLibraryFor(runSettings, runSettings.newLibraryKind)));

  std::vector<uint32_t> spacePositions;
  bool opened = false;
  bool encoded = drawing && runSettings.encodeDrawings;
  if (encoded) {
    // The drawing path: the encoded drawing ("_DWE") with its prototype,
    // system-variable or handle-seed members. A drawing that cannot be
    // stored encoded (unreadable, or not coming back as it was read) is
    // stored as -et stores it, after a notice.
    StoredDrawing result = storeDrawing(run, libraryFile, path, stored, shortName, size, time, date);
    opened = result.opened;
    spacePositions = result.spacePositions;
    if (!result.encoded) {
      conPrintf("%s\n", result.notice.c_str());
      encoded = false;
    }
  }
  if (!encoded) {
    std::string memberName = drawing ? drawingMember(stored, kSuffixPrototype) : stored + "." + ext;
    uint32_t position = storeStream(libraryFile, path, memberName, size, time, date, opened);
    if (position != 0) spacePositions.push_back(position);
  }
  if (!opened) {
    // The file named as the library is none this program can add to (not a
    // library, a newer version, a damaged header): nothing was written, and
    // the run ends instead of reporting the file as stored.
    closeLibrary();
    fatalExit(-1);
  }
  std::string typeText = encoded ? encodedTypeText() : "stream";
  // Heads that could not be written leave the addition unlinked: it is not
  // listed as stored, and the run ends.
  endRunOnFailure(closeWrittenLibrary());

  uint32_t space = libSession.lengthAtClose - libSession.lengthAtOpen;
  printMemberLine(static_cast<int32_t>(size), static_cast<int32_t>(space), display, time, date, typeText);

  patchSpaceFields(libraryFile, spacePositions, space);
  return space;
}

namespace {

// The drawings addPattern will find for `pattern` and add encoded, in its
// order (the run's refusals aside).
void collectDrawings(const std::string& pattern, std::vector<DrawingJob>& out) {
  PathParts parts = splitPath(pattern);
  const std::string dir = parts.dir.value_or("");
  for (const DirEntry& entry : searchDirectory(pattern, SearchKind::files)) {
    if (entry.name == "." || entry.name == ".." || isScratchDrawing(entry.name) || entry.size > 0x7FFFFFFFu) continue;
    const std::string path = dir + entry.name;
    PathParts found = splitPath(path);
    if (toUpperAscii(copyBounded(found.ext.value_or(""), 3, false)) != "DWG") continue;
    out.push_back(DrawingJob{path, storedNameFor(path, runSettings.usePaths),
                             copyBounded(found.base.value_or(""), 8, false), static_cast<uint32_t>(entry.size)});
  }
  if (!runSettings.recurseSubdirs) return;
  std::string searchDir = copyBounded(dir, 127, false);
  for (const DirEntry& entry : searchDirectory(searchDir + "*.*", SearchKind::directories)) {
    if (entry.name == "." || entry.name == "..") continue;
    collectDrawings(dir + entry.name + "\\" + parts.base.value_or("") + "." + parts.ext.value_or(""), out);
  }
}

}  // namespace

std::vector<DrawingJob> drawingsToAdd(const std::vector<std::string>& patterns) {
  std::vector<DrawingJob> jobs;
  for (std::string pattern : patterns) {
    if (!splitPath(pattern).ext) pattern += ".DWG";
    collectDrawings(pattern, jobs);
  }
  return jobs;
}

FileTotals addPattern(RunState& run, const std::string& pattern, StoredNames& names) {
  FileTotals totals;
  PathParts parts = splitPath(pattern);
  const std::string dir = parts.dir.value_or("");

  for (const DirEntry& entry : searchDirectory(pattern, SearchKind::files)) {
    const std::string& name = entry.name;
    if (name == "." || name == "..") continue;
    if (runSettings.perFileLibrary && name.find(".QOR") != std::string::npos) continue;
    if (isScratchDrawing(name)) continue;
    std::string path = dir + name;
    if (!runSettings.perFileLibrary && isTheLibrary(path, runSettings.libraryName)) continue;
    if (!runSettings.highRatioTarget.empty() && isTheLibrary(path, runSettings.highRatioTarget)) continue;
    if (entry.size > 0x7FFFFFFFu) {
      conPrintf("\nFile too large for a library: %s", path.c_str());
      fatalExit(-1);
    }
    if (!runSettings.perFileLibrary) {
      const std::string ext = splitPath(path).ext.value_or("");
      const std::string shown = storedNameFor(path, runSettings.usePaths) + "." + toUpperAscii(ext.substr(0, 3));
      if (std::string refusal = names.claim(runSettings.libraryName, shown, path, ext); !refusal.empty()) {
        conPrintf("%s\n", refusal.c_str());
        continue;
      }
    }
    totals.files += 1;
    totals.length += static_cast<uint32_t>(entry.size);
    totals.space += addFile(run, pattern, path, static_cast<uint32_t>(entry.size), entry.dosTime, entry.dosDate);
  }

  if (runSettings.recurseSubdirs) {
    std::string searchDir = copyBounded(dir, 127, true);
    for (const DirEntry& entry : searchDirectory(searchDir + "*.*", SearchKind::directories)) {
      if (entry.name == "." || entry.name == "..") continue;
      std::string sub = dir + entry.name + "\\" + parts.base.value_or("") + "." + parts.ext.value_or("");
      FileTotals inner = addPattern(run, sub, names);
      totals.length += inner.length;
      totals.space += inner.space;
      totals.files += inner.files;
    }
  }
  return totals;
}
