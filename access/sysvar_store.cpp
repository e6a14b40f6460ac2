#include "access/sysvar_store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "access/sysvar_table.h"
#include "compress/stream_copy.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "platform/temp_file.h"

namespace {

// Longest text the stream's length byte may announce.
constexpr size_t kMaxStoredText = 127;

// The scratch file of one call: created at the start without a directory
// entry, closed at the end.
struct Scratch {
  std::FILE* file = nullptr;
  std::string asked;  // the name shown in messages
  Status open(std::string_view runScratch) {
    asked = sysVarScratchName(runScratch);
    file = createScratchFile(asked);
    if (!file) file = createScratchFile(inSystemTempDir(asked));
    if (!file) return Status::error("\nCannot open temporary file " + asked + ".");
    return Status::ok();
  }
  ~Scratch() {
    if (file) std::fclose(file);
  }
};

void putLE(std::FILE* out, uint64_t v, int bytes) {
  uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  std::fwrite(b, 1, size_t(bytes), out);
}

bool getLE(std::FILE* in, uint64_t& v, int bytes) {
  uint8_t b[8];
  if (std::fread(b, 1, size_t(bytes), in) != size_t(bytes)) return false;
  v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint64_t(b[i]) << (8 * i);
  return true;
}

void putReal(std::FILE* out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  putLE(out, bits, 8);
}

bool getReal(std::FILE* in, double& d) {
  uint64_t bits;
  if (!getLE(in, bits, 8)) return false;
  std::memcpy(&d, &bits, 8);
  return true;
}

Status unrecognized() { return Status::error("\nERROR: Unrecognized svar type"); }

// One entry's value as read from the stream.
struct StoredValue {
  ItemValue value{};
  std::string text;
};

// Reads one value by its entry's kind: 1 read, 0 short stream, -1 unknown kind.
int readValue(std::FILE* in, CType ctype, StoredValue& v) {
  uint64_t raw = 0;
  switch (ctype) {
    case ctReal:
      return getReal(in, v.value.real) ? 1 : 0;
    case ctPoint2:
      v.value.point[2] = 0.0;
      return getReal(in, v.value.point[0]) && getReal(in, v.value.point[1]) ? 1 : 0;
    case ctPoint3:
      return getReal(in, v.value.point[0]) && getReal(in, v.value.point[1]) && getReal(in, v.value.point[2]) ? 1 : 0;
    case ctShort:
      if (!getLE(in, raw, 2)) return 0;
      v.value.i16 = static_cast<int16_t>(static_cast<uint16_t>(raw));
      return 1;
    case ctFlag:
      if (!getLE(in, raw, 1)) return 0;
      v.value.i16 = static_cast<int16_t>(raw);
      return 1;
    case ctString: {
      if (!getLE(in, raw, 1)) return 0;
      v.text.resize(size_t(raw));
      return v.text.empty() || std::fread(v.text.data(), 1, v.text.size(), in) == v.text.size() ? 1 : 0;
    }
    default:
      return -1;
  }
}

}  // namespace

std::string sysVarPropertyName(std::string_view memberName) {
  return drawingMember(beforeDrawingSuffix(memberName), kSuffixSysVars);
}

std::string sysVarScratchName(std::string_view runScratch) {
  // The session's name once a library was opened, else the run's own.
  std::string name = !libSession.scratchName.empty() ? libSession.scratchName
                     : runScratch.empty()            ? std::string("$orlib.sb$")
                                                     : std::string(runScratch);
  if (name.size() >= 2) name[name.size() - 2] = 's';
  return name;
}

void captureSysVars(SysVarValues& values) {
  for (size_t i = 0; i < sysVarTable.size(); ++i) {
    const SysVar& entry = sysVarTable[i];
    values[i] = StoredSysVar{};
    Item value;
    if (getVar(entry.name, &value) != resNormal) continue;
    bool fits = value.code == entry.ctype || (entry.ctype == ctFlag && value.code == ctShort);
    if (!fits) continue;
    values[i].value = value.value;
    if (entry.ctype == ctString) values[i].text = value.text;
  }
}

