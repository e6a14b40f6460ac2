// The kit on records no sample holds, built by hand from the published
// layouts (tests/dwg_fixtures.h): every entity-mode part and the bodies'
// optional fields read as the layouts say, the kit round trip gives every
// fixture back byte for byte, and the independent reader loads what the kit
// writes from them. Also a release-10 header of 160 variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dwgkit/kit.h"
#include "platform/console.h"
#include "tests/dwg_fixture_cases.h"
#include "tests/dwg_fixtures.h"
#include "tests/test_support.h"
#include "tools/drawing_rewrite.h"

namespace fs = std::filesystem;
using fixture::Body;
using fixture::Case;
using fixture::Entity;
using fixture::cases;

namespace {

std::vector<uint8_t> base(int release) {
  return fileBytes(fs::path(samplesDir()) /
                   (release >= 11 ? "r12/single/entity/line/LINE1.DWG" : "r10/entities.dwg"));
}

// The value a kit entity holds for a group code (as Body records them).
double groupValue(const KitEntity& e, int g) {
  const double* pts[] = {e.pt10, e.pt11, e.pt12, e.pt13, e.pt14, e.pt15, e.pt16};
  if (g >= 10 && g <= 36 && g % 10 <= 6) return pts[g % 10][g / 10 - 1];
  if (g >= 210 && g <= 230 && g % 10 == 0) return e.extrusion[(g - 210) / 10];
  switch (g) {
    case -3: return e.shapeNumber;
    case -2: return e.block;
    case 7: return e.style;
    case 40: return e.r40;
    case 41: return e.r41;
    case 42: return e.r42;
    case 43: return e.r43;
    case 44: return e.r44;
    case 45: return e.r45;
    case 50: return e.a50;
    case 51: return e.a51;
    case 52: return e.a52;
    case 53: return e.a53;
    case 69: return e.i69;
    case 70: return e.i70;
    case 71: return e.i71;
    case 72: return e.i72;
    case 73: return e.i73;
    case 74: return e.i74;
    case 75: return e.i75;
    default: ADD_FAILURE() << "no field for group " << g; return 0;
  }
}

std::vector<KitEntity> readEntities(std::vector<uint8_t> bytes, std::string& error) {
  std::vector<KitEntity> out;
  kitInit();
  if (!kitOpenDwgMemory(std::move(bytes)) || !kitReadHeader()) {
    error = "header: " + kitDiag.error;
    return out;
  }
  kitRewindEntities();
  while (kitNextEntity() == 1) {
    if (!kitReadEntityBody()) break;
    out.push_back(kitEntity);
  }
  error = kitDiag.error;
  if (kitDiag.crcErrors) error += " CRC mismatch";
  if (kitDiag.bodyLeftovers) error += " bytes left in a body";
  kitCloseDwg();
  return out;
}

void expectFields(const Entity& want, const KitEntity& got) {
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.opts, want.opts);
  if (want.mode & fixture::mColor) {
    EXPECT_EQ(got.color, want.color);
  }
  if (want.mode & fixture::mLinetype) {
    EXPECT_EQ(got.linetype, want.linetype);
  }
  EXPECT_EQ(got.hasThickness, (want.mode & fixture::mThickness) != 0);
  if (want.mode & fixture::mThickness) {
    EXPECT_EQ(got.thickness, want.thickness);
  }
  const bool flat = want.type == kitLine || want.type == kitPoint || want.type == kitFace3d;
  EXPECT_EQ(got.hasElevation, (want.mode & fixture::mElevation) && !flat);
  if (got.hasElevation) {
    EXPECT_EQ(got.elevation, want.elevation);
  }
  ASSERT_EQ(got.handleLen, static_cast<int>(want.handle.size()));
  for (size_t i = 0; i < want.handle.size(); ++i)
    EXPECT_EQ(got.handle[8 - want.handle.size() + i], want.handle[i]);
  EXPECT_EQ(got.paperSpace, want.paper);
  if (want.paper) {
    EXPECT_EQ(got.viewportWord, want.viewport);
  }
  EXPECT_EQ(got.xdataRaw, want.xdata);
  for (const auto& [g, v] : want.body.num) EXPECT_EQ(groupValue(got, g), v) << "group " << g;
  for (const auto& [g, s] : want.body.text) EXPECT_EQ(g == 1 ? got.text1 : g == 2 ? got.text2 : got.text3, s) << "group " << g;
}

