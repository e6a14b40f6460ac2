// Helpers for the library tests: a scratch directory, a byte-level builder
// of hand-made libraries (independent of the library code), and stores and
// extractions through the record layer.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "defjam/codec_params.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "tools/library_open.h"
#include "library/record_access.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tests/test_support.h"
#include "base/run_settings.h"
#include "tools/run_failure.h"
#include "tools/run_reset.h"

using Bytes = std::vector<uint8_t>;

// A new library of `kind` with the run's settings.
inline Status createLibrary(const std::string& path, int kind) {
  return createLibrary(path, newLibraryFor(runSettings, kind));
}

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes readWholeFile(const std::string& path) { return fileBytes(path); }

inline void writeWholeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs each test in a fresh directory with fresh process-wide records and
// without TEMP.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cwd_.path().empty());
    if (const char* t = std::getenv("TEMP")) savedTemp_ = t, hadTemp_ = true;
    unsetenv("TEMP");
    resetRun(testRun());
    freeRecordList();
  }
  void TearDown() override {
    if (libSession.libraryFile() || libSession.tempFile()) closeLibrary();
    freeRecordList();
    resetRun(testRun());
    if (hadTemp_) setenv("TEMP", savedTemp_.c_str(), 1);
  }

 private:
  TempCurrentDir cwd_{"qorlibtest_"};
  std::string savedTemp_;
  bool hadTemp_ = false;
};

// A library written byte by byte, following the file format directly.
struct LibBuilder {
  Bytes b;
  uint32_t heads[kTableCount] = {};
  char letters[kTableCount + 1] = "BLTSDIM";
  std::string version = "30";
  int kind = 2;

