// The drawing system-variable store: property names, the stream layout, and
// storing and loading through a real library and a real drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "access/drawing_tables.h"
#include "access/sysvar_table.h"
#include "lib_test_support.h"
#include "compress/stream_copy.h"
#include "library/record_access.h"
#include "access/sysvar_store.h"
#include "tests/test_support.h"

namespace {

size_t valueSize(const SysVarValues& values, size_t i) {
  switch (sysVarTable[i].ctype) {
    case ctReal: return 8;
    case ctPoint2: return 16;
    case ctShort: return 2;
    case ctString: return 1 + std::min<size_t>(values[i].text.size(), 127);
    case ctPoint3: return 24;
    case ctFlag: return 1;
    default: return 0;
  }
}

// Gives every entry a distinct value derived from its index.
SysVarValues distinctValues() {
  SysVarValues values{};
  for (size_t i = 0; i < sysVarTable.size(); ++i) {
    ItemValue& v = values[i].value;
    double d = double(i) + 0.125;
    switch (sysVarTable[i].ctype) {
      case ctReal: v.real = -d; break;
      case ctPoint2: v.point[0] = d, v.point[1] = -d; break;
      case ctPoint3: v.point[0] = d, v.point[1] = 2 * d, v.point[2] = -3 * d; break;
      case ctShort: v.i16 = int16_t(-1000 - int(i)); break;
      case ctFlag: v.i16 = int16_t(i & 0xFF); break;
      case ctString: values[i].text = "T" + std::to_string(i); break;
      default: break;
    }
  }
  return values;
}

struct Snapshot {
  std::vector<std::vector<uint8_t>> values;
  std::vector<std::string> texts;
};

Snapshot snapshot(const SysVarValues& values) {
  Snapshot s;
  for (size_t i = 0; i < sysVarTable.size(); ++i) {
    const CType c = sysVarTable[i].ctype;
    const auto* p = reinterpret_cast<const uint8_t*>(&values[i].value);
    size_t n = c == ctPoint3 ? 24 : c == ctPoint2 ? 16 : c == ctReal ? 8 : 2;
    s.values.emplace_back(p, p + n);
    s.texts.push_back(values[i].text);
  }
  return s;
}

void expectSame(const Snapshot& a, const Snapshot& b) {
  ASSERT_EQ(a.values.size(), b.values.size());
  for (size_t i = 0; i < a.values.size(); ++i) {
    EXPECT_EQ(a.values[i], b.values[i]) << sysVarTable[i].name;
    EXPECT_EQ(a.texts[i], b.texts[i]) << sysVarTable[i].name;
  }
}

class SysVarStoreTest : public LibraryTest {
 protected:
  // A new library, open for writing.
  void openNewLibrary(int kind = 2) {
    libSession.mode = kModeAdding;
    ASSERT_TRUE(createLibrary("T.QOR", kind).isOk());
    ASSERT_TRUE(openLibraryForRun("T.QOR", false));
  }
  void reopenForReading() {
    EXPECT_TRUE(closeWrittenLibrary().isOk());
    libSession.mode = kModeReading;
    ASSERT_TRUE(openLibraryForRun("T.QOR", true));
  }
};

TEST(SysVarPropertyName, FollowsTheMemberName) {
  struct Case {
    const char* member;
    const char* property;
  } cases[] = {
      {"SITE_DWE", "SITE_SV"},        {"KEY", "KEY_SV"},
      {"FLOOR_1_DWE", "FLOOR_1_SV"},  {"DWG\\SUB\\X_DWE", "DWG\\SUB\\X_SV"},
      {"A_DWG_DWE", "A_SV"},          {"PLAN_DWG", "PLAN_SV"},
  };
  for (const Case& c : cases) EXPECT_EQ(sysVarPropertyName(c.member), c.property) << c.member;
}

TEST(SysVarScratch, SecondToLastCharacterBecomesS) {
  EXPECT_EQ(sysVarScratchName("C:\\TMP\\$orlib.sb$"), "C:\\TMP\\$orlib.ss$");
  EXPECT_EQ(sysVarScratchName(""), "$orlib.ss$");
}

// The layout is fixed: values in table order, no names, each kind its width;
// texts are a length byte (at most 127) and the characters.
TEST_F(SysVarStoreTest, StreamLayoutAndRoundTrip) {
  SysVarValues values = distinctValues();
  values[sysVarIndex("MENUNAME")].text = std::string(200, 'M');  // cut to 127
  values[sysVarIndex("DIMPOST")].text.clear();                  // empty: the byte 0
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  ASSERT_TRUE(writeSysVarValues(values, f));
  size_t expected = 0;
  for (size_t i = 0; i < sysVarTable.size(); ++i) expected += valueSize(values, i);
  ASSERT_EQ(size_t(std::ftell(f)), expected);

  // The first entries: ACADVER "T0", INSBASE (0.125, 0.25, -0.375), EXTMIN...
  std::rewind(f);
  uint8_t head[3 + 24];
  ASSERT_EQ(std::fread(head, 1, sizeof head, f), sizeof head);
  EXPECT_EQ(head[0], 2);
  EXPECT_EQ(head[1], 'T');
  EXPECT_EQ(head[2], '0');
  double z;
  std::memcpy(&z, head + 3 + 16, 8);
  EXPECT_EQ(z, -3 * 1.125);
  // ORTHOMODE (index 6) is a flag: one byte, right after LIMMAX.
  size_t at = 0;
  for (int i = 0; i < sysVarIndex("ORTHOMODE"); ++i) at += valueSize(values, size_t(i));
  std::fseek(f, long(at), SEEK_SET);
  EXPECT_EQ(std::fgetc(f), 6);

  Snapshot written = snapshot(values);
  written.texts[sysVarIndex("MENUNAME")] = std::string(127, 'M');
  SysVarValues read{};
  std::rewind(f);
  ASSERT_EQ(readSysVarValues(read, f), 1);
  expectSame(snapshot(read), written);
  std::fclose(f);
}

// A flag wider than a byte (OSMODE 512, nearest) comes back whole: the high
// bytes of the flags follow the values. A stream without them, as every
// stream whose flags fit a byte, loads the low bytes.
TEST_F(SysVarStoreTest, FlagsWiderThanAByte) {
  SysVarValues values = distinctValues();
  const int osmode = sysVarIndex("OSMODE");
  values[osmode].value.i16 = 512 + 4;
  size_t flags = 0, plain = 0;
  for (size_t i = 0; i < sysVarTable.size(); ++i)
    flags += sysVarTable[i].ctype == ctFlag, plain += valueSize(values, i);
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(writeSysVarValues(values, f));
  EXPECT_EQ(size_t(std::ftell(f)), plain + flags);
  SysVarValues read{};
  std::rewind(f);
  ASSERT_EQ(readSysVarValues(read, f), 1);
  expectSame(snapshot(read), snapshot(values));
  std::fclose(f);

  f = std::tmpfile();
  ASSERT_TRUE(writeSysVarValues(values, f));
  ASSERT_EQ(std::fflush(f), 0);
  ASSERT_EQ(ftruncate(fileno(f), long(plain)), 0);
  read = SysVarValues{};
  std::rewind(f);
  ASSERT_EQ(readSysVarValues(read, f), 1);
  EXPECT_EQ(read[osmode].value.i16, 4);
  std::fclose(f);
}

// A stream that ends early loads nothing: the table keeps what it had.
TEST_F(SysVarStoreTest, ShortStreamLeavesTheTable) {
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(writeSysVarValues(distinctValues(), f));
  long full = std::ftell(f);
  Bytes bytes(static_cast<size_t>(full));
  std::rewind(f);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);