fs::path scratch(const std::string& name) {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qor_fixture_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir / name;
}

}  // namespace

// Each record (or chain) on its own and all of a release's records in one
// section.
TEST(DwgKitFixtures, RecordsReadAsTheLayoutsSay) {
  QOR_NEED_SAMPLES();
  for (int rel : {10, 12}) {
    const std::vector<uint8_t> drawing = base(rel);
    const uint32_t start = fixture::entitiesStart(drawing);
    std::vector<Entity> all;
    for (const Case& k : cases()) {
      if (k.release != rel) continue;
      SCOPED_TRACE(std::string(k.name) + " r" + std::to_string(rel));
      const std::vector<Entity> group = k.make();
      std::string error;
      auto got = readEntities(fixture::withEntities(drawing, rel, fixture::records(rel, start, group)), error);
      EXPECT_EQ(error, "");
      ASSERT_EQ(got.size(), group.size());
      for (size_t i = 0; i < group.size(); ++i) expectFields(group[i], got[i]);
      all.insert(all.end(), group.begin(), group.end());
    }
    std::string error;
    auto got = readEntities(fixture::withEntities(drawing, rel, fixture::records(rel, start, all)), error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(got.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) expectFields(all[i], got[i]);
  }
}

// The kit round trip gives every fixture back byte for byte; the independent
// reader loads the fixture and the rewritten file alike.
TEST(DwgKitFixtures, RoundTripIsByteForByte) {
  QOR_NEED_SAMPLES();
  const bool node = nodeReady();
  int n = 0;
  for (const Case& k : cases()) {
    SCOPED_TRACE(std::string(k.name) + " r" + std::to_string(k.release));
    const std::vector<uint8_t> drawing = base(k.release);
    auto bytes = fixture::withEntities(drawing, k.release,
                                       fixture::records(k.release, fixture::entitiesStart(drawing), k.make()));
    fs::path in = scratch("in" + std::to_string(n) + ".dwg"), out = scratch("out" + std::to_string(n) + ".dwg");
    ++n;
    ASSERT_TRUE(writeAll(in, bytes));
    {
      ConsoleCapture capture;
      ASSERT_EQ(rewriteDrawing(in.string(), out.string(), k.release < 11), 0);
    }
    EXPECT_TRUE(fileBytes(out) == bytes);
    if (node && k.independentReader) {
      std::string cmd = "node " QOR_SOURCE_DIR "/tests/node/dwgdump.mjs --compare '" + in.string() + "' '" +
                        out.string() + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
  }
}

// A release-10 header counting 160 variables: 12 more bytes (application-id
// table descriptor, WORLDVIEW) before the entities. Read, they are kept;
// written as release 10 the header keeps count and layout together and the
// application-id table follows its descriptor.
TEST(DwgKitFixtures, Release10HeaderOf160Variables) {
  QOR_NEED_SAMPLES();
  const std::vector<uint8_t> r10 =
      fixture::withEntities(base(10), 10, {fixture::record(10, cases()[2].make()[0]), fixture::record(10, cases()[4].make()[0])});
  const std::vector<uint8_t> b = fixture::withLongR10Header(r10, 1, "QORAPP");
  ASSERT_EQ(loadU32(&b[0x14]), 0x51Eu);
  std::string error;
  const auto plain = readEntities(r10, error);
  ASSERT_EQ(error, "");
  const auto got = readEntities(b, error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(got.size(), plain.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].raw, plain[i].raw);
  kitInit();
  ASSERT_TRUE(kitOpenDwgMemory(b) && kitReadHeader());
  EXPECT_EQ(kitHeader.raw.size(), 0x51Eu);
  EXPECT_EQ(kitHeader.vars.worldview, 1);
  EXPECT_EQ(kitHeader.numHeaderVars, 160);
  kitCloseDwg();

  fs::path in = scratch("long10.dwg"), out10 = scratch("long10-10.dwg"), out12 = scratch("long10-12.dwg");
  ASSERT_TRUE(writeAll(in, b));
  ConsoleCapture capture;
  ASSERT_EQ(rewriteDrawing(in.string(), out10.string(), true), 0);
  EXPECT_TRUE(fileBytes(out10) == b);
  // With other entities the tables move, the application-id table with them.
  auto moved = fixture::withEntities(b, 10, {fixture::record(10, cases()[4].make()[0])});
  ASSERT_TRUE(writeAll(in, moved));
  ASSERT_EQ(rewriteDrawing(in.string(), out10.string(), true), 0);
  EXPECT_TRUE(fileBytes(out10) == moved);
  // As release 12 it gets a release-12 header.
  ASSERT_EQ(rewriteDrawing(in.string(), out12.string(), false), 0);
  auto r12 = fileBytes(out12);
  ASSERT_GT(r12.size(), 0x6C0u);
  EXPECT_EQ(loadU16(&r12[0x11]), 205);
  auto ents = readEntities(r12, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(ents.size(), 1u);
}

// A release-10 drawing written as release 12 gets a new drawing's values for
// the variables release 10 does not store.
TEST(DwgKitFixtures, Release12OutputOfRelease10TakesNewDrawingValues) {
  QOR_NEED_SAMPLES();
  fs::path out = scratch("r10as12.dwg");
  {
    ConsoleCapture capture;
    ASSERT_EQ(rewriteDrawing(samplesDir() + "/r10/entities.dwg", out.string(), false), 0);
  }
  kitInit();
  ASSERT_TRUE(kitOpenDwg(out.string()) && kitReadHeader());
  const KitHeaderVars& v = kitHeader.vars;
  EXPECT_EQ(v.tilemode, 1);
  EXPECT_EQ(v.maxactvp, 16);
  EXPECT_EQ(v.dimtfac, 1.0);
  EXPECT_EQ(v.dimgap, 0.09);
  EXPECT_EQ(v.pucsxdir[0], 1.0);
  EXPECT_EQ(v.pucsydir[1], 1.0);
  EXPECT_EQ(v.plimmax[0], 12.0);
  EXPECT_EQ(v.plimmax[1], 9.0);
  for (const KitTableEntry& e : kitTables[kitLayerTable]) EXPECT_EQ(e.link, -1) << e.name;
  kitCloseDwg();
}

// qordump prints the header's handle seed and PSLTSCALE as the file holds
// them, also for a blank release-10 drawing (handles off, seed 0).
TEST(DwgKitFixtures, DumpPrintsStoredSeedAndPsltscale) {
  QOR_NEED_SAMPLES();
  struct Row {
    int psltscale;
    uint8_t seedLow;
    const char* seedLine;
  } rows[] = {{0, 0, "HANDSEED 0\n"}, {1, 0x2C, "HANDSEED 2C\n"}};
  TempDir dir("qor_dump_");
  const fs::path at(dir.path());
  for (const Row& r : rows) {
    std::vector<uint8_t> b = fixture::withEntities(base(10), 10, {});
    fixture::set16(b, 0x156, static_cast<unsigned>(r.psltscale));  // PSLTSCALE
    fixture::set16(b, 0x4EC, 0);                                   // HANDLES off
    for (size_t i = 0; i < 8; ++i) b[0x4EE + i] = i == 7 ? r.seedLow : 0;  // HANDSEED
    ASSERT_TRUE(writeAll(at / "BLANK.DWG", b));
    ProgramRun run = runProgram(at, "qordump", {"BLANK.DWG"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(r.seedLine), std::string::npos) << run.out.substr(0, 3000);
    EXPECT_NE(run.out.find("\nPSLTSCALE " + std::to_string(r.psltscale) + "\n"), std::string::npos);
  }
}

namespace {

// A table entry as the layouts give it: flag byte, 32-byte name, ("AC1009")
// the 16-bit word after it, the kind's fields, ("AC1009") CRC-16.
struct EntryBytes : fixture::Bytes {
  void text(const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
  }
  void f64s(std::initializer_list<double> v) {
    for (double d : v) f64(d);
  }
};

struct TableRow {
  int kind;
  int minRelease;
  uint8_t flags;
  const char* name;
  std::function<void(EntryBytes&, int release)> fields;
  std::function<void(const KitTableEntry&, int release)> check;
};

std::vector<TableRow> tableRows() {
  return {
      {kitLayerTable, 10, 0x05, "FIXLAYER",  // frozen, locked; colour negative: off
       [](EntryBytes& o, int) { o.u16(static_cast<uint16_t>(-3)), o.u16(0); },
       [](const KitTableEntry& e, int) {
         EXPECT_EQ(e.color, -3);
         EXPECT_EQ(e.linetype, 0);
       }},
      {kitStyleTable, 10, 0x04, "FIXSTYLE",  // vertical
       [](EntryBytes& o, int) {
         o.f64s({0.25, 0.8, 0.2}), o.u8(6), o.f64(0.3), o.text("romans", 64), o.text("bigfont.shx", 64);
       },
       [](const KitTableEntry& e, int) {
         EXPECT_EQ(e.height, 0.25);
         EXPECT_EQ(e.widthFactor, 0.8);
         EXPECT_EQ(e.oblique, 0.2);
         EXPECT_EQ(e.generation, 6);
         EXPECT_EQ(e.lastHeight, 0.3);
         EXPECT_EQ(e.fontFile, "romans");
         EXPECT_EQ(e.bigFontFile, "bigfont.shx");
       }},
      {kitLinetypeTable, 10, 0, "FIXDASH",
       [](EntryBytes& o, int) {
         o.text("__ . __", 48), o.u8('A'), o.u8(3), o.f64(1.5);
         o.f64s({1.0, -0.25, 0.0, -0.25, 0, 0, 0, 0, 0, 0, 0, 0});
       },
       [](const KitTableEntry& e, int) {
         EXPECT_EQ(e.description, "__ . __");
         EXPECT_EQ(e.alignment, 'A');
         EXPECT_EQ(e.dashCount, 3);
         EXPECT_EQ(e.patternLength, 1.5);
         EXPECT_EQ(e.dashes[0], 1.0);
         EXPECT_EQ(e.dashes[1], -0.25);
         EXPECT_EQ(e.dashes[3], -0.25);
       }},
      {kitViewTable, 10, 0, "FIXVIEW",
       [](EntryBytes& o, int) {
         o.f64s({5, 1, 2, 7, 0, -1, 1}), o.u16(1);
         o.f64s({1, 1, 1}), o.u16(2), o.f64s({50, 1, -1, 0.1});
       },
       [](const KitTableEntry& e, int) {
         EXPECT_EQ(e.viewHeight, 5);
         EXPECT_EQ(e.viewCenter[0], 1);
         EXPECT_EQ(e.viewCenter[1], 2);
         EXPECT_EQ(e.viewWidth, 7);
         EXPECT_EQ(e.viewDir[1], -1);
         EXPECT_EQ(e.viewDir[2], 1);
         EXPECT_EQ(e.viewFlag3d, 1);
         EXPECT_EQ(e.target[2], 1);
         EXPECT_EQ(e.viewMode, 2);
         EXPECT_EQ(e.lensLength, 50);
         EXPECT_EQ(e.frontZ, 1);
         EXPECT_EQ(e.backZ, -1);
         EXPECT_EQ(e.twist, 0.1);
       }},
      {kitUcsTable, 10, 0, "FIXUCS",
       [](EntryBytes& o, int) { o.f64s({1, 2, 3, 0, 1, 0, -1, 0, 0}); },
       [](const KitTableEntry& e, int) {
         EXPECT_EQ(e.ucsOrigin[2], 3);
         EXPECT_EQ(e.ucsXDir[1], 1);
         EXPECT_EQ(e.ucsYDir[0], -1);
       }},
      {kitAppidTable, 12, 0, "FIXAPP", [](EntryBytes&, int) {}, [](const KitTableEntry&, int) {}},
  };
}

}  // namespace

// Table entries built from the layouts, one appended to each table: read
// field by field, the kit round trip gives the drawing back byte for byte
// and the independent reader loads both alike.
TEST(DwgKitFixtures, TableEntriesReadAsTheLayoutsSay) {
  QOR_NEED_SAMPLES();
  const bool node = nodeReady();
  for (int rel : {10, 12}) {
    std::vector<uint8_t> b = fixture::withEntities(base(rel), rel, {});
    for (const TableRow& row : tableRows()) {
      if (rel < row.minRelease) continue;
      EntryBytes o;
      o.u8(row.flags), o.text(row.name, 32);
      if (rel >= 11) o.u16(0);
      row.fields(o, rel);
      if (rel >= 11) o.u16(kitCrc16(o.b, 0xC0C1));
      b = fixture::withTableEntry(std::move(b), rel, static_cast<size_t>(kitTableDescOffset(rel >= 11 ? 4 : 3, row.kind)), o.b);
    }
    kitInit();
    ASSERT_TRUE(kitOpenDwgMemory(b) && kitReadHeader()) << kitDiag.error;
    for (const TableRow& row : tableRows()) {
      if (rel < row.minRelease) continue;
      SCOPED_TRACE(std::string(row.name) + " r" + std::to_string(rel));
      ASSERT_FALSE(kitTables[row.kind].empty());
      const KitTableEntry& e = kitTables[row.kind].back();
      EXPECT_EQ(e.name, row.name);
      EXPECT_EQ(e.flags, row.flags);
      EXPECT_TRUE(e.crcOk);
      row.check(e, rel);
    }
    kitCloseDwg();
    fs::path in = scratch("tables" + std::to_string(rel) + ".dwg"), out = scratch("tables-out" + std::to_string(rel) + ".dwg");
    ASSERT_TRUE(writeAll(in, b));
    {
      ConsoleCapture capture;
      ASSERT_EQ(rewriteDrawing(in.string(), out.string(), rel < 11), 0);
    }
    EXPECT_TRUE(fileBytes(out) == b) << "r" << rel;
    if (node) {
      std::string cmd = "node " QOR_SOURCE_DIR "/tests/node/dwgdump.mjs --compare '" + in.string() + "' '" +
                        out.string() + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
  }
}

// A release-12 header counting 204 variables (no VISRETAIN, the CRC two
// bytes earlier): read with its CRC, written as release 12 it keeps count and
// layout together.
TEST(DwgKitFixtures, Release12HeaderOf204Variables) {
  QOR_NEED_SAMPLES();
  const std::vector<uint8_t> plain =
      fixture::withEntities(base(12), 12, {fixture::record(12, cases()[8].make()[0])});
  const std::vector<uint8_t> b = fixture::withShortR12Header(plain);
  ASSERT_EQ(loadU32(&b[0x14]), 0x6CDu);
  kitInit();
  ASSERT_TRUE(kitOpenDwgMemory(b) && kitReadHeader());
  EXPECT_EQ(kitHeader.numHeaderVars, 204);
  EXPECT_EQ(kitHeader.raw.size(), 0x6BDu);
  EXPECT_TRUE(kitHeader.crcOk);
  kitCloseDwg();
  std::string error;
  const auto got = readEntities(b, error), want = readEntities(plain, error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].raw, want[0].raw);

  fs::path in = scratch("short12.dwg"), out = scratch("short12-out.dwg");
  ASSERT_TRUE(writeAll(in, b));
  {
    ConsoleCapture capture;
    ASSERT_EQ(rewriteDrawing(in.string(), out.string(), false), 0);
  }
  EXPECT_TRUE(fileBytes(out) == b);
  if (nodeReady()) {
    std::string cmd = "node " QOR_SOURCE_DIR "/tests/node/dwgdump.mjs --compare '" + in.string() + "' '" +
                      out.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}
