#include "tools/extract_members.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>

#include "defjam/codec_params.h"
#include "tools/coding_run.h"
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
#include "platform/unnamed_file.h"
#include "platform/worker_processes.h"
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
  return matchName(name, pattern);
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
  // A damaged property chain is named, and the listing goes on.
  Result<FoundRecord> found = findRecord(recProperty, name);
  printFailure(found.status());
  if (found.failed() || found.value().offset == 0) return {};
  RecordCursor at = recordCursor();
  at.pos = found.value().fieldsEnd;
  uint8_t length = 0, value = 0;
  if (!at.u8(length) || length != 1 || !at.u8(value)) return {};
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
  if (!publishOutputFile(usedTemp, outputName)) {
    conPrintf("\nError renaming.");
    fatalExit(-1);
  }
  if (!givenModeAndTime && !(giveOrdinaryPermissions(outputName) && setFileDateTime(outputName, stamp))) {
    conPrintf("\nError writing to file.");
    fatalExit(-1);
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
  const Status unpacked = loadRecordListInto(file);
  // The member's record states the length of the file it was made from; a
  // stream that unpacks to fewer (or more) bytes is damaged.
  const long produced = unpacked.isOk() ? std::ftell(file) : -1;
  bool flushed = std::fflush(file) == 0;
  freeRecordList();
  endRunOnFailure(unpacked);
  if (expectedLength && produced != long(*expectedLength)) {
    conPrintf("\nCorrupted library file.");
    fatalExit(-1);
  }
  return flushed;
}

std::string unpackMember(const std::string& memberName, const std::string& tempName,
                         std::optional<uint32_t> expectedLength, std::optional<DosDateTime> stamp) {
  TempFile file = TempFile::create(tempName);
  if (!file) {
    conPrintf("\nCannot open temporary file %s.", tempName.c_str());
    fatalExit(-1);
  }
  bool written = unpackMemberInto(memberName, file.get(), expectedLength);
  // Set while the file is open: no name to look up, nothing written after.
  // A file whose mode or time cannot be set is not the file asked for.
  if (written && stamp) written = giveOrdinaryPermissions(file.get()) && setFileDateTime(file.get(), *stamp);
  if (!file.close() || !written) {
    conPrintf("\nError writing to file.");
    fatalExit(-1);
  }
  return file.handOver();
}

namespace {

// Unpacks a member into a file without a name in the output's folder, which
// takes the output name once it is complete, with an ordinary new file's
// permissions and `stamp`: no temporary name appears in the folder. False
// when the file system has no unnamed files or the name exists meanwhile
// (nothing was made; the member is unpacked the usual way then).
bool unpackUnnamed(const std::string& memberName, const std::string& outputName, std::optional<uint32_t> expected,
                   DosDateTime stamp) {
  UnnamedFile file = UnnamedFile::createFor(outputName);
  if (!file) return false;
  bool written = unpackMemberInto(memberName, file.get(), expected);
  if (written) written = giveOrdinaryPermissions(file.get()) && setFileDateTime(file.get(), stamp);
  if (!written) {
    conPrintf("\nError writing to file.");
    fatalExit(-1);
  }
  return file.linkAs(outputName);
}

}  // namespace