  SysVarValues values{};
  values[sysVarIndex("LTSCALE")].value.real = 42.0;
  Snapshot before = snapshot(values);
  for (size_t cut : {size_t(0), size_t(1), bytes.size() / 2, bytes.size() - 1}) {
    std::FILE* g = std::tmpfile();
    std::fwrite(bytes.data(), 1, cut, g);
    std::rewind(g);
    EXPECT_EQ(readSysVarValues(values, g), 0) << cut;
    std::fclose(g);
    expectSame(snapshot(values), before);
  }
}

// Stored through the library and loaded back, every variable of a real
// drawing comes back as getVar reports it.
TEST_F(SysVarStoreTest, DrawingVariablesThroughTheLibrary) {
  for (int kind : {2, 0}) {
    SCOPED_TRACE(kind);
    QOR_NEED_SAMPLES_AT("r12/entities-2d.dwg");
    const std::string path = samplesDir() + "/r12/entities-2d.dwg";
    openNewLibrary(kind);
    ConsoleCapture cap;
    ASSERT_TRUE(drawingLoaded(loadDrawing(path)));
    Status stored = storeSysVars("SITE_DWE", "");
    ASSERT_TRUE(stored.isOk()) << stored.message();
    reopenForReading();
    SysVarValues values{};
    Result<StoredSysVars> loaded = loadSysVars(values, "SITE_DWE", "");
    ASSERT_TRUE(loaded.isOk()) << loaded.status().message();
    ASSERT_EQ(loaded.value(), StoredSysVars::loaded);
    int texts = 0;
    for (size_t i = 0; i < sysVarTable.size(); ++i) {
      const SysVar& v = sysVarTable[i];
      const ItemValue& stored = values[i].value;
      Item value;
      ASSERT_EQ(getVar(v.name, &value), resNormal) << v.name;
      switch (v.ctype) {
        case ctReal: EXPECT_EQ(stored.real, value.value.real) << v.name; break;
        case ctPoint2:
          EXPECT_EQ(stored.point[0], value.value.point[0]) << v.name;
          EXPECT_EQ(stored.point[1], value.value.point[1]) << v.name;
          break;
        case ctPoint3:
          for (int k = 0; k < 3; ++k) EXPECT_EQ(stored.point[k], value.value.point[k]) << v.name;
          break;
        case ctShort: EXPECT_EQ(stored.i16, value.value.i16) << v.name; break;
        case ctFlag: EXPECT_EQ(stored.i16, int16_t(value.value.i16 & 0xFF)) << v.name; break;
        case ctString:
          EXPECT_EQ(values[i].text, value.text) << v.name;
          texts += !value.text.empty();
          break;
        default: ADD_FAILURE() << v.name;
      }
    }
    EXPECT_GT(texts, 3);  // CLAYER, CELTYPE, TEXTSTYLE, ACADVER at least
    EXPECT_EQ(values[sysVarIndex("ACADVER")].text, "11");
    closeDrawing();
    closeLibrary();
    std::filesystem::remove("T.QOR");
  }
}

