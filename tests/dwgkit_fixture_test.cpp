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
#include "tests/dwg_fixtures.h"
#include "tests/test_support.h"
#include "tools/drawing_rewrite.h"

namespace fs = std::filesystem;
using fixture::Body;
using fixture::Entity;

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
  for (const auto& [g, s] : want.body.text) EXPECT_EQ(g == 1 ? got.text1 : got.text3, s) << "group " << g;
}

// One row: a release, a name and the record.
struct Case {
  int release;
  const char* name;
  std::function<Entity()> make;
};

Entity ent(int type, uint8_t mode, uint16_t opts, Body body) {
  Entity e;
  e.type = type, e.mode = mode, e.opts = opts, e.body = std::move(body);
  return e;
}

// Extended data: application 0, a text, a real.
std::vector<uint8_t> someXdata() {
  fixture::Bytes x;
  x.u8(1), x.u16(0);
  x.u8(0), x.u8(2), x.u8('o'), x.u8('k');
  x.u8(40), x.f64(2.5);
  return x.b;
}

std::vector<Case> cases() {
  using namespace fixture;
  std::vector<Case> c;
  for (int rel : {10, 12}) {
    // LINE with the elevation bit: its points go without Z, no elevation stored.
    c.push_back({rel, "flat line", [] {
                   Entity e = ent(kitLine, mElevation | mColor | mLinetype, 0,
                                  Body().pt2(10, 1, 2).implied(30, 0).pt2(11, 3, 4).implied(31, 0));
                   e.color = 5, e.linetype = 2;
                   return e;
                 }});
    c.push_back({rel, "3D line, thickness, extrusion", [] {
                   Entity e = ent(kitLine, mThickness, 0x01,
                                  Body().pt3(10, 1, 2, 3).pt3(11, 4, 5, 6).pt3(210, 0, 0.6, 0.8));
                   e.thickness = 1.5;
                   return e;
                 }});
    // Both values: thickness first in release 12, elevation first in 10.
    c.push_back({rel, "circle, thickness and elevation", [] {
                   Entity e = ent(kitCircle, mThickness | mElevation, 0x01,
                                  Body().pt2(10, 1, 1).implied(30, 10).real(40, 3).pt3(210, 0, 0, -1));
                   e.thickness = 2, e.elevation = 10;
                   return e;
                 }});
    c.push_back({rel, "point with angle, handle", [] {
                   Entity e = ent(kitPoint, 0, 0x02, Body().pt3(10, 1, 2, 3).real(50, 0.5));
                   e.handle = {0x01, 0x2C};
                   return e;
                 }});
    c.push_back({rel, "arc", [] {
                   return ent(kitArc, 0, 0, Body().pt2(10, 5, 6).real(40, 2).real(50, 0.25).real(51, 3));
                 }});
    c.push_back({rel, "insert with every option", [] {
                   return ent(kitInsert, 0, 0x1FF,
                              Body().i16(-2, 0).pt2(10, 1, 2).real(41, 2).real(42, 3).real(50, 0.5)
                                  .real(43, 4).i16(70, 2).i16(71, 3).real(44, 5).real(45, 6)
                                  .pt3(210, 0, 0, 1));
                 }});
    // The aligned dimension: elevation 2, every point stored 3D.
    c.push_back({rel, "dimension with elevation", [] {
                   Entity e = ent(kitDimension, mElevation, 0x0A | 0x10,
                                  Body().i16(-2, 2).pt3(10, 8, 8, 2).pt2(11, 7.5, 8.5).byte(70, 1)
                                      .pt3(13, 6, 8, 2).pt3(14, 7, 7, 2));
                   e.elevation = 2;
                   return e;
                 }});
    c.push_back({rel, "dimension with text and angle", [] {
                   return ent(kitDimension, 0, 0x02 | 0x04 | 0x08 | 0x10 | 0x100,
                              Body().i16(-2, 2).pt3(10, 1, 2, 3).pt2(11, 4, 5).byte(70, 0)
                                  .str(1, "<> mm").pt3(13, 6, 7, 8).pt3(14, 9, 7, 8).real(50, 0.5));
                 }});
  }
  // Release 12 only: the extra flag's parts, text options, viewports.
  c.push_back({12, "extended data and paper space", [] {
                 Entity e = ent(kitArc, mColor, 0, Body().pt2(10, 1, 1).real(40, 1).real(50, 0).real(51, 1));
                 e.color = 1, e.xdata = someXdata(), e.paper = true, e.viewport = 2;
                 e.handle = {0x4C};
                 return e;
               }});
  c.push_back({12, "text with its options", [] {
                 return ent(kitText, 0, 0x7F | 0x100,
                            Body().pt2(10, 1, 2).real(40, 0.2).str(1, "fixture").real(50, 0.3)
                                .real(41, 0.8).real(51, 0.1).byte(7, 0).byte(71, 2).byte(72, 1)
                                .pt2(11, 3, 4).byte(73, 2));
               }});
  c.push_back({12, "viewport", [] {
                 Entity e = ent(kitViewport, 0, 0, Body().pt3(10, 5, 4, 0).real(40, 10).real(41, 8).i16(69, 2));
                 e.paper = true, e.viewport = 1;
                 return e;
               }});
  return c;
}

