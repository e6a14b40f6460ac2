#include "library/lib_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "library/chain_check.h"
#include "library/cut_back.h"
#include "library/record_access.h"
#include "platform/fatal.h"
#include "platform/file_ops.h"
#include "platform/file_truncate.h"
#include "platform/memory_stream.h"
#include "platform/temp_file.h"
#include "base/utils.h"

LibSession libSession;

namespace {

constexpr char kDefaultScratch[] = "$orlib.sb$";
constexpr char kFallbackScratch[] = "C:\\temp.sb$";

void clearHeads() {
  for (int i = 0; i < kTableCount; ++i) libSession.heads[i] = TableHead{uint8_t(kTableLetters[i]), 0};
}

// Length of an open stream (its position is left at the end).
uint32_t streamLength(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  long n = std::ftell(f);
  return n < 0 ? 0 : uint32_t(n);
}

// A path without extension gets ".QOR".
std::string withLibraryExtension(const std::string& path) {
  std::string p = path;
  if (!splitPath(p).ext) p += ".QOR";
  return p;
}

// Writes the heads at offsets 34-68 and flushes; false on a stream error.
bool writeHeads(std::FILE* f) {
  if (std::fseek(f, kTableHeadsOffset, SEEK_SET) != 0) return false;
  for (const TableHead& h : libSession.heads) {
    if (!writeU8(f, h.letter) || !writeU32(f, h.offset)) return false;
  }
  return std::fflush(f) == 0 && !std::ferror(f);
}

// Closes the library file (rewriting its heads unless readOnly); false when
// the heads could not be written or the written file not closed.
bool closeLibraryFile(bool readOnly) {
  std::FILE* f = libSession.libraryFile();
  if (!f) return true;
  bool ok = true;
  if (!readOnly && !writeHeads(f)) ok = false;
  if (!readOnly && ok)
    noteArrivalWritten(libSession.writingPath, libSession.arrivalAtOpen, libSession.heads[slotArrival].offset);
  libSession.lengthAtClose = streamLength(f);
  forgetRecordCache();
  if (libSession.files.library.close() != 0 && !readOnly) ok = false;
  libSession.readOnly = false;
  return ok;
}

constexpr char kCloseFailed[] = "\nError closing library file.";

// One header property: its value length must be 1. A damaged property chain
// fails with its own message, a bad record with the header message.
// `present` tells whether it was found.
Status readProperty(const char* key, const std::string& path, uint8_t& value, bool& present) {
  Result<FoundRecord> found = findRecord(recProperty, key);
  if (found.failed()) return found.status();
  present = found.value().offset != 0;
  if (!present) return Status::ok();
  RecordCursor at = recordCursor();
  at.pos = found.value().fieldsEnd;
  uint8_t length = 0;
  if (!at.u8(length) || length != 1 || !at.u8(value))
    return Status::error("\nCannot read library header: \"" + path + "\".");
  return Status::ok();
}

// Loads the header properties in their fixed order.
Status loadProperties(const std::string& path, LibraryProperties& props) {
  const Status headerError = Status::error("\nCannot read library header: \"" + path + "\".");
  uint8_t v = 0;
  bool present = false;
  // "RBUF": the real ring size. A size of 0 would leave the codec a ring
  // without slots, so it is refused like a bad header.
  QOR_TRY(readProperty(kPropRealRing, path, v, present));
  if (present && v == 0) return headerError;
  props.realRingSize = present ? v : kDefaultRealRingSize;
  // "R": difference-pattern bits.
  QOR_TRY(readProperty(kPropCodecR, path, v, present));
  if (present && (v < 1 || v > 3)) return Status::error("Library file error: invalid value for RBAD.");
  props.codecR = present ? v : 1;
  // "C": packing of member streams.
  QOR_TRY(readProperty(kPropPacking, path, v, present));
  if (present && v > packPkware) return Status::error("Unrecognized compression type in library.");
  if (present && v == packPkware) return Status::error("PKWARE compression not supported on this platform.");
  props.hasPacking = present;
  props.packing = present ? v : packRaw;
  // "FR": quantisation of coordinates.
  QOR_TRY(readProperty(kPropFraction, path, v, present));
  if (present && v > kMaxFractionBits) return Status::error("\nCorrupted library file.");
  props.quantize = present;
  props.fractionBits = present ? v : 0;
  // "L": the library kind. The record layout depends on it, so a kind this
  // code does not know is refused like a bad header.
  QOR_TRY(readProperty(kPropKind, path, v, present));
  if (present && v > kindArchive) return headerError;
  if (present) props.kind = v;
  return Status::ok();
}

// The session's copies of the properties.
void takeProperties(const LibraryProperties& props) {
  libSession.properties = props;
  libSession.version = props.version;
  libSession.packingMethod = props.packing;
  libSession.hasPackingProperty = props.hasPacking;
  libSession.quantize = props.quantize;
  libSession.fractionBits = props.fractionBits;
  libSession.quantMultiplier = double(1u << props.fractionBits);
  libSession.libraryKind = props.kind;
}

// The heads and the fixed fields of the newest member record (up to its
// stream length) lie inside the file.
bool headsInsideFile(std::FILE* f) {
  const uint64_t length = libSession.lengthAtOpen;
  for (const TableHead& h : libSession.heads)
    if (h.offset != 0 && uint64_t(h.offset) + 2 > length) return false;
  const uint32_t newest = libSession.heads[slotArrival].offset;
  if (newest == 0) return true;
  uint8_t type = 0, nameLength = 0;
  if (std::fseek(f, long(newest), SEEK_SET) != 0 || !readU8(f, type) || !readU8(f, nameLength)) return false;
  if (type != recMember || nameLength > kMaxNameLength) return false;
  const MemberLayout layout = memberLayout(libSession.version, libSession.libraryKind);
  const uint64_t fixed = 2u + nameLength + layout.fixedLength(false);
  return newest + fixed + kStreamLengthSize <= length;
}

}  // namespace

