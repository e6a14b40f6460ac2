// The kit on records no sample holds, built by hand from the published
// layouts (tests/dwg_fixtures.h): every entity-mode part and the bodies'
// optional fields read as the layouts say, the kit round trip gives every
// fixture back byte for byte, and the independent reader loads what the kit
// writes from them. Also a release-10 header of 160 variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"
#include "platform/console.h"
#include "tests/dwg_fixture_cases.h"
#include "tests/dwg_fixtures.h"
#include "tests/test_support.h"
#include "output/new_drawing.h"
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
  KitSession kit;
  kitInit(kit);
  if (!kitOpenDwgMemory(kit, std::move(bytes)) || !kitReadHeader(kit)) {
    error = "header: " + kit.diag.error;
    return out;
  }
  kitRewindEntities(kit);
  while (kitNextEntity(kit) == 1) {
    if (!kitReadEntityBody(kit)) break;
    out.push_back(kit.entity);
  }
  error = kit.diag.error;
  if (kit.diag.crcErrors) error += " CRC mismatch";
  if (kit.diag.bodyLeftovers) error += " bytes left in a body";
  kitCloseDwg(kit);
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
  const bool flat = want.type == etLine || want.type == etPoint || want.type == et3dFace;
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
  KitSession kit;
  kitInit(kit);
  ASSERT_TRUE(kitOpenDwgMemory(kit, b) && kitReadHeader(kit));
  EXPECT_EQ(kit.header.raw.size(), 0x51Eu);
  EXPECT_EQ(kit.header.vars.worldview, 1);
  EXPECT_EQ(kit.header.numHeaderVars, 160);
  kitCloseDwg(kit);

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
  KitSession kit;
  kitInit(kit);
  ASSERT_TRUE(kitOpenDwg(kit, out.string()) && kitReadHeader(kit));
  const KitHeaderVars& v = kit.header.vars;
  EXPECT_EQ(v.tilemode, 1);
  EXPECT_EQ(v.maxactvp, 16);
  EXPECT_EQ(v.dimtfac, 1.0);
  EXPECT_EQ(v.dimgap, 0.09);
  EXPECT_EQ(v.pucsxdir[0], 1.0);
  EXPECT_EQ(v.pucsydir[1], 1.0);
  EXPECT_EQ(v.plimmax[0], 12.0);
  EXPECT_EQ(v.plimmax[1], 9.0);
  for (const KitTableEntry& e : kit.tables[kitLayerTable]) EXPECT_EQ(e.link, -1) << e.name;
  kitCloseDwg(kit);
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
  // What the independent reader finds in the entry (its table's name and
  // "field=value" as tests/node/dwgdump.mjs --entry prints them).
  const char* independentTable = nullptr;
  std::vector<std::string> independent = {};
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
      // Viewport: corners, target, direction, twist, height, centre,
      // aspect, lens, clipping, view mode, the seven settings words, snap
      // angle, snap base, snap and grid spacing.
      {kitVportTable, 10, 0, "FIXVP",
       [](EntryBytes& o, int) {
         o.f64s({0.125, 0.25, 0.625, 0.875, 1, 2, 3, 0.5, -0.5, 2, 0.25, 12, 4, 5, 1.5, 35, 2, -3});
         for (int w : {1, 250, 1, 3, 1, 1, 1, 2}) o.u16(static_cast<unsigned>(w));
         o.f64s({0.375, 0.5, 0.75, 0.75, 1.25, 2, 4});
       },
       [](const KitTableEntry& e, int) {
         EXPECT_EQ(e.vpLowerLeft[1], 0.25);
         EXPECT_EQ(e.vpUpperRight[0], 0.625);
         EXPECT_EQ(e.vpUpperRight[1], 0.875);
         EXPECT_EQ(e.target[2], 3);
         EXPECT_EQ(e.viewDir[1], -0.5);
         EXPECT_EQ(e.twist, 0.25);
         EXPECT_EQ(e.vpViewSize, 12);
         EXPECT_EQ(e.vpCenter[0], 4);
         EXPECT_EQ(e.vpCenter[1], 5);
         EXPECT_EQ(e.vpAspect, 1.5);
         EXPECT_EQ(e.lensLength, 35);
         EXPECT_EQ(e.frontZ, 2);
         EXPECT_EQ(e.backZ, -3);
         EXPECT_EQ(e.viewMode, 1);
         EXPECT_EQ(e.vpCircleZoom, 250);
         EXPECT_EQ(e.vpFastZoom, 1);
         EXPECT_EQ(e.vpUcsIcon, 3);
         EXPECT_EQ(e.vpSnapMode, 1);
         EXPECT_EQ(e.vpGridMode, 1);
         EXPECT_EQ(e.vpSnapStyle, 1);
         EXPECT_EQ(e.vpSnapIsoPair, 2);
         EXPECT_EQ(e.vpSnapAngle, 0.375);
         EXPECT_EQ(e.vpSnapBase[0], 0.5);
         EXPECT_EQ(e.vpSnapBase[1], 0.75);
         EXPECT_EQ(e.vpSnapUnit[0], 0.75);
         EXPECT_EQ(e.vpSnapUnit[1], 1.25);
         EXPECT_EQ(e.vpGridUnit[0], 2);
         EXPECT_EQ(e.vpGridUnit[1], 4);
       },
       "VPORT",
       {"lowerLeftCorner.y=0.25", "upperRightCorner.x=0.625", "viewTarget.z=3",
        "viewDirectionFromTarget.y=-0.5", "viewTwistAngle=0.25", "viewHeight=12", "center.x=4",
        "center.y=5", "lensLength=35", "frontClippingPlane=2", "backClippingPlane=-3",
        "circleSides=250", "ucsIconSetting=3", "snapRotationAngle=0.375", "snapBasePoint.y=0.75",
        "snapSpacing.y=1.25", "gridSpacing.x=2", "gridSpacing.y=4"}},
      // Dimension style: fifteen reals, fourteen flag bytes, the two
      // postfixes (16 bytes each), the arrow blocks (16, 16, 66 bytes), three
      // colours, DIMUPT, DIMTFAC, DIMGAP.
      {kitDimstyleTable, 12, 0, "FIXDIM",
       [](EntryBytes& o, int) {
         for (int k = 0; k < 15; ++k) o.f64(1.5 + k);
         for (int k = 0; k < 14; ++k) o.u8(static_cast<unsigned>(k + 1));
         o.text("<> mm", 16), o.text("[]in", 16), o.text("DOT", 16), o.text("ARROW1", 16);
         o.text("A_LONGER_ARROW_BLOCK_NAME", 66);
         o.u16(1), o.u16(2), o.u16(3), o.u8(1), o.f64(0.75), o.f64(0.125);
       },
       [](const KitTableEntry& e, int) {
         const auto& d = e.dim;
         EXPECT_EQ(d.dimscale, 1.5);
         EXPECT_EQ(d.dimrnd, 6.5);
         EXPECT_EQ(d.dimdle, 7.5);
         EXPECT_EQ(d.dimtxt, 10.5);
         EXPECT_EQ(d.dimtvp, 15.5);
         EXPECT_EQ(d.dimtol, 1);
         EXPECT_EQ(d.dimzin, 8);
         EXPECT_EQ(d.dimalt, 9);
         EXPECT_EQ(d.dimsoxd, 14);
         EXPECT_EQ(d.dimpost, "<> mm");
         EXPECT_EQ(d.dimapost, "[]in");
         EXPECT_EQ(d.dimblk, "DOT");
         EXPECT_EQ(d.dimblk1, "ARROW1");
         EXPECT_EQ(d.dimblk2, "A_LONGER_ARROW_BLOCK_NAME");
         EXPECT_EQ(d.dimclrd, 1);
         EXPECT_EQ(d.dimclre, 2);
         EXPECT_EQ(d.dimclrt, 3);
         EXPECT_EQ(d.dimupt, 1);
         EXPECT_EQ(d.dimtfac, 0.75);
         EXPECT_EQ(d.dimgap, 0.125);
       },
       "DIMSTYLE",
       {"DIMSCALE=1.5", "DIMRND=6.5", "DIMTVP=15.5", "DIMTOL=1", "DIMZIN=8", "DIMSOXD=14",
        "DIMPOST=<> mm", "DIMAPOST=[]in", "DIMBLK=DOT", "DIMBLK1=ARROW1",
        "DIMBLK2=A_LONGER_ARROW_BLOCK_NAME", "DIMCLRD.index=1", "DIMCLRE.index=2",
        "DIMCLRT.index=3", "DIMUPT=1", "DIMTFAC=0.75", "DIMGAP=0.125"}},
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
    KitSession kit;
    kitInit(kit);
    ASSERT_TRUE(kitOpenDwgMemory(kit, b) && kitReadHeader(kit)) << kit.diag.error;
    for (const TableRow& row : tableRows()) {
      if (rel < row.minRelease) continue;
      SCOPED_TRACE(std::string(row.name) + " r" + std::to_string(rel));
      ASSERT_FALSE(kit.tables[row.kind].empty());
      const KitTableEntry& e = kit.tables[row.kind].back();
      EXPECT_EQ(e.name, row.name);
      EXPECT_EQ(e.flags, row.flags);
      EXPECT_TRUE(e.crcOk);
      row.check(e, rel);
    }
    kitCloseDwg(kit);
    fs::path in = scratch("tables" + std::to_string(rel) + ".dwg"), out = scratch("tables-out" + std::to_string(rel) + ".dwg");
    ASSERT_TRUE(writeAll(in, b));
    {
      ConsoleCapture capture;
      ASSERT_EQ(rewriteDrawing(in.string(), out.string(), rel < 11), 0);
    }
    EXPECT_TRUE(fileBytes(out) == b) << "r" << rel;
    if (!node) continue;
    std::string cmd = "node " QOR_SOURCE_DIR "/tests/node/dwgdump.mjs --compare '" + in.string() + "' '" +
                      out.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    for (const TableRow& row : tableRows()) {
      if (rel < row.minRelease || !row.independentTable) continue;
      const std::string fields = runCommand("node " QOR_SOURCE_DIR "/tests/node/dwgdump.mjs --entry " +
                                             std::string(row.independentTable) + " " + row.name + " '" +
                                             in.string() + "' 2>&1").out;
      for (const std::string& want : row.independent)
        EXPECT_NE(("\n" + fields).find("\n" + want + "\n"), std::string::npos)
            << row.name << " r" << rel << ": " << want << "\n" << fields;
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
  KitSession kit;
  kitInit(kit);
  ASSERT_TRUE(kitOpenDwgMemory(kit, b) && kitReadHeader(kit));
  EXPECT_EQ(kit.header.numHeaderVars, 204);
  EXPECT_EQ(kit.header.raw.size(), 0x6BDu);
  EXPECT_TRUE(kit.header.crcOk);
  kitCloseDwg(kit);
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

// Table entries longer than the fields the layouts name (a larger item size
// in the table's descriptor): read as the plain entries are, their further
// bytes kept, the kit round trip gives the drawing back byte for byte.
TEST(DwgKitFixtures, LongerTableEntriesComeBackWhole) {
  QOR_NEED_SAMPLES();
  const std::vector<uint8_t> extra = {0xA5, 0x01, 0x5A, 0x02, 0xC3, 0x03};
  for (const char* rel : {"r10/entities.dwg", "r12/entities-2d.dwg"}) {
    SCOPED_TRACE(rel);
    const std::vector<uint8_t> sample = fileBytes(fs::path(samplesDir()) / rel);
    const int release = sample[5] == '9' ? 12 : 10;
    // Without the release-10 sample's jumps into its extra section, which
    // the writer does not keep.
    const std::vector<uint8_t> plain = fixture::withEntities(sample, release, {});
    const int v = release >= 11 ? 4 : 3;
    std::vector<uint8_t> b = plain;
    for (int kind : {kitBlockTable, kitLayerTable, kitVportTable})
      b = fixture::withLongerEntries(std::move(b), release, static_cast<size_t>(kitTableDescOffset(v, kind)), extra);
    KitSession kit;
    kitInit(kit);
    ASSERT_TRUE(kitOpenDwgMemory(kit, plain) && kitReadHeader(kit));
    const KitTables want = kit.tables;
    kitCloseDwg(kit);
    ASSERT_TRUE(kitOpenDwgMemory(kit, b) && kitReadHeader(kit)) << kit.diag.error;
    EXPECT_EQ(kit.diag.crcErrors, 0);
    for (int kind : {kitBlockTable, kitLayerTable, kitVportTable}) {
      ASSERT_EQ(kit.tables[kind].size(), want[kind].size());
      ASSERT_FALSE(want[kind].empty());
      for (size_t i = 0; i < want[kind].size(); ++i) {
        const KitTableEntry &got = kit.tables[kind][i], &w = want[kind][i];
        EXPECT_EQ(got.name, w.name);
        EXPECT_EQ(got.flags, w.flags);
        EXPECT_EQ(got.blockAddress, w.blockAddress);
        EXPECT_EQ(got.color, w.color);
        EXPECT_EQ(got.vpCenter[0], w.vpCenter[0]);
        EXPECT_EQ(got.vpGridUnit[1], w.vpGridUnit[1]);
        EXPECT_TRUE(got.crcOk);
        EXPECT_EQ(got.raw.size(), w.raw.size() + extra.size());
      }
    }
    kitCloseDwg(kit);
    fs::path in = scratch("longer" + std::to_string(release) + ".dwg"), out = scratch("longer-out" + std::to_string(release) + ".dwg");
    ASSERT_TRUE(writeAll(in, b));
    {
      ConsoleCapture capture;
      ASSERT_EQ(rewriteDrawing(in.string(), out.string(), release < 11), 0);
    }
    EXPECT_TRUE(fileBytes(out) == b);
    // The independent reader takes the entries by their item size: it finds
    // the plain drawing's tables in both.
    if (!nodeReady()) continue;
    fs::path p = scratch("longer-plain" + std::to_string(release) + ".dwg");
    ASSERT_TRUE(writeAll(p, plain));
    const std::string cmd = "node " QOR_SOURCE_DIR "/tests/node/dwgdump.mjs --no-handles --compare '" + p.string() +
                            "' '" + in.string() + "' '" + in.string() + "' '" + out.string() + "' 2>&1";
    EXPECT_EQ(runCommand(cmd).out, "");

    // Stored encoded, longer layer and viewport entries come back with their
    // further bytes. The archive builds the block table anew from the
    // blocks it stores, so a drawing whose block entries hold more is
    // stored as a stream and comes back byte for byte.
    TempDir dir("qor_longer_");
    const fs::path at(dir.path());
    std::vector<uint8_t> tables = plain;
    for (int kind : {kitLayerTable, kitVportTable})
      tables = fixture::withLongerEntries(std::move(tables), release, static_cast<size_t>(kitTableDescOffset(v, kind)), extra);
    ASSERT_TRUE(writeAll(at / "LONG.DWG", tables));
    ASSERT_TRUE(writeAll(at / "BLOCKS.DWG", b));
    ProgramRun add = runProgram(at, "qorpak", {"LIB", "-r8", "LONG.DWG", "BLOCKS.DWG"});
    ASSERT_EQ(add.status, 0) << add.out;
    EXPECT_EQ(add.out.find("Drawing LONG.DWG"), std::string::npos) << add.out;
    EXPECT_NE(add.out.find(" normal      LONG.DWG"), std::string::npos) << add.out;
    EXPECT_NE(add.out.find("Drawing BLOCKS.DWG: BLOCK BLOCK1, bytes the reader did not understand differs once encoded. "
                           "Stored without encoding."),
              std::string::npos)
        << add.out;
    ProgramRun back = runProgram(at, "qorunpak", {"LIB", "OUT\\"});
    ASSERT_EQ(back.status, 0) << back.out;
    EXPECT_TRUE(fileBytes(at / "OUT" / "BLOCKS.DWG") == b);
    kitInit(kit);
    ASSERT_TRUE(kitOpenDwgMemory(kit, fileBytes(at / "OUT" / "LONG.DWG")) && kitReadHeader(kit)) << kit.diag.error;
    EXPECT_EQ(kit.diag.crcErrors, 0);
    for (int kind : {kitLayerTable, kitVportTable}) {
      ASSERT_EQ(kit.tables[kind].size(), want[kind].size());
      for (const KitTableEntry& e : kit.tables[kind]) {
        ASSERT_EQ(e.raw.size(), kitEntrySize(v, kind) + extra.size()) << e.name;
        const size_t tail = e.raw.size() - extra.size() - (release >= 11 ? 2 : 0);
        EXPECT_TRUE(std::equal(extra.begin(), extra.end(), e.raw.begin() + static_cast<long>(tail))) << e.name;
      }
    }
    kitCloseDwg(kit);
  }
}

// Release 2.6 and 9 headers of fewer variables than their release's usual
// count: an "AC1003" one of 120 (no DIMALTF, DIMLFAC) or of 114 (the
// release-2.5 layout, no DIMALT ... DIMLFAC), an "AC1004" one of 122 (the
// release-2.6 layout, no SPLINESEGS ... MIRRTEXT). Read up to where they
// stop, written back in their release with the same count and bytes, and as
// release 12 with a full header whose missing variables take a new
// drawing's values.
TEST(DwgKitFixtures, ShortOldHeaders) {
  QOR_NEED_SAMPLES();
  struct Row {
    const char* sample;
    size_t end;
    int16_t count;
    std::vector<const char*> absent;  // first and last variable left out
  } rows[] = {
      {"r2.6/single/entity/circle/CIRCLE1.DWG", 0x3C5, 120, {"DIMALTF", "DIMLFAC"}},
      {"r2.6/single/entity/circle/CIRCLE1.DWG", 0x3A1, 114, {"DIMALT", "DIMLFAC"}},
      {"r9/single/blank/BLANK.DWG", 0x3D5, 122, {"SPLINESEGS", "MIRRTEXT"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.sample) + " " + std::to_string(row.count));
    const std::vector<uint8_t> full = fileBytes(fs::path(samplesDir()) / row.sample);
    const std::vector<uint8_t> b = fixture::withShortOldHeader(full, row.end, row.count);
    KitSession kit;
    kitInit(kit);
    ASSERT_TRUE(kitOpenDwgMemory(kit, full) && kitReadHeader(kit));
    const KitHeader fullHeader = kit.header;
    std::string error;
    const std::vector<KitEntity> fullEntities = readEntities(full, error);
    ASSERT_TRUE(kitOpenDwgMemory(kit, b) && kitReadHeader(kit)) << kit.diag.error;
    const int v = kit.header.kitVersion;
    EXPECT_EQ(kit.header.numHeaderVars, row.count);
    EXPECT_EQ(kit.header.raw.size(), row.end);
    EXPECT_TRUE(std::equal(kit.header.raw.begin() + 0x5E, kit.header.raw.end(), full.begin() + 0x5E));
    for (const KitVarPlace& p : kitVarPlaces()) {
      if (p.fileOffset[v] < 0) continue;
      const bool stored = static_cast<size_t>(p.fileOffset[v]) + p.size <= row.end;
      EXPECT_EQ(kitHeaderStores(kit.header, p), stored) << p.name;
      if (stored) {
        EXPECT_EQ(std::memcmp(kitVarField(kit.header.vars, p), kitVarField(fullHeader.vars, p), p.size), 0) << p.name;
      }
    }
    for (const char* name : row.absent) EXPECT_FALSE(kitHeaderStores(kit.header, *kitVarPlace(name))) << name;
    kitCloseDwg(kit);
    const std::vector<KitEntity> got = readEntities(b, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(got.size(), fullEntities.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].raw, fullEntities[i].raw);

    // In its own release (as a prototype drawing is written): the same bytes.
    fs::path own = scratch("short-own.dwg"), r12 = scratch("short-12.dwg"), in = scratch("short-in.dwg");
    ASSERT_TRUE(kitOpenDwgMemory(kit, b) && kitReadHeader(kit));
    KitWriterState w;
    ASSERT_TRUE(kitCreateDwg(w, kit, own.string(), 4096));
    kitSetVersion(w, v);
    kitWriteHeader(w);
    kitBeginEntities(w);
    kitPutTables(w);
    kitCloseDwg(kit);
    ASSERT_TRUE(kitFinishDwg(w)) << kit.diag.error;
    const std::vector<uint8_t> written = fileBytes(own);
    ASSERT_GE(written.size(), row.end);
    EXPECT_EQ(loadU16(&written[0x11]), static_cast<uint16_t>(row.count));
    EXPECT_EQ(loadU32(&written[0x14]), row.end);
    EXPECT_TRUE(std::equal(b.begin() + 0x5E, b.begin() + static_cast<long>(row.end), written.begin() + 0x5E));

    // As release 12: 205 variables; those the header lacks take a new
    // drawing's values, the others keep theirs.
    ASSERT_TRUE(writeAll(in, b));
    {
      ConsoleCapture capture;
      ASSERT_EQ(rewriteDrawing(in.string(), r12.string(), false), 0);
    }
    kitInit(kit);
    ASSERT_TRUE(kitOpenDwg(kit, r12.string()) && kitReadHeader(kit)) << kit.diag.error;
    EXPECT_EQ(kit.header.numHeaderVars, 205);
    EXPECT_EQ(kit.header.raw.size(), kitHeaderLength(4));
    const KitHeaderVars fresh = newDrawingVars();
    for (const KitVarPlace& p : kitVarPlaces()) {
      // (CELTYPE's BYLAYER takes release 12's number.)
      if (p.fileOffset[v] < 0 || p.kind == kvDate || p.kind == kvText || p.varsOffset == offsetof(KitHeaderVars, celtype))
        continue;
      const bool stored = static_cast<size_t>(p.fileOffset[v]) + p.size <= row.end;
      const KitHeaderVars& want = stored ? fullHeader.vars : fresh;
      EXPECT_EQ(std::memcmp(kitVarField(kit.header.vars, p), kitVarField(want, p), p.size), 0) << p.name;
    }
    EXPECT_EQ(kit.header.vars.dimlfac, 1.0);
    kitCloseDwg(kit);
    // The independent reader finds the release-12 outputs of the short and
    // the full header alike.
    if (!nodeReady()) continue;
    fs::path fullIn = scratch("short-full.dwg"), full12 = scratch("short-full-12.dwg");
    ASSERT_TRUE(writeAll(fullIn, full));
    {
      ConsoleCapture capture;
      ASSERT_EQ(rewriteDrawing(fullIn.string(), full12.string(), false), 0);
    }
    EXPECT_EQ(runCommand("node " QOR_SOURCE_DIR "/tests/node/dwgdump.mjs --compare '" + full12.string() + "' '" +
                          r12.string() + "' 2>&1").out,
              "");
  }
}

// A dimension whose bit-0x80 field holds more than the one real the kit
// reads there (a 2D point, and a Z with the elevation bit, as one
// description has it in release 12): the bytes after the real are kept, the
// kit round trip gives the record back byte for byte, and verified adding,
// which re-encodes the fields alone, notices and stores the drawing as a
// stream.
TEST(DwgKitFixtures, LongerLeaderFieldIsKeptAndNoticed) {
  QOR_NEED_SAMPLES();
  for (uint8_t mode : {uint8_t(0), fixture::mElevation}) {
    SCOPED_TRACE(int(mode));
    Entity e = fixture::ent(etDimension, mode, 0x02 | 0x20 | 0x80,
                            Body().i16(-2, 2).pt3(10, 4, 0, 0).pt2(11, 1, 1).byte(70, 3).pt3(15, -4, 0, 0).real(40, 1.5));
    e.elevation = 1;
    const size_t more = mode ? 16 : 8;
    for (size_t i = 0; i < more; ++i) e.body.bytes.u8(static_cast<unsigned>(0x40 + i));
    // Block 2 of this drawing is a dimension's block, *D2.
    const std::vector<uint8_t> b = fixture::withEntities(
        fileBytes(fs::path(samplesDir()) / "r12/entities-2d.dwg"), 12, {fixture::record(12, e)});
    std::string error;
    const auto got = readEntities(b, error);
    EXPECT_EQ(error, " bytes left in a body");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].r40, 1.5);
    EXPECT_EQ(got[0].bodyRest.size(), more);

    TempDir dir("qor_leader_");
    const fs::path at(dir.path());
    ASSERT_TRUE(writeAll(at / "DIM.DWG", b));
    ProgramRun rewrite = runProgram(at, "qordump", {"--rewrite", "DIM.DWG", "OUT.DWG"});
    ASSERT_EQ(rewrite.status, 0) << rewrite.out;
    EXPECT_TRUE(fileBytes(at / "OUT.DWG") == b);
    ProgramRun add = runProgram(at, "qorpak", {"LIB", "DIM.DWG"});
    ASSERT_EQ(add.status, 0) << add.out;
    EXPECT_NE(add.out.find("Drawing DIM.DWG: entity 1 of the drawing, bytes the reader did not understand differs once "
                           "encoded. Stored without encoding."),
              std::string::npos)
        << add.out;
    ProgramRun back = runProgram(at, "qorunpak", {"LIB", "X\\"});
    ASSERT_EQ(back.status, 0) << back.out;
    EXPECT_TRUE(fileBytes(at / "X" / "DIM.DWG") == b);
  }
}