TEST_F(SysVarStoreTest, MissingOrForeignProperty) {
  openNewLibrary();
  ASSERT_TRUE(reported(appendProperty("KEY_SV", 9, reinterpret_cast<const uint8_t*>("123456789"))));
  reopenForReading();
  SysVarValues values = distinctValues();
  Snapshot before = snapshot(values);
  ConsoleCapture cap;
  Result<StoredSysVars> plan = loadSysVars(values, "PLAN_DWE", ""), key = loadSysVars(values, "KEY", "");
  ASSERT_TRUE(plan.isOk() && key.isOk());
  EXPECT_EQ(plan.value(), StoredSysVars::none);        // no PLAN_SV
  EXPECT_EQ(key.value(), StoredSysVars::notVariables);  // KEY_SV holds a value
  expectSame(snapshot(values), before);
  EXPECT_EQ(cap.out, "");
}

// A damaged stream behind the property fails with a message, never loads
// part of it.
TEST_F(SysVarStoreTest, DamagedStoredStream) {
  openNewLibrary();
  // Store the distinct values without a drawing: write the stream by hand
  // through the same path storeSysVars takes.
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(writeSysVarValues(distinctValues(), f));
  long length = std::ftell(f);
  std::rewind(f);
  ASSERT_TRUE(reported(appendProperty("CUT_SV", 0, nullptr)));
  // Announce the full length but deliver half: a raw copy of half the values.
  Result<int32_t> copied = copyMemberStream(CopyDirection::intoLibrary, f, int32_t(length / 2), true);
  ASSERT_TRUE(copied.isOk());
  ASSERT_GT(copied.value(), 0);
  std::fclose(f);
  reopenForReading();
  SysVarValues values{};
  Snapshot before = snapshot(values);
  ConsoleCapture cap;
  Result<StoredSysVars> loaded = loadSysVars(values, "CUT_DWE", "");
  ASSERT_TRUE(loaded.failed());
  EXPECT_TRUE(loaded.status().message().starts_with("\nError reading file ")) << loaded.status().message();
  EXPECT_EQ(cap.out, "");
  expectSame(snapshot(values), before);
}

}  // namespace