void tellNotice(const LibSession& session, const std::string& text) {
  if (session.notices && !text.empty()) session.notices(text);
}

void resetLibSession() {
  forgetRecordCache();
  libSession.files.library.close();
  libSession.files.scratch.close();
  freeRecordList();
  static_cast<LibState&>(libSession) = LibState{};
  libSession.notices = nullptr;
  clearHeads();
}

std::string tempNameUnder(std::string_view tempDir, std::string_view name) {
  std::string result(tempDir);
  if (result.empty() || result.back() != '\\') result += '\\';
  PathParts parts = splitPath(name);
  if (parts.base) result += *parts.base;
  if (parts.ext) result += "." + *parts.ext;
  return result;
}

NewLibrary newLibraryFor(const RunSettings& settings, int kind) {
  NewLibrary n;
  n.kind = kind;
  n.realRingSize = settings.rbufSize;
  n.packing = settings.compressionType;
  n.quantize = settings.quantize;
  n.fractionBits = settings.quantizeDigits;
  n.codecR = libSession.newCodecR;
  return n;
}

Status createLibrary(const std::string& path, const NewLibrary& library) {
  if (libSession.libraryFile()) closeLibrary();
  std::string p = withLibraryExtension(path);
  std::FILE* f = openFile(p, "w+b");
  if (!f) return Status::error("\nCannot create library file: \"" + path + "\".");
  forgetRecordCache();
  libSession.files.library.own(f);
  libSession.opening = ++libSession.openings;
  libSession.readOnly = false;
  libSession.version = kOwnVersion;
  libSession.libraryKind = library.kind;
  clearHeads();
  bool ok = std::fwrite(kLibSignature, 1, kSignatureLength, f) == kSignatureLength;
  for (const TableHead& h : libSession.heads) ok = ok && writeU8(f, h.letter) && writeU32(f, h.offset);

  // The message of a property that could not be written comes first.
  std::string message;
  auto putByte = [&](const char* name, int value) {
    if (!ok) return;
    uint8_t b = uint8_t(value);
    Status put = appendProperty(name, 1, &b);
    ok = put.isOk();
    message = put.message();
  };
  putByte(kPropRealRing, library.realRingSize);
  putByte(kPropPacking, library.packing);
  if (library.quantize) putByte(kPropFraction, library.fractionBits);
  if (library.codecR != 1) putByte(kPropCodecR, library.codecR);
  putByte(kPropKind, library.kind);

  libSession.lengthAtOpen = streamLength(f);
  libSession.writingPath.clear();
  const bool closed = closeLibraryFile(false);
  closeTempFile();
  // A library that could not be written whole is no library: remove it.
  if (!ok || !closed) {
    deleteFile(p);
    return Status::error(message + (closed ? "" : kCloseFailed));
  }
  return Status::ok();
}

