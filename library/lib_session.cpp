#include "library/lib_session.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "defjam/codec_params.h"
#include "library/chain_check.h"
#include "library/cut_back.h"
#include "library/record_access.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/file_ops.h"
#include "platform/file_truncate.h"
#include "platform/temp_file.h"
#include "base/run_settings.h"
#include "base/utils.h"

LibSession libSession;

namespace {
// The library opened for writing last, and its arrival head at open.
std::string writingPath;
uint32_t arrivalAtOpen = 0;
}  // namespace

namespace {

constexpr char kDefaultScratch[] = "$orlib.sb$";
constexpr char kDefaultScratch2[] = "$orlib.sp$";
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
// the heads could not be written.
bool closeLibraryFile(bool readOnly) {
  std::FILE* f = libSession.libraryFile;
  if (!f) return true;
  bool ok = true;
  if (!readOnly && !writeHeads(f)) ok = false;
  if (!readOnly && ok) noteArrivalWritten(writingPath, arrivalAtOpen, libSession.heads[slotArrival].offset);
  libSession.lengthAtClose = streamLength(f);
  forgetRecordCache();
  if (std::fclose(f) != 0 && !readOnly) ok = false;
  libSession.libraryFile = nullptr;
  libSession.readOnly = false;
  if (!ok) {
    conPrintf("\nError closing library file.");
    libSession.errorFlag = true;
  }
  return ok;
}

enum class PropertyRead { absent, present, bad, damaged };

// Looks up a one-byte header property; its value length must be 1.
PropertyRead readHeaderProperty(const char* key, uint8_t& value) {
  if (findRecord(recProperty, key) == 0) return libSession.errorFlag ? PropertyRead::damaged : PropertyRead::absent;
  uint8_t length = 0;
  if (!readU8(libSession.libraryFile, length) || length != 1) return PropertyRead::bad;
  if (!readU8(libSession.libraryFile, value)) return PropertyRead::bad;
  return PropertyRead::present;
}

// Loads the header properties in their fixed order; false after the refusal
// message (or after a damaged property chain, whose message is printed).
bool loadProperties(const std::string& path) {
  auto headerError = [&] {
    conPrintf("\nCannot read library header: \"%s\".", path.c_str());
    return false;
  };
  uint8_t v = 0;

  // "RBUF": the real ring size. A size of 0 would leave the codec a ring
  // without slots, so it is refused like a bad header.
  PropertyRead rr = readHeaderProperty(kPropRealRing, v);
  if (rr == PropertyRead::damaged) return false;
  if (rr == PropertyRead::bad || (rr == PropertyRead::present && v == 0)) return headerError();
  int realSize = rr == PropertyRead::present ? v : kDefaultRealRingSize;
  codecParams.realRingSize = realSize;
  codecParams.realRing = {25, 25 + realSize - 1, realSize};

  // "R": difference-pattern bits.
  PropertyRead rp = readHeaderProperty(kPropCodecR, v);
  if (rp == PropertyRead::damaged) return false;
  if (rp == PropertyRead::bad) return headerError();
  int r = 1;
  if (rp == PropertyRead::present) {
    if (v < 1 || v > 3) {
      conPrintf("Library file error: invalid value for RBAD.");
      return false;
    }
    r = v;
  }
  codecParams.rValue = r;
  codecParams.pointFormRing = {0, 30, 31};

  // "C": packing of member streams.
  PropertyRead cp = readHeaderProperty(kPropPacking, v);
  if (cp == PropertyRead::damaged) return false;
  if (cp == PropertyRead::bad) return headerError();
  if (cp == PropertyRead::present) {
    if (v > packPkware) {
      conPrintf("Unrecognized compression type in library.");
      return false;
    }
    if (v == packPkware) {
      conPrintf("PKWARE compression not supported on this platform.");
      return false;
    }
    libSession.packingMethod = v;
    libSession.hasPackingProperty = true;
    deriveCodecParams(realSize, r);
  } else {
    libSession.packingMethod = packRaw;
    libSession.hasPackingProperty = false;
    fixedCodecParams();
  }

  // "FR": quantisation of coordinates.
  PropertyRead fp = readHeaderProperty(kPropFraction, v);
  if (fp == PropertyRead::damaged) return false;
  if (fp == PropertyRead::bad) return headerError();
  libSession.quantize = false;
  libSession.fractionBits = 0;
  libSession.quantMultiplier = 1.0;
  if (fp == PropertyRead::present) {
    if (v > kMaxFractionBits) {
      conPrintf("\nCorrupted library file.");
      return false;
    }
    libSession.quantize = true;
    libSession.fractionBits = v;
    libSession.quantMultiplier = double(1u << v);
  }
  codecParams.quantize = libSession.quantize;
  codecParams.fractionBits = libSession.fractionBits;
  codecParams.quantMultiplier = libSession.quantMultiplier;

  // "L": the library kind. The record layout depends on it, so a kind this
  // code does not know is refused like a bad header.
  PropertyRead lp = readHeaderProperty(kPropKind, v);
  if (lp == PropertyRead::damaged) return false;
  if (lp == PropertyRead::bad || (lp == PropertyRead::present && v > kindArchive)) return headerError();
  if (lp == PropertyRead::present) libSession.libraryKind = v;
  return true;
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
  uint64_t fixed = 2u + nameLength + (libSession.version >= 30 ? 1 : 0) + 5 * 4;
  fixed += libSession.libraryKind == kindArchive ? 3 * 4 : 4;
  return newest + fixed + 4 <= length;
}

}  // namespace