std::string listedNameOf(const std::string& memberName) {
  std::string listed = memberName;
  if (endsInDrawingSuffix(listed)) listed = drawingStemOf(listed) + ".DWG";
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
    auto [at, first] = drawings.try_emplace(drawingStemOf(name));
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

FileTotals extractMember(RunState& run, const std::string& outputName, const std::string& memberName, bool drawing,
                         DrawingMembers members) {
  freeRecordList();
  // Read through the record cache: nothing here reads the library stream
  // before the next lookup positions it.
  const Result<FoundRecord> lookup = findRecord(recMember, memberName);
  const uint32_t found = lookup.isOk() ? lookup.value().offset : 0;
  if (!found) {
    printFailure(lookup.status());
    conPrintf("\nCould not read %s from library file.", outputName.c_str());
    fatalExit(-1);
  }
  endRunOnFailure(treeAgreesWithArrival(arrivalRecords, found));
  int32_t length = 0, space = 0;
  DosDateTime stamp = libraryStamp;
  if (libSession.libraryKind == kindArchive) {
    length = static_cast<int32_t>(libSession.search.size);
    space = static_cast<int32_t>(libSession.search.space);
    stamp = {libSession.search.date, libSession.search.time};
  }

  if (runSettings.viewOnly) {
    if (libSession.libraryKind != kindArchive) {
      // A record cut off before its stream length is listed as damaged.
      uint32_t streamLength = 0;
      RecordCursor at = recordCursor();
      at.pos = lookup.value().fieldsEnd;
      space = at.u32(streamLength) ? static_cast<int32_t>(streamLength) : -1;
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
  if (existing && !mayWrite(outputName, false, runSettings)) {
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
  endRunOnFailure(loadDependencies(item, 0));

  std::string unpackName = memberName;
  if (drawing) {
    std::string stem = memberName;
    if (holdsDrawingSuffix(stem)) stem = beforeDrawingSuffix(stem) + ".DWG";
    PathParts stemParts = splitPath(stem);
    const std::string base = stemParts.dir.value_or("") + stemParts.base.value_or("");
    const std::string prototypeName = drawingMember(base, kSuffixPrototype);
    const std::string entityName = drawingMember(base, kSuffixEntities);
    // The arrival chain names the drawing's members: one that the name tree
    // then cannot give (a damaged flags byte) would make another drawing.
    const bool hasEntity = members.entity;
    const bool hasPrototype = members.prototype;
    for (auto [wanted, name] : {std::pair{hasEntity, &entityName}, std::pair{hasPrototype, &prototypeName}})
      if (wanted) {
        const Result<uint32_t> member = lookupRecord(recMember, *name);
        if (member.isOk() && member.value() != 0) continue;
        printFailure(member.status());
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
      std::string usedTemp = extractDrawing(run, entityName, prototypeName, drawingMember(base, kSuffixHandleSeed), hasPrototype,
                                            streamTemp, drawingTemp, extractionFiles.scratch);
      finishOutput(usedTemp, outputName, stamp, existing);
      return {static_cast<uint32_t>(length), static_cast<uint32_t>(space), 1};
    }
    // A drawing stored without encoding is its prototype member, byte for byte.
    unpackName = prototypeName;
  }

  std::optional<uint32_t> expected;
  if (libSession.libraryKind == kindArchive) expected = static_cast<uint32_t>(length);
  if (!existing && unpackUnnamed(unpackName, outputName, expected, stamp)) {
    conPrintf("\r%-60s\n", outputName.c_str());
    return {static_cast<uint32_t>(length), static_cast<uint32_t>(space), 1};
  }
  std::string usedTemp = unpackMember(unpackName, streamTemp, expected, stamp);

  finishOutput(usedTemp, outputName, stamp, existing, true);
  return {static_cast<uint32_t>(length), static_cast<uint32_t>(space), 1};
}

namespace {

// A file pattern split once: a pattern without extension selects drawings.
struct MemberPattern {
  std::string base, ext;
};

std::vector<MemberPattern> memberPatterns() {
  std::vector<MemberPattern> patterns;
  for (const std::string& text : runSettings.filePatterns) {
    PathParts parts = splitPath(text);
    patterns.push_back({parts.base.value_or(""), parts.ext ? *parts.ext : std::string("DWG")});
  }
  return patterns;
}

// What extraction starts every member from: the state the library was
// opened with, as if it had been opened again.
struct ReadingStart {
  LibraryStart library;
  CodecParams codec;
};

// Opens the library for reading: the names along its arrival chain, each
// once (the newest copy), sorted, and the members of its drawings.
ItemList openForReading(RunState& run, const std::string& path, const std::string& shownPath,
                        std::map<std::string, DrawingMembers>& drawings, ReadingStart& start) {
  closeLibrary();
  // Members are unpacked into memory: nothing written to the scratch file
  // outlives the member it was unpacked for.
  SessionSettings settings = sessionSettingsFrom(runSettings);
  settings.scratchInMemory = true;
  const Status opened = openLibrary(LibraryOpening{path, true, settings});
  // Messages name the library by its full path from here on.
  runSettings.libraryName = libSession.libraryPath;
  endRunOnFailure(opened);
  deriveRunCodecParams(run.coding);
  extractionFiles.library = path == shownPath ? fileStatus(libSession.libraryFile()) : fileStatus(shownPath);
  start = ReadingStart{libraryStart(), run.coding.params};

  arrivalRecords.clear();
  Result<ItemList> listed = listNames(recArrival, "*", &arrivalRecords);
  endRunOnFailure(listed.status());
  ItemList names = listed.take();
  // A tree record the arrival chain leaves out would be missing from the
  // listing without a word.
  if (!membersLinkWithinChain(arrivalRecords)) endRun(Status::error("\nCorrupted library file."));
  if (names.empty()) return names;
  drawings = newestMembers(names.head());
  if (!sortNames(names)) conPrintf("%s", kSortRefused);
  // A name added again is one member, the newest copy: listed, counted and
  // extracted once.
  dropItems(names.head(), [](const Item* kept, const Item* item) { return item->text == kept->text; });
  return names;
}

// A listed member the way the patterns see it; false for a member that is no
// file of its own.
struct ListedMember {
  std::string listed, base, ext, dir;
  bool drawing = false;
  DrawingMembers members;
};
bool listedMember(const std::string& memberName, const std::map<std::string, DrawingMembers>& drawings,
                  ListedMember& m) {
  // In a shared library the block records of the drawings are member
  // records of their own, named by the block alone (no suffix, no dot):
  // they travel with the drawings that use them and are no files.
  if (libSession.libraryKind == kindShared && !holdsDrawingSuffix(memberName) &&
      memberName.find('.') == std::string::npos)
    return false;
  m.listed = listedNameOf(memberName);
  PathParts parts = splitPath(m.listed);
  m.base = parts.base.value_or("");
  m.ext = parts.ext.value_or("");
  m.dir = parts.dir.value_or("");
  if (m.ext != "DWG") return true;
  const bool prototypeName = memberName.ends_with(kSuffixPrototype);
  const bool entityName = memberName.ends_with(kSuffixEntities);
  if (prototypeName || entityName) {
    m.members = drawings.at(drawingStemOf(memberName));
    // The entity member brings its prototype; a prototype left by an
    // earlier addition, or an entity member that a stream-compressed copy of
    // the drawing replaced, is no drawing of its own.
    if (prototypeName && m.members.entity) return false;
    if (entityName && !m.members.entity) return false;
  }
  m.drawing = true;
  return true;
}

// The output name of a member for a pattern; none (after the notice) for a
// member name that cannot be made safe.
std::optional<std::string> outputNameFor(const std::string& memberName, const ListedMember& m) {
  const std::string outExt = m.drawing && runSettings.dxfDigits != 0 ? "DXF" : m.ext;
  // Listed as stored; nothing is written.
  if (runSettings.viewOnly)
    return printable(runSettings.outpath + (runSettings.usePaths ? m.dir : "") + m.base + "." + outExt);
  std::optional<std::string> part = safeOutputPart(m.listed, outExt, runSettings.usePaths);
  if (part && passesThroughLink(runSettings.outpath, *part)) part.reset();
  if (!part) {
    conPrintf("\nUnsafe member name %s skipped.\n", printable(memberName).c_str());
    return std::nullopt;
  }
  return runSettings.outpath + *part;
}

}  // namespace

namespace {

// One selected member, as the patterns chose it.
struct MemberJob {
  std::string memberName;
  ListedMember m;
};

std::vector<MemberJob> selectedMembers(const ItemList& names, const std::map<std::string, DrawingMembers>& drawings) {
  std::vector<MemberJob> jobs;
  const std::vector<MemberPattern> patterns = memberPatterns();
  for (const Item* item = names.head(); item; item = item->next) {
    MemberJob job{item->text, {}};
    if (!listedMember(job.memberName, drawings, job.m)) continue;
    for (const MemberPattern& pattern : patterns)
      if (partMatches(job.m.base, pattern.base) && partMatches(job.m.ext, pattern.ext)) {
        jobs.push_back(std::move(job));
        break;
      }
  }
  return jobs;
}

void runJob(RunState& run, const MemberJob& job, const ReadingStart& start, FileTotals& totals) {
  std::optional<std::string> outputName = outputNameFor(job.memberName, job.m);
  if (!outputName) return;
  if (!runSettings.viewOnly) releaseFreeMemory();
  FileTotals one = extractMember(run, *outputName, job.memberName, job.m.drawing, job.m.members);
  if (!runSettings.viewOnly) {
    endRunOnFailure(restartLibrary(start.library));
    run.coding.params = start.codec;
  }
  addTotals(totals, one);
}

// How many worker processes extract the members: 1 (this process alone)
// when listing, for few members, and whenever the outcome could depend on
// the order of the members or on a key press: an output file that exists
// while the overwrite question may be asked, or two members that make the
// same output file.
size_t workerCountFor(const std::vector<MemberJob>& jobs) {
  if (runSettings.viewOnly || runSettings.workers == 1 || jobs.size() < 2) return 1;
  size_t count = runSettings.workers == 0 ? processorCount() : static_cast<size_t>(runSettings.workers);
  count = std::min(count, jobs.size());
  if (count <= 1) return 1;
  std::set<std::string> outputs;
  for (const MemberJob& job : jobs) {
    const std::string outExt = job.m.drawing && runSettings.dxfDigits != 0 ? "DXF" : job.m.ext;
    std::optional<std::string> part = safeOutputPart(job.m.listed, outExt, runSettings.usePaths);
    if (!part) continue;
    const std::string name = runSettings.outpath + *part;
    if (!outputs.insert(toUpperAscii(name)).second) return 1;
    if (!runSettings.noOverwritePrompt && fileStatus(name)) return 1;
  }
  return count;
}

// A worker's stream: frames of one kind byte and a 32-bit length, then that
// many bytes. 'o': console output; 'e': the end, five 32-bit values (1 when
// the run ended early, its exit code, then the totals' length, space and
// file count).
void putFrame(std::string& stream, char kind, std::string_view bytes) {
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  stream += kind;
  stream.append(reinterpret_cast<const char*>(&n), 4);
  stream.append(bytes);
}

struct WorkerReport {
  std::string output;
  bool ended = true;  // a worker that sent no end frame died
  int code = -1;
  FileTotals totals;
  bool complete = false;
};

WorkerReport readReport(const std::string& stream) {
  WorkerReport report;
  size_t at = 0;
  while (at + 5 <= stream.size()) {
    const char kind = stream[at];
    uint32_t n = 0;
    std::memcpy(&n, stream.data() + at + 1, 4);
    at += 5;
    if (n > stream.size() - at) break;
    if (kind == 'o') report.output.append(stream, at, n);
    if (kind == 'e' && n == 20) {
      int32_t v[5];
      std::memcpy(v, stream.data() + at, 20);
      report = {std::move(report.output), v[0] != 0, v[1],
                {static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3]), static_cast<uint32_t>(v[4])}, true};
    }
    at += n;
  }
  return report;
}

// A worker: opens the library again (its own stream and state), extracts
// its share and sends its output and totals to the parent.
int workerBody(RunState& run, int fd, const std::string& path, const std::string& shownPath, std::span<const MemberJob> share) {
  (void)extractionFiles.scratch.file.release();  // the parent's stream
  // The other workers make folders meanwhile.
  forgetAbsentPaths();
  ConsoleCapture capture;
  FileTotals totals;
  int32_t ended = 0, code = 0;
  try {
    std::map<std::string, DrawingMembers> drawings;
    ReadingStart start;
    ItemList names = openForReading(run, path, shownPath, drawings, start);
    for (const MemberJob& job : share) {
      runJob(run, job, start, totals);
      std::string frame;
      putFrame(frame, 'o', capture.out);
      capture.out.clear();
      if (!writeAll(fd, frame)) return 1;
    }
  } catch (const RunExit& e) {
    ended = 1;
    code = e.code;
  }
  removeTempFiles();
  std::string stream;
  putFrame(stream, 'o', capture.out);
  const int32_t values[5] = {ended, code, static_cast<int32_t>(totals.length), static_cast<int32_t>(totals.space),
                             static_cast<int32_t>(totals.files)};
  putFrame(stream, 'e', std::string_view(reinterpret_cast<const char*>(values), sizeof values));
  return writeAll(fd, stream) ? 0 : 1;
}

// The members in contiguous shares, one per worker; the output is printed
// in member order, and a worker that ended the run ends it here too, after
// its output, with the others stopped.
FileTotals extractInWorkers(RunState& run, const std::string& path, const std::string& shownPath, const std::vector<MemberJob>& jobs,
                            size_t count) {
  conFlush();
  FileTotals totals;
  std::optional<int> endCode;
  auto shareOf = [&](size_t i) {
    const size_t from = i * jobs.size() / count, to = (i + 1) * jobs.size() / count;
    return std::span<const MemberJob>(jobs.data() + from, to - from);
  };
  const bool started = runWorkers(
      count, [&](size_t i, int fd) { return workerBody(run, fd, path, shownPath, shareOf(i)); },
      [&](size_t, WorkerEnd&& end) {
        WorkerReport report = readReport(end.output);
        if (!report.output.empty()) conPrintf("%s", report.output.c_str());
        if (report.complete && end.status == 0 && !report.ended) {
          addTotals(totals, report.totals);
          return true;
        }
        endCode = report.complete && report.ended ? report.code : -1;
        return false;
      });
  // The folders changed under this process's cached view of them.
  forgetDirectoryNames();
  if (!started) {
    conPrintf("\nCannot start worker processes.");
    fatalExit(-1);
  }
  if (endCode) fatalExit(*endCode);
  return totals;
}

}  // namespace

FileTotals processLibrary(RunState& run, const std::string& path, const std::string& shownPath) {
  libSession.mode = kModeReading;
  std::map<std::string, DrawingMembers> drawings;
  ReadingStart start;
  ItemList names = openForReading(run, path, shownPath, drawings, start);
  FileTotals totals;
  if (names.empty()) {
    closeLibrary();
    return totals;
  }
  const std::vector<MemberJob> jobs = selectedMembers(names, drawings);
  const size_t workers = workerCountFor(jobs);
  if (workers > 1) totals = extractInWorkers(run, path, shownPath, jobs, workers);
  else
    for (const MemberJob& job : jobs) runJob(run, job, start, totals);
  freeRecordList();
  closeLibrary();
  extractionFiles.library.reset();
  return totals;
}

// A high-ratio library is read through the present-format library it holds,
// rebuilt into a scratch file: for extraction only as far as the members
// the patterns may choose need (a listing checks every member).
FileTotals processAnyLibrary(RunState& run, const std::string& path) {
  const std::vector<MemberPattern> patterns = memberPatterns();
  MemberWanted wanted;
  if (!runSettings.viewOnly)
    wanted = [&patterns](const std::string& stored) {
      const PathParts parts = splitPath(listedNameOf(stored));
      return std::any_of(patterns.begin(), patterns.end(), [&](const MemberPattern& p) {
        return partMatches(parts.base.value_or(""), p.base) && partMatches(parts.ext.value_or(""), p.ext);
      });
    };
  Result<std::string> present = presentLibraryFor(path, true, wanted);
  if (present.failed()) endRun(present.status());
  FileTotals totals = processLibrary(run, present.value(), path);
  if (present.value() != path) discardTempFile(present.value());
  return totals;
}

LibrariesRead processLibraries(RunState& run, const std::string& libraryNameArgument) {
  const std::string libraryName = libraryNameArgument;  // runSettings.libraryName becomes each library's path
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
    FileTotals totals = processAnyLibrary(run, path);
    addTotals(read.totals, totals);
    if (totals.files == 0) {
      conPrintf("\nNo files created from %s.\n", path.c_str());
      read.everyLibraryGaveFiles = false;
    }
    printLibraryTotals(totals);
  }
  return read;
}
