#include "tools/extract_members.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "highratio/hr_library.h"
#include "library/chain_check.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/dir_search.h"
#include "platform/fatal.h"
#include "platform/file_mode.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/temp_file.h"
#include "tools/extract_drawing.h"
#include "tools/listing.h"
#include "tools/run_failure.h"
#include "base/utils.h"

namespace {

// Date and time used for members whose records carry none (libraries of
// kind 0 and 1): the library file's own.
DosDateTime libraryStamp;

// The member records on the open library's arrival chain, which every
// member found by name must be among.
ArrivalRecords arrivalRecords;

// What extraction from the open library keeps across members: the library
// file's identity (never written over) and the scratch file that drawings'
// prototype members are unpacked into.
struct ExtractionFiles {
  std::optional<FileStatus> library;
  DrawingScratch scratch;
};
ExtractionFiles extractionFiles;

// The output folder is made (with its parents) before the first file is
// written into it; one that cannot be made or written ends the run.
void prepareOutputFolder() {
  static bool prepared = false;
  const std::string& folder = runSettings.outpath;
  if (prepared || folder.empty()) return;
  prepared = true;
  std::string shown = folder;
  if (shown.size() > 1 && shown.back() == '\\') shown.pop_back();
  if (!isDirectory(folder)) makeDirs(folder);
  if (!isDirectory(folder)) {
    conPrintf("\nCannot create output folder %s.", shown.c_str());
    fatalExit(-1);
  }
  if (!isWritableDirectory(folder)) {
    conPrintf("\nCannot write to output folder %s.", shown.c_str());
    fatalExit(-1);
  }
}

// A directory of the output part below the output folder is a symbolic link
// (which could lead anywhere): such a member is refused as unsafe.
bool passesThroughLink(const std::string& outpath, const std::string& part) {
  for (size_t at = part.find('\\'); at != std::string::npos; at = part.find('\\', at + 1))
    if (isSymbolicLink(outpath + part.substr(0, at))) return true;
  return false;
}

bool partMatches(const std::string& name, const std::string& pattern) {
  return matchName(name, pattern) == resNormal;
}

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Drops a drive prefix ("C:") or anything up to the last colon of a
// component.
std::string_view afterColon(std::string_view part) {
  size_t colon = part.rfind(':');
  return colon == std::string_view::npos ? part : part.substr(colon + 1);
}

// The member name with control characters shown as "?", for messages.
std::string printable(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string propertyByte(const char* name, bool& present) {
  present = false;
  if (!findRecord(recProperty, name)) return {};
  uint8_t length = 0, value = 0;
  if (!readU8(libSession.libraryFile, length) || length != 1 || !readU8(libSession.libraryFile, value)) return {};
  present = true;
  return std::string(1, static_cast<char>(value));
}

// Type text of a listed member.
std::string typeTextFor(const std::string& memberName, bool drawing) {
  if (!drawing || memberName.find(kSuffixPrototype) != std::string::npos) return "stream";
  bool present = false;
  std::string rbuf = propertyByte(kPropRealRing, present);
  std::string text = present && static_cast<unsigned char>(rbuf[0]) == 225 ? "maximum" : "normal";
  std::string fr = propertyByte(kPropFraction, present);
  if (present) text += " q" + std::to_string(static_cast<unsigned char>(fr[0]));
  return text;
}

bool olderThan(DosDateTime a, DosDateTime b) {
  return a.date != b.date ? a.date < b.date : a.time < b.time;
}

// The finished file takes its name by one rename, which replaces an
// existing file in one step (the old file survives a failed rename).
// `existing` is what the output name was before the member was unpacked;
// `givenModeAndTime`: the temporary file has its final permissions and time.
void finishOutput(const std::string& usedTemp, const std::string& outputName, DosDateTime stamp,
                  const std::optional<FileStatus>& existing, bool givenModeAndTime = false) {
  if (existing && existing->directory) {
    conPrintf("\nUnable to remove existing %s", outputName.c_str());
    fatalExit(-1);
  }
  if (!renameFile(usedTemp, outputName)) {
    conPrintf("\nError renaming.");
    fatalExit(-1);
  }
  keepTempFile(usedTemp);
  if (!givenModeAndTime) {
    giveOrdinaryPermissions(outputName);
    setFileDateTime(outputName, stamp);
  }
  conPrintf("\r%-60s\n", outputName.c_str());
}

void addTotals(FileTotals& sum, const FileTotals& more) {
  sum.length += more.length;
  sum.space += more.space;
  sum.files += more.files;
}

}  // namespace

bool unpackMemberInto(const std::string& memberName, std::FILE* file, std::optional<uint32_t> expectedLength) {
  freeRecordList();
  LibRecordItem* item = addRecordItem(recMember, memberName);
  if (!item) fatalExit(-1);
  markTarget(item);
  bool ok = readRecordListInto(file);
  // The member's record states the length of the file it was made from; a
  // stream that unpacks to fewer (or more) bytes is damaged.
  const long produced = ok ? std::ftell(file) : -1;
  bool flushed = std::fflush(file) == 0;
  freeRecordList();
  if (!ok || libSession.errorFlag) fatalExit(-1);
  if (expectedLength && produced != long(*expectedLength)) {
    conPrintf("\nCorrupted library file.");
    fatalExit(-1);
  }
  return flushed;
}

std::string unpackMember(const std::string& memberName, const std::string& tempName,
                         std::optional<uint32_t> expectedLength, std::optional<DosDateTime> stamp) {
  std::string usedName;
  std::FILE* file = createTempFile(tempName, usedName);
  if (!file) {
    conPrintf("\nCannot open temporary file %s.", tempName.c_str());
    fatalExit(-1);
  }
  FileHandle owned(file);
  bool written = unpackMemberInto(memberName, file, expectedLength);
  if (written && stamp) {
    // Set while the file is open: no name to look up, nothing written after.
    giveOrdinaryPermissions(file);
    setFileDateTime(file, *stamp);
  }
  if (std::fclose(owned.release()) != 0 || !written) {
    conPrintf("\nError writing to file.");
    fatalExit(-1);
  }
  return usedName;
}

std::string listedNameOf(const std::string& memberName) {
  std::string listed = memberName;
  if (listed.size() >= 4 && listed.compare(listed.size() - 4, 3, "_DW") == 0)
    listed = listed.substr(0, listed.size() - 4) + ".DWG";
  if (!splitPath(listed).ext) listed += ".DWG";
  return listed;
}

std::optional<std::string> safeOutputPart(const std::string& listedName, const std::string& extension,
                                          bool usePaths) {
  PathParts parts = splitPath(listedName);
  std::string result;
  if (usePaths && parts.dir) {
    std::string_view dir = *parts.dir;
    size_t start = 0;
    while (start <= dir.size()) {
      size_t end = dir.find('\\', start);
      if (end == std::string_view::npos) end = dir.size();
      std::string_view component = afterColon(dir.substr(start, end - start));
      if (hasControlCharacter(component)) return std::nullopt;
      if (!component.empty() && component != "." && component != "..") {
        result += component;
        result += '\\';
      }
      start = end + 1;
    }
  }
  std::string fileName(afterColon(parts.base.value_or("")));
  if (!extension.empty()) fileName += "." + extension;
  if (fileName.empty() || fileName == "." || fileName == ".." || hasControlCharacter(fileName))
    return std::nullopt;
  return result + fileName;
}

std::map<std::string, DrawingMembers> newestMembers(const Item* arrival) {
  std::map<std::string, DrawingMembers> drawings;
  for (const Item* item = arrival; item; item = item->next) {
    const std::string& name = item->text;
    const bool entity = name.ends_with(kSuffixEntities);
    if (!entity && !name.ends_with(kSuffixPrototype)) continue;
    auto [at, first] = drawings.try_emplace(name.substr(0, name.size() - 4));
    // The newest of a drawing's members decides. An entity member written
    // last: the drawing was encoded without a prototype, and a prototype
    // member is an earlier addition's. A prototype member written last goes
    // with the entity member written before it (a drawing the library holds
    // encoded is never stored again without encoding).
    if (first) at->second = {entity, !entity};
    else if (entity) at->second.entity = true;
  }
  return drawings;
}

FileTotals extractMember(const std::string& outputName, const std::string& memberName, bool drawing,
                         DrawingMembers members) {
  freeRecordList();
  const uint32_t found = findRecord(recMember, memberName);
  if (!found) {
    conPrintf("\nCould not read %s from library file.", outputName.c_str());
    fatalExit(-1);
  }
  if (!treeAgreesWithArrival(arrivalRecords, found)) fatalExit(-1);
  int32_t length = 0, space = 0;
  DosDateTime stamp = libraryStamp;
  if (libSession.libraryKind == kindArchive) {
    length = static_cast<int32_t>(libSession.search.size);
    space = static_cast<int32_t>(libSession.search.space);
    stamp = {libSession.search.date, libSession.search.time};
  }

  if (runSettings.viewOnly) {
    if (libSession.libraryKind != kindArchive) {
      uint32_t streamLength = 0;
      readU32(libSession.libraryFile, streamLength);
      space = static_cast<int32_t>(streamLength);
    }
    std::string typeText = typeTextFor(memberName, drawing);
    printMemberLine(length, space, outputName, stamp.time, stamp.date, typeText,
                    libSession.libraryKind == kindArchive ? ListedLength::stored : ListedLength::estimated);
    // A damaged size (listed as such) adds nothing to the totals.
    return {static_cast<uint32_t>(std::max(length, 0)), static_cast<uint32_t>(std::max(space, 0)), 1};
  }

  // One look at the output name serves every question asked of it here.
  const std::optional<FileStatus> existing = fileStatus(outputName);
  if (runSettings.newerOnly && existing && !olderThan(toDosDateTime(existing->modified), stamp)) return {};
  // The library being read is never written over (a member named like it,
  // extracted beside it).
  if (existing && extractionFiles.library && existing->sameFileAs(*extractionFiles.library)) {
    conPrintf("\nCannot write over the library being read: %s skipped.\n", outputName.c_str());
    return {};
  }
  prepareOutputFolder();
  if (existing && !mayWrite(outputName, false)) {
    conPrintf("\n");
    return {};
  }
  conPrintf("\rCreating %s...", outputName.c_str());

  PathParts outParts = splitPath(outputName);
  const std::string outDir = outParts.dir.value_or("");
  if (runSettings.usePaths && !outDir.empty() && !existing && !isDirectory(outDir)) makeDirs(outDir);
  const std::string streamTemp = outDir + "$ORLIB.ST$";
  const std::string drawingTemp = outDir + "$ORLIB.DWG";

  LibRecordItem* item = addRecordItem(recMember, memberName);
  if (!item) outOfMemory();
  if (!readDependencies(item, 0)) fatalExit(-1);

  std::string unpackName = memberName;
  if (drawing) {
    std::string stem = memberName;
    if (size_t at = stem.find("_DW"); at != std::string::npos) stem = stem.substr(0, at) + ".DWG";
    PathParts stemParts = splitPath(stem);
    const std::string base = stemParts.dir.value_or("") + stemParts.base.value_or("");
    const std::string prototypeName = base + kSuffixPrototype;
    const std::string entityName = base + kSuffixEntities;
    // The arrival chain names the drawing's members: one that the name tree
    // then cannot give (a damaged flags byte) would make another drawing.
    const bool hasEntity = members.entity;
    const bool hasPrototype = members.prototype;
    for (auto [wanted, name] : {std::pair{hasEntity, &entityName}, std::pair{hasPrototype, &prototypeName}})
      if (wanted && findRecord(recMember, *name) == 0) {
        conPrintf("\nCould not read %s from library file.", outputName.c_str());
        fatalExit(-1);
      }
    if (!hasEntity && runSettings.dxfDigits != 0) {
      conPrintf("\rNotice: -es used to compress, cannot create %s\n", outputName.c_str());
      freeRecordList();
      return {};
    }
    if (!hasEntity && !hasPrototype) {
      conPrintf("\nCannot locate %s in %s", prototypeName.c_str(), runSettings.libraryName.c_str());
      fatalExit(-1);
    }
    if (hasEntity) {
      // The drawing path: decode the entity member (with its prototype
      // drawing, stored tables or system variables) into a new drawing.
      std::string usedTemp = extractDrawing(entityName, prototypeName, base + kSuffixHandleSeed, hasPrototype,
                                            streamTemp, drawingTemp, extractionFiles.scratch);
      finishOutput(usedTemp, outputName, stamp, existing);
      return {static_cast<uint32_t>(length), static_cast<uint32_t>(space), 1};
    }
    // A drawing stored without encoding is its prototype member, byte for byte.
    unpackName = prototypeName;
  }

  std::optional<uint32_t> expected;
  if (libSession.libraryKind == kindArchive) expected = static_cast<uint32_t>(length);
  std::string usedTemp = unpackMember(unpackName, streamTemp, expected, stamp);

  finishOutput(usedTemp, outputName, stamp, existing, true);
  return {static_cast<uint32_t>(length), static_cast<uint32_t>(space), 1};
}

FileTotals processLibrary(const std::string& path, const std::string& shownPath) {
  libSession.mode = kModeReading;
  closeLibrary(true);
  if (!openLibrary(path, true)) fatalExit(-1);
  extractionFiles.library = path == shownPath ? fileStatus(libSession.libraryFile) : fileStatus(shownPath);
  // Every member starts from the state the library was opened with.
  const LibraryStart start = libraryStart();

  arrivalRecords.clear();
  ItemList names = collectNames(recArrival, "*", &arrivalRecords);
  if (libSession.errorFlag) fatalExit(-1);
  // A tree record the arrival chain leaves out would be missing from the
  // listing without a word.
  if (!membersLinkWithinChain(arrivalRecords)) {
    conPrintf("\nCorrupted library file.");
    fatalExit(-1);
  }
  FileTotals totals;
  if (names.empty()) {
    closeLibrary(true);
    return totals;
  }
  const std::map<std::string, DrawingMembers> drawings = newestMembers(names.head());
  sortNames(names);
  // A name added again is one member, the newest copy: listed, counted and
  // extracted once.
  dropItems(names.head(), [](const Item* kept, const Item* item) { return item->text == kept->text; });

  // Patterns split once: a pattern without extension selects drawings.
  struct Pattern {
    std::string base, ext;
  };
  std::vector<Pattern> patterns;
  for (const std::string& text : runSettings.filePatterns) {
    PathParts parts = splitPath(text);
    patterns.push_back({parts.base.value_or(""), parts.ext ? *parts.ext : std::string("DWG")});
  }

  for (Item* item = names.head(); item; item = item->next) {
    const std::string memberName = item->text;
    // In a shared library the block records of the drawings are member
    // records of their own, named by the block alone (no suffix, no dot):
    // they travel with the drawings that use them and are no files.
    if (libSession.libraryKind == kindShared && memberName.find("_DW") == std::string::npos &&
        memberName.find('.') == std::string::npos)
      continue;
    const std::string listed = listedNameOf(memberName);
    PathParts parts = splitPath(listed);
    const std::string base = parts.base.value_or("");
    const std::string ext = parts.ext.value_or("");

    bool drawing = false;
    DrawingMembers members;
    if (ext == "DWG") {
      const bool prototypeName = memberName.ends_with(kSuffixPrototype);
      const bool entityName = memberName.ends_with(kSuffixEntities);
      if (prototypeName || entityName) {
        members = drawings.at(memberName.substr(0, memberName.size() - 4));
        // The entity member brings its prototype; a prototype left by an
        // earlier addition, or an entity member that a stream-compressed
        // copy of the drawing replaced, is no drawing of its own.
        if (prototypeName && members.entity) continue;
        if (entityName && !members.entity) continue;
      }
      drawing = true;
    }

    for (const Pattern& pattern : patterns) {
      if (!partMatches(base, pattern.base) || !partMatches(ext, pattern.ext)) continue;
      const std::string outExt = drawing && runSettings.dxfDigits != 0 ? "DXF" : ext;
      std::string outputName;
      if (runSettings.viewOnly) {
        // Listed as stored; nothing is written.
        outputName = printable(runSettings.outpath + (runSettings.usePaths ? parts.dir.value_or("") : "") + base +
                               "." + outExt);
      } else {
        std::optional<std::string> part = safeOutputPart(listed, outExt, runSettings.usePaths);
        if (part && passesThroughLink(runSettings.outpath, *part)) part.reset();
        if (!part) {
          conPrintf("\nUnsafe member name %s skipped.\n", printable(memberName).c_str());
          break;
        }
        outputName = runSettings.outpath + *part;
      }
      if (!runSettings.viewOnly) releaseFreeMemory();
      FileTotals one = extractMember(outputName, memberName, drawing, members);
      if (!runSettings.viewOnly && !restartLibrary(start)) fatalExit(-1);
      addTotals(totals, one);
      break;
    }
  }
  freeRecordList();
  closeLibrary(true);
  extractionFiles.library.reset();
  return totals;
}

// A high-ratio library is read through the present-format library it holds,
// rebuilt into a scratch file.
FileTotals processAnyLibrary(const std::string& path) {
  Result<std::string> present = presentLibraryFor(path, true);
  if (present.failed()) endRun(present.status());
  FileTotals totals = processLibrary(present.value(), path);
  if (present.value() != path) discardTempFile(present.value());
  return totals;
}

LibrariesRead processLibraries(const std::string& libraryNameArgument) {
  const std::string libraryName = libraryNameArgument;  // openLibrary rewrites runSettings.libraryName
  LibrariesRead read;
  // This run is the only writer of the folders it extracts into that it
  // knows of: the names it creates there are noted as it goes.
  DirectoryNamesTrusted trusted;
  std::vector<DirEntry> found = searchDirectory(libraryName, SearchKind::files);
  if (found.empty()) {
    conPrintf("\nNo files found for %s.\n", libraryName.c_str());
    read.everyLibraryGaveFiles = false;
    return read;
  }
  const std::string dir = splitPath(libraryName).dir.value_or("");
  for (const DirEntry& entry : found) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = dir + entry.name;
    conPrintf("\n%s:", path.c_str());
    printHeader();
    libraryStamp = {entry.dosDate, entry.dosTime};
    if (auto stamp = getFileDateTime(path)) libraryStamp = *stamp;
    FileTotals totals = processAnyLibrary(path);
    addTotals(read.totals, totals);
    if (totals.files == 0) {
      conPrintf("\nNo files created from %s.\n", path.c_str());
      read.everyLibraryGaveFiles = false;
    }
    printLibraryTotals(totals);
  }
  return read;
}
