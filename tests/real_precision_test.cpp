// Four-byte reals (the default and -r4): a drawing's reals come back within
// half a unit of its last displayed decimal place (LUPREC), however large its
// coordinates; only values a single holds that closely travel as singles.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "access/drawing_tables.h"
#include "base/item.h"
#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "output/new_drawing.h"
#include "tests/archive_harness.h"
#include "tests/drawing_read_source.h"
#include "tools/run_output.h"

namespace {
using namespace archive_harness;

// A survey-like drawing: lines, circles and texts near (2,500,000, 1,200,000)
// with fractional parts a single cannot hold, and a few small values it can.
std::vector<ItemList> surveyEntities() {
  std::vector<ItemList> out;
  for (int k = 0; k < 60; ++k) {
    const double x = 2500000.0 + k * 3.1234567, y = 1200000.0 - k * 1.7654321, z = 0.001 * k;
    ItemBuilder line("LINE");
    line.text(8, "0").point(10, x, y, z).point(11, x + 0.0123, y + 10.5, z);
    out.push_back(line.take());
    ItemBuilder circle("CIRCLE");
    circle.text(8, "0").point(10, x + 0.5, y, 0).real(40, 12.3456789 + k);
    out.push_back(circle.take());
    ItemBuilder text("TEXT");
    text.text(8, "0").point(10, 10.3 + k, 2.25, 0).real(40, 2.5).text(1, "P" + std::to_string(k)).real(50, 0.7 + k);
    out.push_back(text.take());
  }
  return out;
}

void writeSurvey(const fs::path& path, int luprec) {
  newDrawingDefaults(testRun().output.state);
  drawingState.kit.header.vars.luprec = static_cast<int16_t>(luprec);
  ListDrawingSource src;
  src.entities = surveyEntities();
  EXPECT_TRUE(writeDwg(outputFor(testRun().output, runSettings), path.string(), false, src).isOk());
}

// The largest distance of a real or coordinate of the drawing at `path` from
// the one written, entity by entity; -1 when the drawing does not read or
// its entities do not correspond.
double largestMove(const fs::path& path) {
  if (!drawingLoaded(loadDrawing(path.string()))) return -1;
  DrawingReadSource source;
  std::vector<ItemList> got;
  const bool read = source.drawingEntities(got);
  closeDrawing();
  const std::vector<ItemList> want = surveyEntities();
  if (!read || got.size() != want.size()) return -1;
  double worst = 0;
  for (size_t e = 0; e < want.size(); ++e) {
    for (const Item* w = want[e].head()->next; w; w = w->next) {
      const CType t = ctypeOf(w->code);
      if (t != ctReal && t != ctAngle && t != ctPoint3) continue;
      const Item* g = findItem(got[e].head(), w->code);
      if (!g) return -1;
      const int n = t == ctPoint3 ? 3 : 1;
      for (int c = 0; c < n; ++c) {
        const double a = t == ctPoint3 ? w->value.point[c] : w->value.real;
        const double b = t == ctPoint3 ? g->value.point[c] : g->value.real;
        worst = std::max(worst, std::fabs(a - b));
      }
    }
  }
  return worst;
}

TEST(RealPrecision, RealsMoveAtMostHalfTheLastDisplayedDecimal) {
  for (int luprec : {0, 3, 4, 8}) {
    for (const char* option : {"", "-r4"}) {
      SCOPED_TRACE("LUPREC " + std::to_string(luprec) + " " + option);
      Scratch s;
      writeSurvey(s / "SURVEY.DWG", luprec);
      std::vector<std::string> args = {"LIB", "SURVEY.DWG"};
      if (*option) args.push_back(option);
      RunResult add = run(s, "qorpak", args);
      ASSERT_EQ(add.status, 0) << describe(add);
      // Encoded, not stored as a stream (which would come back exact).
      EXPECT_EQ(add.out.find("stream"), std::string::npos) << add.out;
      fs::create_directories(s / "OUT");
      RunResult x = run(s, "qorunpak", {"LIB", "-o", "OUT/"});
      ASSERT_EQ(x.status, 0) << describe(x);
      const double moved = largestMove(s / "OUT/SURVEY.DWG");
      ASSERT_GE(moved, 0) << "the extracted drawing does not correspond";
      EXPECT_LE(moved, 0.5 * std::pow(10.0, -luprec));
      // A single moves these coordinates by up to 0.125: with no decimal
      // shown they may go as singles, and do.
      if (luprec == 0) {
        EXPECT_GT(moved, 0.001);
      }
    }
  }
}

// Where no decimal is shown, the coordinates go as singles: the library is
// clearly smaller than with every real whole (-r8).
TEST(RealPrecision, RealsASingleHoldsCloselyEnoughGoAsSingles) {
  Scratch s;
  writeSurvey(s / "SURVEY.DWG", 0);
  std::vector<uintmax_t> sizes;
  for (const char* option : {"-r4", "-r8"}) {
    fs::remove(s / "LIB.QOR");
    RunResult add = run(s, "qorpak", {"LIB", option, "SURVEY.DWG"});
    ASSERT_EQ(add.status, 0) << describe(add);
    sizes.push_back(fs::file_size(s / "LIB.QOR"));
  }
  EXPECT_LT(sizes[0] + 400, sizes[1]);
}

// A real beyond +-1e30 switches the run to 8-byte reals: the drawings after
// it in the same run are stored as with -r8; the next run starts again from
// the command line's size.
TEST(RealPrecision, TheSwitchToEightByteRealsLastsForTheRun) {
  Scratch s;
  writeSurvey(s / "SURVEY.DWG", 0);
  newDrawingDefaults(testRun().output.state);
  ListDrawingSource huge;
  huge.entities.push_back(ItemBuilder("CIRCLE").text(8, "0").point(10, 1, 2, 0).real(40, 1e31).take());
  ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), (s / "HUGE.DWG").string(), false, huge).isOk());
  auto surveySpace = [&](std::vector<std::string> args) {
    fs::remove(s / "LIB.QOR");
    RunResult add = run(s, "qorpak", args);
    EXPECT_EQ(add.status, 0) << describe(add);
    EXPECT_EQ(add.out.find("stream"), std::string::npos) << add.out;
    return std::make_pair(spaceInListing(add.out, "SURVEY.DWG"), add.out);
  };
  const long single = surveySpace({"LIB", "SURVEY.DWG"}).first;
  const long whole = surveySpace({"LIB", "-r8", "SURVEY.DWG"}).first;
  ASSERT_LT(single + 400, whole);
  auto [afterSwitch, out] = surveySpace({"LIB", "HUGE.DWG", "SURVEY.DWG"});
  EXPECT_NE(out.find("\nSwitching to 8 byte reals for 1E+31.\n"), std::string::npos) << out;
  EXPECT_EQ(afterSwitch, whole) << out;
  EXPECT_EQ(surveySpace({"LIB", "SURVEY.DWG"}).first, single);
}

}  // namespace