bool writeSysVarValues(const SysVarValues& values, std::FILE* out) {
  for (size_t i = 0; i < sysVarTable.size(); ++i) {
    const SysVar& entry = sysVarTable[i];
    const ItemValue& v = values[i].value;
    const std::string& text = values[i].text;
    switch (entry.ctype) {
      case ctReal:
        putReal(out, v.real);
        break;
      case ctPoint2:
        putReal(out, v.point[0]);
        putReal(out, v.point[1]);
        break;
      case ctPoint3:
        for (double d : v.point) putReal(out, d);
        break;
      case ctShort:
        putLE(out, static_cast<uint16_t>(v.i16), 2);
        break;
      case ctFlag:
        putLE(out, static_cast<uint8_t>(v.i16), 1);
        break;
      case ctString: {
        // The length byte holds at most 127; a longer text keeps its start.
        size_t n = std::min(text.size(), kMaxStoredText);
        putLE(out, n, 1);
        if (n) std::fwrite(text.data(), 1, n, out);
        break;
      }
      default:
        return false;
    }
  }
  // A flag keeps only its low byte above, which loses OSMODE's upper object
  // snap bits (256 tangent, 512 nearest, 1024 quick). When any flag needs
  // more, the high bytes of all flags follow the values, in table order; a
  // stream without them reads as before.
  bool wide = false;
  for (size_t i = 0; i < sysVarTable.size(); ++i)
    if (sysVarTable[i].ctype == ctFlag && (values[i].value.i16 < 0 || values[i].value.i16 > 0xFF)) wide = true;
  if (wide)
    for (size_t i = 0; i < sysVarTable.size(); ++i)
      if (sysVarTable[i].ctype == ctFlag) putLE(out, static_cast<uint16_t>(values[i].value.i16) >> 8, 1);
  return true;
}

int readSysVarValues(SysVarValues& into, std::FILE* in) {
  // Read into a copy first: a stream that fails part way leaves the values
  // as they were instead of half loaded.
  std::vector<StoredValue> values(sysVarTable.size());
  for (size_t i = 0; i < sysVarTable.size(); ++i) {
    int r = readValue(in, sysVarTable[i].ctype, values[i]);
    if (r < 0) return -1;
    if (r == 0) return 0;
  }
  // The flags' high bytes, when the stream holds them.
  std::vector<uint8_t> high;
  for (const SysVar& entry : sysVarTable)
    if (entry.ctype == ctFlag) high.push_back(0);
  if (std::fread(high.data(), 1, high.size(), in) == high.size()) {
    size_t k = 0;
    for (size_t i = 0; i < sysVarTable.size(); ++i)
      if (sysVarTable[i].ctype == ctFlag)
        values[i].value.i16 = static_cast<int16_t>(static_cast<uint16_t>(values[i].value.i16) | high[k++] << 8);
  }
  for (size_t i = 0; i < sysVarTable.size(); ++i) {
    into[i].value = values[i].value;
    into[i].text = std::move(values[i].text);
  }
  return 1;
}

Status storeSysVars(std::string_view memberName, std::string_view runScratch) {
  SysVarValues values{};
  captureSysVars(values);
  Scratch scratch;
  QOR_TRY(scratch.open(runScratch));
  QOR_TRY(appendProperty(sysVarPropertyName(memberName), 0, nullptr));
  if (!writeSysVarValues(values, scratch.file)) return unrecognized();
  if (std::fflush(scratch.file) != 0 || std::ferror(scratch.file))
    return Status::error("\nError writing to file " + scratch.asked);
  long length = std::ftell(scratch.file);
  std::rewind(scratch.file);
  if (length < 0) return Status::error("");
  Result<int32_t> copied = copyMemberStream(CopyDirection::intoLibrary, scratch.file, int32_t(length), true);
  if (copied.failed()) return copied.status();
  return Status::ok();
}

Result<StoredSysVars> loadSysVars(SysVarValues& values, std::string_view memberName,
                                  std::string_view runScratch) {
  Result<uint32_t> found = lookupRecord(recProperty, sysVarPropertyName(memberName));
  if (found.failed()) return found.status();
  if (found.value() == 0) return StoredSysVars::none;
  // A property with a value (or none that can be read) holds no variables.
  if (std::fgetc(libSession.libraryFile()) != 0) return StoredSysVars::notVariables;
  Scratch scratch;
  QOR_TRY(scratch.open(runScratch));
  // The scratch file takes the bare values: no length prefix in front of
  // them, whatever the record list in hand says.
  StreamCopy copy = memberStreamCopy(CopyDirection::outOfLibrary, true);
  copy.lengthPrefix = false;
  Result<StreamCopied> copied = copyStream(copy, scratch.file, libSession.libraryFile(), streamLengthFromSource);
  if (copied.failed()) return copied.status();
  std::rewind(scratch.file);
  int read = readSysVarValues(values, scratch.file);
  if (read < 0) return unrecognized();
  if (read == 0 || std::ferror(scratch.file)) return Status::error("\nError reading file " + scratch.asked + ".");
  return StoredSysVars::loaded;
}