// Codec parameters with "C" present (0 or 1).
void deriveCodecParams(int realSize, int r) {
  CodecParams& c = codecParams;
  int third = realSize / 3;
  if (realSize < 128) {
    c.entityRing = {1, 2 * third, 2 * third};
    c.pointRing = {1, third, third};
    c.stringRing = {-25, -1, 25};
  } else {
    c.entityRing = {1, 127, 127};
    c.pointRing = {1, 127, 127};
    c.stringRing = {-127, -1, 127};
  }
  int cap = r == 3 ? 31 : r == 2 ? 63 : 0;
  if (cap && c.entityRing.size > cap) c.entityRing = {1, cap, cap};
  int patterns = (1 << r) - 2;
  c.diffPatterns = {1, patterns, patterns};
}

// Codec parameters of a library without "C".
void fixedCodecParams() {
  CodecParams& c = codecParams;
  c.entityRing = {25, 84, 60};
  c.pointRing = {25, 39, 15};
  c.stringRing = {-25, -1, 25};
}

void resetLibSession() {
  forgetRecordCache();
  libSession = LibSession{};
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

bool createLibrary(const std::string& path, int kind) {
  if (libSession.libraryFile) closeLibrary(true);
  std::string p = withLibraryExtension(path);
  std::FILE* f = openFile(p, "w+b");
  if (!f) {
    conPrintf("\nCannot create library file: \"%s\".", path.c_str());
    fatalExit(-1);
  }
  forgetRecordCache();
  libSession.libraryFile = f;
  libSession.readOnly = false;
  libSession.version = kOwnVersion;
  libSession.libraryKind = kind;
  clearHeads();
  bool ok = std::fwrite(kLibSignature, 1, kSignatureLength, f) == kSignatureLength;
  for (const TableHead& h : libSession.heads) ok = ok && writeU8(f, h.letter) && writeU32(f, h.offset);

  auto putByte = [&](const char* name, int value) {
    uint8_t b = uint8_t(value);
    ok = ok && putProperty(name, 1, &b);
  };
  putByte(kPropRealRing, runSettings.rbufSize);
  putByte(kPropPacking, runSettings.compressionType);
  if (runSettings.quantize) putByte(kPropFraction, runSettings.quantizeDigits);
  if (libSession.newCodecR != 1) putByte(kPropCodecR, libSession.newCodecR);
  putByte(kPropKind, kind);

  libSession.lengthAtOpen = streamLength(f);
  writingPath.clear();
  ok = closeLibraryFile(false) && ok;
  closeTempFile();
  libSession.errorFlag = false;
  // A library that could not be written whole is no library: remove it.
  if (!ok) deleteFile(p);
  return ok;
}

bool openLibrary(const std::string& path, bool readOnly) {
  libSession.libraryKind = kindShared;
  if (libSession.libraryFile) closeLibrary(true);

  if (runSettings.tempScratch.empty()) runSettings.tempScratch = kDefaultScratch;
  if (runSettings.tempScratch2.empty()) runSettings.tempScratch2 = kDefaultScratch2;
  if (std::optional<std::string> temp = getEnvironment("TEMP")) {
    runSettings.tempScratch = tempNameUnder(*temp, runSettings.tempScratch);
    runSettings.tempScratch2 = tempNameUnder(*temp, runSettings.tempScratch2);
  }

  std::string p = withLibraryExtension(path);
  if (fileExists(p)) {
    std::optional<std::string> full = fullPath(p);
    if (full && full->size() <= 127) p = *full;
  }
  // Reading (listing, extracting): messages name the library by this path.
  if (libSession.mode != kModeAdding) {
    libSession.libraryPath = p;
    runSettings.libraryName = p;
  }

  std::FILE* f = openFile(p, readOnly ? "rb" : "r+b");
  if (!f) {
    conPrintf("\nCannot open library file: %s. ", p.c_str());
    fatalExit(-1);
  }
  forgetRecordCache();
  libSession.libraryFile = f;
  libSession.readOnly = readOnly;
  openTempFile();

  char sig[6] = {};
  if (std::fread(sig, 1, 5, f) != 5 || std::memcmp(sig, "QOR", 3) != 0) {
    conPrintf("\n%s is not a library file.", p.c_str());
    return false;
  }
  if (static_cast<unsigned char>(sig[3]) > static_cast<unsigned char>(kOwnMajorDigit)) {
    conPrintf("\nCannot read version \"%s\" library file.", sig);
    return false;
  }
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  clearHeads();
  // Version digits that are no digits, and the "01" libraries with their
  // other header layout, cannot be read.
  if (!isDigit(sig[3]) || !isDigit(sig[4]) || (sig[3] == '0' && sig[4] == '1')) {
    conPrintf("\nCannot read library header: \"%s\".", p.c_str());
    return false;
  }
  libSession.version = 10 * (sig[3] - '0') + (sig[4] - '0');
  codecParams.libraryVersion = libSession.version;

  bool headsRead = std::fseek(f, kTableHeadsOffset, SEEK_SET) == 0;
  for (TableHead& h : libSession.heads) headsRead = headsRead && readU8(f, h.letter) && readU32(f, h.offset);
  if (!headsRead || libSession.heads[slotMembers].letter != 'B' || libSession.heads[slotLayers].letter != 'L' ||
      libSession.heads[slotDepends].letter != 'D') {
    conPrintf("\nCannot read library header: \"%s\".", p.c_str());
    return false;
  }
  if (!loadProperties(p)) return false;

  if (std::optional<DosDateTime> stamp = getFileDateTime(f)) {
    libSession.defaultDate = stamp->date;
    libSession.defaultTime = stamp->time;
  }
  libSession.lengthAtOpen = streamLength(f);
  libSession.spaceFieldPosition = 0;
  // A library cut off shows as a head that points past the end or a newest
  // member record whose fixed fields run past it. Both would be linked into
  // the records appended now, leaving them unreachable: refuse to add.
  if (!readOnly && !headsInsideFile(f)) {
    conPrintf("\nCorrupted library file.");
    return false;
  }
  // Bytes a killed addition left are taken back before anything is
  // appended, and nothing is appended to a chain that listings cannot walk:
  // the new member would never be seen.
  if (!readOnly) {
    if (!cutBackUnfinishedAddition()) return false;
    if (!arrivalChainSound(p)) {
      conPrintf("\nCorrupted library file.");
      return false;
    }
    writingPath = p;
    arrivalAtOpen = libSession.heads[slotArrival].offset;
  }
  return true;
}

LibraryStart libraryStart() { return LibraryStart{libSession, codecParams}; }

bool restartLibrary(const LibraryStart& start) {
  std::FILE* const library = libSession.libraryFile;
  std::FILE* const scratch = libSession.tempFile;
  if (library && library == start.session.libraryFile && libSession.readOnly && scratch &&
      truncateOpenFile(scratch, 0)) {
    libSession = start.session;
    libSession.tempFile = scratch;
    codecParams = start.codec;
    return true;
  }
  closeLibrary(true);
  return openLibrary(start.session.libraryPath, true);
}

void closeLibrary(bool readOnly) {
  closeLibraryFile(readOnly);
  closeTempFile();
  libSession.errorFlag = false;
}

bool openTempFile() {
  if (libSession.tempFile) closeTempFile();
  if (runSettings.tempScratch.empty()) runSettings.tempScratch = kDefaultScratch;
  std::FILE* f = createScratchFile(runSettings.tempScratch);
  if (!f) f = createScratchFile(kFallbackScratch);
  if (!f) f = createScratchFile(inSystemTempDir(runSettings.tempScratch));
  if (!f) {
    conPrintf("\nCould not open temporary file %s.", runSettings.tempScratch.c_str());
    fatalExit(-1);
  }
  libSession.tempFile = f;
  return true;
}

bool closeTempFile() {
  if (libSession.tempFile) {
    bool bad = std::ferror(libSession.tempFile) != 0;
    if (std::fclose(libSession.tempFile) != 0) bad = true;
    if (bad) conPrintf("Error closing temporary file.");
    libSession.tempFile = nullptr;
  }
  return true;
}

ItemList collectNames(int type, std::string_view pattern, std::vector<uint32_t>* offsets) {
  ItemBuilder names;
  std::FILE* f = libSession.libraryFile;
  int slot = tableIndex(type);
  if (slot < 0) return ItemList();
  auto fail = [&] {
    freeItemList(names.head);
    conPrintf("\nCannot read library file.");
    libSession.errorFlag = true;
    return ItemList();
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
    if (matchName(n, pattern) == resNormal && !n.starts_with('*') && !n.starts_with(kHiddenPrefix)) {
      names.text(ctString, n);
    }
    if (arrival) c.pos += (libSession.version >= kFlagsByteVersion ? 1 : 0) + 12;
    if (!c.u32(offset)) return fail();
  }
  if (offsets) std::sort(offsets->begin(), offsets->end());
  return names.take();
}

ItemList& sortNames(ItemList& names) {
  std::vector<Item*> items;
  for (Item* it = names.head(); it; it = it->next) items.push_back(it);
  if (items.size() > size_t(kMaxSortNames)) {
    conPrintf("Library too large to sort.");
    return names;
  }
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (Item* it : items) texts.push_back(std::move(it->text));
  std::sort(texts.begin(), texts.end());
  for (size_t i = 0; i < items.size(); ++i) items[i]->text = std::move(texts[i]);
  return names;
}

int matchName(std::string_view name, std::string_view pattern) {
  auto at = [](std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; };
  size_t i = 0;
  for (; at(name, i) != '\0' && at(pattern, i) != '\0'; ++i) {
    char p = pattern[i];
    if (p == '*') return resNormal;
    if (p != '?' && p != name[i]) return resError;
  }
  // A "*" left over once the name has ended matches the empty rest, so that
  // "*" accepts an empty extension.
  if (at(name, i) == '\0' && at(pattern, i) == '*') return resNormal;
  return at(name, i) == '\0' && at(pattern, i) == '\0' ? resNormal : resError;
}