  LibBuilder() { b.resize(kRecordsOffset); }
  uint32_t here() const { return uint32_t(b.size()); }
  void u8(uint32_t v) { b.push_back(uint8_t(v)); }
  void u16(uint32_t v) { u8(v & 0xFF), u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void name(std::string_view n) {
    u8(uint32_t(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  void bytes(const Bytes& data) { b.insert(b.end(), data.begin(), data.end()); }
  // A MemberStream: raw, or as Cx chunks of at most 32,000 bytes kept unpacked.
  void stream(const Bytes& data, bool chunked) {
    if (!chunked) {
      u32(uint32_t(data.size()));
      bytes(data);
      return;
    }
    uint32_t total = 0;
    for (size_t i = 0; i < data.size(); i += 32000) total += 4 + uint32_t(std::min<size_t>(32000, data.size() - i));
    u32(total);
    for (size_t i = 0; i < data.size(); i += 32000) {
      uint32_t n = uint32_t(std::min<size_t>(32000, data.size() - i));
      u16(n), u16(n);
      b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
  }
  uint32_t property(std::string_view n, const Bytes& value) {
    uint32_t at = here();
    u8(19), name(n), u32(heads[6]), u8(uint32_t(value.size())), bytes(value);
    heads[6] = at;
    return at;
  }
  uint32_t byteProperty(std::string_view n, int v) { return property(n, Bytes{uint8_t(v)}); }
  // The header properties the compress tool writes.
  void standardProperties(int rbuf = 30, int c = 1, int r = 3) {
    byteProperty("RBUF", rbuf);
    if (c >= 0) byteProperty("C", c);
    byteProperty("R", r);
    byteProperty("L", kind);
  }
  struct Member {
    std::string name;
    uint8_t flags = 0;
    uint32_t greater = 0, smaller = 0, same = 0, depends = 0;
    uint16_t password = 0;
    uint32_t dateTime = 0, size = 0, space = 0, prototype = 0;
    Bytes data;
    bool chunked = true;
  };
  // Appends a member record; the caller links it (tree and arrival).
  uint32_t member(const Member& m) {
    uint32_t at = here();
    u8(9), name(m.name);
    if (std::stoi(version) >= 30) u8(m.flags);
    u32(m.greater), u32(m.smaller), u32(m.same), u32(heads[5]), u32(m.depends);
    if (m.flags & 1) u16(m.password);
    if (kind == 2) {
      u32(m.dateTime), u32(m.size), u32(m.space);
    } else {
      u32(m.prototype);
    }
    stream(m.data, m.chunked);
    heads[5] = at;
    return at;
  }
  Bytes finish() const {
    Bytes out = b;
    std::string sig = "QOR" + version + "Qorlib(K)'94V.Zoxel00000,000\x1A";
    std::copy(sig.begin(), sig.end(), out.begin());
    for (int i = 0; i < kTableCount; ++i) {
      uint8_t* p = out.data() + kTableHeadsOffset + i * kTableHeadLength;
      p[0] = uint8_t(letters[i]);
      putU32(p + 1, heads[i]);
    }
    return out;
  }
  void save(const std::string& path) const { writeWholeFile(path, finish()); }
};

// A scratch stream holding the bytes, positioned at its start.
inline std::FILE* streamWith(const Bytes& data) {
  std::FILE* f = std::tmpfile();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::rewind(f);
  return f;
}

inline Bytes streamContents(std::FILE* f) {
  Bytes out;
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
  return out;
}

// The names listNames finds; a failure prints its message, as a driver
// would, and finds none.
inline ItemList namesOf(int type, std::string_view pattern) {
  Result<ItemList> names = listNames(type, pattern);
  if (names.isOk()) return names.take();
  conPrintf("%s", names.status().message().c_str());
  return ItemList();
}

// The library's calls as a driver makes them: a failure's message printed.
// Whether the call succeeded.
inline bool reported(const Status& done) {
  printFailure(done);
  return done.isOk();
}
// The offset or list a call gives, 0 after a failure.
inline uint32_t reportedOffset(const Result<uint32_t>& done) {
  printFailure(done.status());
  return done.isOk() ? done.value() : 0;
}
// The record's offset; 0 when there is none or the lookup failed.
inline uint32_t foundAt(int type, std::string_view name) { return reportedOffset(lookupRecord(type, name)); }

// Stores `data` as a stream member the way the adding driver does: opens the
// library for writing, writes a one-item record list with the data as the
// session's scratch input, closes it.
inline bool storeMember(const std::string& lib, const std::string& name, const Bytes& data, uint16_t time = 0,
                        uint16_t date = 0) {
  libSession.mode = kModeAdding;
  if (!openLibraryForRun(lib, false)) return false;
  libSession.memberTime = time;
  libSession.memberDate = date;
  libSession.memberSize = uint32_t(data.size());
  freeRecordList();
  LibRecordItem* item = addRecordItem(recMember, name);
  std::FILE* input = streamWith(data);
  if (!reported(takeWholeFileData(item, input))) {
    std::fclose(input);
    closeLibrary();
    return false;
  }
  bool ok = reported(storeRecordListFrom(input, false));
  std::fclose(input);
  freeRecordList();
  EXPECT_TRUE(closeWrittenLibrary().isOk());
  return ok;
}

// Unpacks a member of the open library into memory as the extract driver does
// (target item, no length prefix); false when it is not found.
inline bool extractOpen(const std::string& name, Bytes& out) {
  freeRecordList();
  markTarget(addRecordItem(recMember, name));
  std::FILE* output = std::tmpfile();
  bool ok = reported(loadRecordListInto(output));
  if (ok) out = streamContents(output);
  std::fclose(output);
  freeRecordList();
  return ok;
}

inline bool extractMember(const std::string& lib, const std::string& name, Bytes& out) {
  libSession.mode = kModeReading;
  if (!openLibraryForRun(lib, true)) return false;
  bool ok = extractOpen(name, out);
  closeLibrary();
  return ok;
}

inline std::vector<std::string> texts(const ItemList& list) {
  std::vector<std::string> v;
  for (Item* it = list.head(); it; it = it->next) v.push_back(it->text);
  return v;
}