namespace {


// The library path as messages name it: with its extension, in full when the
// file exists and its full path is not too long.
std::string libraryPathFor(const std::string& path) {
  std::string p = withLibraryExtension(path);
  if (fileExists(p)) {
    std::optional<std::string> full = fullPath(p);
    if (full && full->size() <= 127) p = *full;
  }
  return p;
}

// Checks the signature and reads the version and the table heads.
Status readSignatureAndHeads(std::FILE* f, const std::string& p, LibraryProperties& props) {
  char sig[6] = {};
  if (std::fread(sig, 1, 5, f) != 5 || std::memcmp(sig, "QOR", 3) != 0)
    return Status::error("\n" + p + " is not a library file.");
  if (static_cast<unsigned char>(sig[3]) > static_cast<unsigned char>(kOwnMajorDigit))
    return Status::error(std::string("\nCannot read version \"") + sig + "\" library file.");
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  clearHeads();
  const Status headerError = Status::error("\nCannot read library header: \"" + p + "\".");
  // Version digits that are no digits, and the "01" libraries with their
  // other header layout, cannot be read.
  if (!isDigit(sig[3]) || !isDigit(sig[4]) || (sig[3] == '0' && sig[4] == '1')) return headerError;
  props.version = 10 * (sig[3] - '0') + (sig[4] - '0');
  libSession.version = props.version;
  bool headsRead = std::fseek(f, kTableHeadsOffset, SEEK_SET) == 0;
  for (TableHead& h : libSession.heads) headsRead = headsRead && readU8(f, h.letter) && readU32(f, h.offset);
  if (!headsRead || libSession.heads[slotMembers].letter != 'B' || libSession.heads[slotLayers].letter != 'L' ||
      libSession.heads[slotDepends].letter != 'D')
    return headerError;
  return Status::ok();
}

// Before anything is appended: a library cut off (a head that points past
// the end, or a newest member record whose fixed fields run past it) is
// refused, the bytes a killed addition left are taken back, and nothing is
// appended to a chain that listings cannot walk (the new member would never
// be seen).
Status readyForAppending(std::FILE* f, const std::string& p) {
  if (!headsInsideFile(f)) return Status::error("\nCorrupted library file.");
  QOR_TRY(cutBackUnfinishedAddition());
  if (!arrivalChainSound(p)) return Status::error("\nCorrupted library file.");
  libSession.writingPath = p;
  libSession.arrivalAtOpen = libSession.heads[slotArrival].offset;
  return Status::ok();
}

}  // namespace

Status openLibrary(const LibraryOpening& opening, bool* fileNotOpened) {
  if (fileNotOpened) *fileNotOpened = false;
  libSession.libraryKind = kindShared;
  if (libSession.libraryFile()) closeLibrary();
  libSession.settings = opening.settings;
  libSession.scratchName = sessionScratchName(opening.settings);
  const std::string p = libraryPathFor(opening.path);
  // Reading (listing, extracting): messages name the library by this path.
  if (libSession.mode != kModeAdding) libSession.libraryPath = p;

  std::FILE* f = openFile(p, opening.readOnly ? "rb" : "r+b");
  if (!f) {
    if (fileNotOpened) *fileNotOpened = true;
    return Status::error("\nCannot open library file: " + p + ". ");
  }
  forgetRecordCache();
  libSession.files.library.own(f);
  libSession.opening = ++libSession.openings;
  libSession.readOnly = opening.readOnly;
  if (Status scratch = openTempFile(); scratch.failed()) {
    if (fileNotOpened) *fileNotOpened = true;
    return scratch;
  }
  LibraryProperties props;
  {
    // Nothing is written before the header is read.
    UnwrittenLibraryScope unwritten;
    QOR_TRY(readSignatureAndHeads(f, p, props));
    QOR_TRY(loadProperties(p, props));
  }
  takeProperties(props);

  if (std::optional<DosDateTime> stamp = getFileDateTime(f)) {
    libSession.defaultDate = stamp->date;
    libSession.defaultTime = stamp->time;
  }
  libSession.lengthAtOpen = streamLength(f);
  libSession.spaceFieldPosition = 0;
  if (!opening.readOnly) QOR_TRY(readyForAppending(f, p));
  return Status::ok();
}

LibraryStart libraryStart() { return LibraryStart{libSession}; }

Status restartLibrary(const LibraryStart& start) {
  std::FILE* const scratch = libSession.tempFile();
  // The same library still open read-only: its files stay as they are.
  if (libSession.libraryFile() && libSession.readOnly && libSession.opening == start.state.opening && scratch &&
      truncateOpenFile(scratch, 0)) {
    static_cast<LibState&>(libSession) = start.state;
    return Status::ok();
  }
  closeLibrary();
  return openLibrary(LibraryOpening{start.state.libraryPath, true, start.state.settings});
}

void closeLibrary() {
  closeLibraryFile(true);
  closeTempFile();
}