fs::path scratch(const std::string& name) {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qor_fixture_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir / name;
}

bool writeBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Each record on its own and all of a release's records in one section.
TEST(DwgKitFixtures, RecordsReadAsTheLayoutsSay) {
  QOR_NEED_SAMPLES();
  for (int rel : {10, 12}) {
    std::vector<Entity> all;
    std::vector<std::vector<uint8_t>> records;
    for (const Case& k : cases()) {
      if (k.release != rel) continue;
      SCOPED_TRACE(std::string(k.name) + " r" + std::to_string(rel));
      Entity e = k.make();
      std::string error;
      auto got = readEntities(fixture::withEntities(base(rel), rel, {fixture::record(rel, e)}), error);
      EXPECT_EQ(error, "");
      ASSERT_EQ(got.size(), 1u);
      expectFields(e, got[0]);
      records.push_back(fixture::record(rel, e));
      all.push_back(std::move(e));
    }
    std::string error;
    auto got = readEntities(fixture::withEntities(base(rel), rel, records), error);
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
    auto bytes = fixture::withEntities(base(k.release), k.release, {fixture::record(k.release, k.make())});
    fs::path in = scratch("in" + std::to_string(n) + ".dwg"), out = scratch("out" + std::to_string(n) + ".dwg");
    ++n;
    ASSERT_TRUE(writeBytes(in, bytes));
    {
      ConsoleCapture capture;
      ASSERT_EQ(rewriteDrawing(in.string(), out.string(), k.release < 11), 0);
    }
    EXPECT_TRUE(fileBytes(out) == bytes);
    if (node) {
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
      fixture::withEntities(base(10), 10, {fixture::record(10, cases()[2].make()), fixture::record(10, cases()[4].make())});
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
  ASSERT_TRUE(writeBytes(in, b));
  ConsoleCapture capture;
  ASSERT_EQ(rewriteDrawing(in.string(), out10.string(), true), 0);
  EXPECT_TRUE(fileBytes(out10) == b);
  // With other entities the tables move, the application-id table with them.
  auto moved = fixture::withEntities(b, 10, {fixture::record(10, cases()[4].make())});
  ASSERT_TRUE(writeBytes(in, moved));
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
    ASSERT_TRUE(writeBytes(at / "BLANK.DWG", b));
    ProgramRun run = runProgram(at, "qordump", {"BLANK.DWG"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(r.seedLine), std::string::npos) << run.out.substr(0, 3000);
    EXPECT_NE(run.out.find("\nPSLTSCALE " + std::to_string(r.psltscale) + "\n"), std::string::npos);
  }
}