Status closeWrittenLibrary() {
  const bool closed = closeLibraryFile(false);
  closeTempFile();
  return closed ? Status::ok() : Status::error(kCloseFailed);
}

SessionSettings sessionSettingsFrom(const RunSettings& settings) {
  return SessionSettings{settings.extractTool, settings.lowMemoryStream, settings.tempScratch, settings.highRatio};
}

std::string sessionScratchName(const SessionSettings& settings) {
  const std::string name = settings.scratch.empty() ? std::string(kDefaultScratch) : settings.scratch;
  std::optional<std::string> temp = getEnvironment("TEMP");
  return temp ? tempNameUnder(*temp, name) : name;
}

Status openTempFile() {
  if (libSession.tempFile()) closeTempFile();
  if (libSession.scratchName.empty()) libSession.scratchName = sessionScratchName(libSession.settings);
  const std::string& name = libSession.scratchName;
  auto onDisk = [name] {
    std::FILE* f = createScratchFile(name);
    if (!f) f = createScratchFile(kFallbackScratch);
    if (!f) f = createScratchFile(inSystemTempDir(name));
    return f;
  };
  std::FILE* f = libSession.settings.scratchInMemory ? createMemoryStream(onDisk) : onDisk();
  if (!f) return Status::error("\nCould not open temporary file " + name + ".");
  libSession.files.scratch.own(f);
  return Status::ok();
}

void closeTempFile() {
  if (libSession.tempFile()) {
    bool bad = std::ferror(libSession.tempFile()) != 0;
    if (libSession.files.scratch.close() != 0) bad = true;
    if (bad) tellNotice(libSession, "Error closing temporary file.");
  }
}

Result<ItemList> listNames(int type, std::string_view pattern, std::vector<uint32_t>* offsets) {
  ItemBuilder names;
  std::FILE* f = libSession.libraryFile();
  int slot = tableIndex(type);
  if (slot < 0) return unknownRecordType(type);
  auto fail = [&]() -> Result<ItemList> {
    freeItemList(names.head);
    return Status::error("\nCannot read library file.");
  };
  // Only the arrival chain and the plain table chains carry names to walk.
  bool arrival = type == recArrival;
  if (!f || !(arrival || type == recLtype || type == recLayer || type == recStyle || type == recProperty))
    return fail();

  RecordCursor c = recordCursor();
  uint32_t length = c.length();
  // Every record takes at least 7 bytes, so a longer walk is a cycle.
  uint32_t stepsLeft = length / 7 + 1;
  uint32_t offset = libSession.heads[slot].offset;
  char name[kMaxNameLength + 1];
  while (offset != 0) {
    if (stepsLeft-- == 0 || offset >= length) return fail();
    c.pos = offset;
    uint8_t recType = 0, nameLength = 0;
    if (!c.u8(recType) || !c.u8(nameLength)) return fail();
    int counted = (arrival && recType == recMember) ? int(recArrival) : int(recType);
    if (counted != type || nameLength > kMaxNameLength) return fail();
    if (!c.bytes(name, nameLength)) return fail();
    if (offsets) offsets->push_back(offset);
    std::string_view n(name, nameLength);
    if (matchName(n, pattern) && !n.starts_with('*') && !n.starts_with(kHiddenPrefix)) names.text(ctString, n);
    if (arrival) c.pos += memberLayout(libSession.version, libSession.libraryKind).arrivalAt();
    if (!c.u32(offset)) return fail();
  }
  if (offsets) std::sort(offsets->begin(), offsets->end());
  return names.take();
}

bool sortNames(ItemList& names) {
  std::vector<Item*> items;
  for (Item* it = names.head(); it; it = it->next) items.push_back(it);
  if (items.size() > size_t(kMaxSortNames)) return false;
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (Item* it : items) texts.push_back(std::move(it->text));
  std::sort(texts.begin(), texts.end());
  for (size_t i = 0; i < items.size(); ++i) items[i]->text = std::move(texts[i]);
  return true;
}

bool matchName(std::string_view name, std::string_view pattern) {
  auto at = [](std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; };
  size_t i = 0;
  for (; at(name, i) != '\0' && at(pattern, i) != '\0'; ++i) {
    char p = pattern[i];
    if (p == '*') return true;
    if (p != '?' && p != name[i]) return false;
  }
  // A "*" left over once the name has ended matches the empty rest, so that
  // "*" accepts an empty extension.
  if (at(name, i) == '\0' && at(pattern, i) == '*') return true;
  return at(name, i) == '\0' && at(pattern, i) == '\0';
}
