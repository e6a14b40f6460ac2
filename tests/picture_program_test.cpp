// Pictures through the programs: qordump --svg against an independent
// renderer of the CAD application's DXF files, damaged drawings, and the
// catalogue of a library opened in a real browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "base/item.h"
#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "output/new_drawing.h"
#include "test_support.h"
#include "tests/lib_test_support.h"
#include "tools/run_output.h"
#include "tests/run_support.h"

namespace fs = std::filesystem;

namespace {

// Chromium is there (CI installs it); without it the browser tests skip
// with one line.
bool browserReady() {
  static const bool ready = std::system("command -v chromium >/dev/null 2>&1") == 0;
  return ready;
}

int python(const std::string& script, const std::vector<std::string>& args, std::string& output) {
  std::string cmd = "/usr/bin/python3 " QOR_SOURCE_DIR "/tests/" + script;
  for (const std::string& a : args) cmd += " '" + a + "'";
  ProgramRun run = runCommand(cmd + " 2>&1");
  output = std::move(run.out);
  return run.status;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A copy of a sample with 12 bytes of its entity section overwritten.
fs::path damagedCopy(const fs::path& dir) {
  fs::path bad = dir / "BAD.DWG";
  std::vector<uint8_t> bytes = fileBytes(samplesDir() + "/r12/entities-2d.dwg");
  for (size_t i = 2200; i < 2212 && i < bytes.size(); ++i) bytes[i] = 0xFF;
  std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return bad;
}

}  // namespace

// Every sample with a DXF the CAD application wrote for it: our picture and
// the independent renderer's agree (the rule is in picture_compare.py).
TEST(PictureProgram, AgreesWithIndependentRenderer) {
  QOR_NEED_SAMPLES();
  if (!browserReady()) GTEST_SKIP() << "chromium is missing: renderer comparison skipped";
  TempDir dir("qorpic");
  int compared = 0;
  for (const std::string& dwg : sampleFiles()) {
    fs::path dxf = fs::path(dwg).replace_extension(".dxf");
    if (!fs::exists(dxf)) continue;
    const std::string name = fs::path(dwg).parent_path().filename().string() + "-" + fs::path(dwg).stem().string();
    fs::path work = fs::path(dir.path()) / name;
    fs::create_directories(work);
    fs::path svg = work / "picture.svg";
    ProgramRun run = runProgram(dir.path(), "qordump", {"--svg", dwg, svg.string()});
    ASSERT_EQ(run.status, 0) << dwg << run.out;
    std::string out;
    EXPECT_EQ(python("picture_compare.py", {dxf.string(), svg.string(), work.string()}, out), 0) << dwg << ": "
                                                                                                 << out;
    // No larger than the DXF.
    EXPECT_LE(fs::file_size(svg), fs::file_size(dxf)) << dwg;
    ++compared;
  }
  EXPECT_GE(compared, 6);
}

// Point markers (PDMODE, an absolute PDSIZE) of a drawing made here: our
// picture of the DWG against the independent renderer's of a DXF holding
// the same header values and entities.
TEST(PictureProgram, PointMarkersAgreeWithIndependentRenderer) {
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium missing";
  TempDir dir("qorpicpt");
  struct Line {
    double x0, y0, x1, y1;
  };
  const Line frame[] = {{0, 0, 60, 0}, {60, 0, 60, 40}, {60, 40, 0, 40}, {0, 40, 0, 0}};
  const double points[][2] = {{10, 10}, {30, 20}, {50, 30}, {15, 30}, {45, 8}};
  for (int mode : {2, 3, 4, 35, 66, 99}) {
    newDrawingDefaults(testRun().output.state);
    drawingState.kit.header.vars.pdmode = static_cast<int16_t>(mode);
    drawingState.kit.header.vars.pdsize = 2;
    ListDrawingSource source;
    std::string dxf = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n9\n$PDMODE\n70\n" + std::to_string(mode) +
                      "\n9\n$PDSIZE\n40\n2.0\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    auto number = [](double v) { return std::to_string(v); };
    for (const Line& l : frame) {
      source.entities.push_back(ItemBuilder("LINE").text(8, "0").point(10, l.x0, l.y0, 0).point(11, l.x1, l.y1, 0).take());
      dxf += "0\nLINE\n8\n0\n10\n" + number(l.x0) + "\n20\n" + number(l.y0) + "\n30\n0.0\n11\n" + number(l.x1) +
             "\n21\n" + number(l.y1) + "\n31\n0.0\n";
    }
    for (const auto& p : points) {
      source.entities.push_back(ItemBuilder("POINT").text(8, "0").point(10, p[0], p[1], 0).take());
      dxf += "0\nPOINT\n8\n0\n10\n" + number(p[0]) + "\n20\n" + number(p[1]) + "\n30\n0.0\n";
    }
    dxf += "0\nENDSEC\n0\nEOF\n";
    const std::string stem = "PDMODE" + std::to_string(mode);
    const fs::path work = fs::path(dir.path()) / stem;
    fs::create_directories(work);
    ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), (work / (stem + ".DWG")).string(), false, source).isOk());
    ASSERT_TRUE(writeAll(work / "points.dxf", dxf));
    ProgramRun run = runProgram(work, "qordump", {"--svg", stem + ".DWG", "points.svg"});
    ASSERT_EQ(run.status, 0) << run.out;
    std::string out;
    EXPECT_EQ(python("picture_compare.py", {(work / "points.dxf").string(), (work / "points.svg").string(),
                                            work.string()},
                     out),
              0)
        << "PDMODE " << mode << ": " << out;
  }
}

namespace {

// Whether an SVG's paths pass through world point (x, y) with one of their
// points, to within a fifth of a pixel.
bool svgPassesThrough(const std::string& svg, double x, double y) {
  size_t w = svg.find("width=\""), h = svg.find("height=\""), v = svg.find("data-view=\"");
  if (w == std::string::npos || h == std::string::npos || v == std::string::npos) return false;
  std::istringstream view(svg.substr(v + 11, 200));
  double minX, minY, maxX, maxY;
  view >> minX >> minY >> maxX >> maxY;
  // The longer side is exact in pixels (the other one rounded).
  const double scale = std::max(std::stod(svg.substr(w + 7)), std::stod(svg.substr(h + 8))) /
                       std::max(maxX - minX, maxY - minY);
  const double px = (x - minX) * scale, py = (maxY - y) * scale;
  for (size_t at = svg.find(" d=\""); at != std::string::npos; at = svg.find(" d=\"", at + 1)) {
    const std::string d = svg.substr(at + 4, svg.find('"', at + 4) - at - 4);
    std::vector<double> numbers;
    char command = 0;
    for (size_t i = 0; i < d.size();) {
      if (std::isalpha(static_cast<unsigned char>(d[i]))) {
        command = d[i++];
        numbers.clear();
      } else if (d[i] == ' ') {
        ++i;
      } else {
        size_t used = 0;
        numbers.push_back(std::stod(d.substr(i, 24), &used));
        i += used;
        const size_t need = command == 'A' ? 7 : command == 'h' ? 1 : 2;
        if (numbers.size() < need) continue;
        if (command != 'h' && std::fabs(numbers[need - 2] - px) < 0.2 && std::fabs(numbers[need - 1] - py) < 0.2)
          return true;
        numbers.clear();
      }
    }
  }
  return false;
}

}  // namespace

// The sample's SHAPE names shape 131 of shape file "es", which is not at
// hand: a cross. With an ES.SHX beside the drawing (or the library), the
// shape's strokes: four vectors east and one north, turned 30 degrees, at
// (6,6) in size 1.
TEST(PictureProgram, ShapeFileBesideTheDrawingOrTheLibrary) {
  QOR_NEED_SAMPLES_AT("r12/entities-2d.dwg");
  TempDir dir("qorpicshx");
  const fs::path in = fs::path(dir.path()) / "IN";
  fs::create_directories(in);
  fs::copy_file(samplesDir() + "/r12/entities-2d.dwg", in / "E2D.DWG");
  const double c = std::cos(3.14159265358979 / 6), s = 0.5;
  const double corner[2] = {6 + 4 * c, 6 + 4 * s}, end[2] = {corner[0] - s, corner[1] + c};

  ASSERT_EQ(runProgram(dir.path(), "qordump", {"--svg", "IN/E2D.DWG", "plain.svg"}).status, 0);
  EXPECT_FALSE(svgPassesThrough(readAll(fs::path(dir.path()) / "plain.svg"), corner[0], corner[1]));

  const std::string head = "AutoCAD-86 shapes 1.0\r\n\x1A";
  std::string shx = head + std::string("\x83\x00\x83\x00\x01\x00\x83\x00\x09\x00", 10) +
                    std::string("DIODE\0\x40\x14\0EOF", 12);
  ASSERT_TRUE(writeAll(in / "ES.SHX", shx));
  ASSERT_EQ(runProgram(dir.path(), "qordump", {"--svg", "IN/E2D.DWG", "drawn.svg"}).status, 0);
  const std::string drawn = readAll(fs::path(dir.path()) / "drawn.svg");
  EXPECT_TRUE(svgPassesThrough(drawn, 6, 6));
  EXPECT_TRUE(svgPassesThrough(drawn, corner[0], corner[1]));
  EXPECT_TRUE(svgPassesThrough(drawn, end[0], end[1]));

  ASSERT_EQ(runProgram(in, "qorpak", {"LIB", "E2D.DWG"}).status, 0);
  ProgramRun run = runProgram(dir.path(), "qorunpak", {"IN/LIB", "--catalog", "cat/"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(svgPassesThrough(readAll(fs::path(dir.path()) / "cat" / "E2D.svg"), corner[0], corner[1]));
}

TEST(PictureProgram, DamagedDrawingShowsWhatWasRead) {
  QOR_NEED_SAMPLES();
  TempDir dir("qorpic");
  fs::path bad = damagedCopy(dir.path());
  fs::path svg = fs::path(dir.path()) / "bad.svg";
  ProgramRun run = runProgram(dir.path(), "qordump", {"--svg", bad.string(), svg.string()});
  EXPECT_EQ(run.status, 0) << run.out;
  std::string text = readAll(svg);
  EXPECT_NE(text.find("reading stopped"), std::string::npos) << text;
  EXPECT_NE(text.find("<path"), std::string::npos) << text;

  // Not a drawing at all: refused, no file.
  std::ofstream(fs::path(dir.path()) / "NOT.DWG") << "no drawing";
  run = runProgram(dir.path(), "qordump", {"--svg", "NOT.DWG", "not.svg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "not.svg"));
}

// A library of every sample, a damaged drawing and a file that only claims to
// be one (both stored without encoding, so that they are read when the
// catalogue is made), and a text file: the page opens in Chromium with one
// loaded thumbnail per drawing and none broken.
TEST(CatalogProgram, OpensInBrowserWithOneThumbnailPerDrawing) {
  QOR_NEED_SAMPLES();
  if (!browserReady()) GTEST_SKIP() << "chromium is missing: catalogue browser check skipped";
  TempDir dir("qorcat");
  const fs::path in = fs::path(dir.path()) / "IN";
  fs::create_directories(in);
  int n = 0;
  for (const std::string& dwg : sampleFiles()) {
    char name[16];
    std::snprintf(name, sizeof name, "D%04d.DWG", ++n);
    fs::copy_file(dwg, in / name);
  }
  ASSERT_GT(n, 0);
  damagedCopy(in);
  std::ofstream(in / "FAKE.DWG") << "not a drawing";
  std::ofstream(in / "NOTES.TXT") << "notes\n";
  ASSERT_EQ(runProgram(in, "qorpak", {"LIB", "D*.DWG"}).status, 0);
  ASSERT_EQ(runProgram(in, "qorpak", {"LIB", "-a", "-es", "BAD.DWG", "FAKE.DWG"}).status, 0);
  ASSERT_EQ(runProgram(in, "qorpak", {"LIB", "-a", "NOTES.TXT"}).status, 0);

  ProgramRun run = runProgram(in, "qorunpak", {"LIB", "--catalog", "cat/"});
  ASSERT_EQ(run.status, 0) << run.out;
  const fs::path page = in / "cat" / "index.html";  // created as named, case kept
  ASSERT_TRUE(fs::exists(page)) << run.out;
  const std::string html = readAll(page);
  const int drawings = n + 2;
  EXPECT_EQ(count(html, "<figure>"), drawings);
  EXPECT_NE(html.find("NOTES.TXT"), std::string::npos);
  EXPECT_EQ(count(html, "damaged: what was read is shown"), 2) << html;
  std::string out;
  EXPECT_EQ(python("catalog_check.py", {(in / "cat").string()}, out), 0) << out;
  EXPECT_NE(out.find("loaded " + std::to_string(drawings) + " broken 0"), std::string::npos) << out;

  // The compress tool makes the same catalogue.
  run = runProgram(in, "qorpak", {"LIB", "--CATALOG", "CAT2\\"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(readAll(in / "CAT2" / "index.html"), html);
  EXPECT_EQ(readAll(in / "CAT2" / "D0001.svg"), readAll(in / "cat" / "D0001.svg"));
}

// The long option leaves the option letters and their messages alone.
TEST(CatalogProgram, CommandLines) {
  TempDir dir("qorcat");
  ProgramRun run = runProgram(dir.path(), "qorunpak", {"LIB", "--catalogue", "x/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Unrecognized parameter: --CATALOGUE"), std::string::npos) << run.out;
  run = runProgram(dir.path(), "qorunpak", {"LIB", "--catalog"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("No catalogue directory indicated."), std::string::npos) << run.out;
  run = runProgram(dir.path(), "qorpak", {"--catalog", "x/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("No QOR name indicated."), std::string::npos) << run.out;
}

// A member whose lookup fails (the tree link to it points past the end of the
// library) is listed without its size and date, with the lookup's message;
// the drawing listed after it is drawn whole.
using CatalogDamageTest = LibraryTest;
TEST_F(CatalogDamageTest, FailedLookupStaysWithItsMember) {
  QOR_NEED_SAMPLES_AT("r12/entities-2d.dwg");
  const fs::path here = fs::current_path();
  fs::copy_file(samplesDir() + "/r12/entities-2d.dwg", here / "PLAN.DWG");
  std::ofstream(here / "A.TXT") << "notes\n";
  ASSERT_EQ(runProgram(here, "qorpak", {"LIB", "PLAN.DWG"}).status, 0);
  ASSERT_EQ(runProgram(here, "qorpak", {"LIB", "-a", "A.TXT"}).status, 0);
  libSession.mode = kModeReading;
  ASSERT_TRUE(openLibraryForRun("LIB", true));
  ASSERT_NE(foundAt(recMember, "A.TXT"), 0u);
  const uint32_t link = libSession.search.linkPosition;  // the link the walk followed last
  closeLibrary();
  ASSERT_NE(link, 0u);  // A.TXT was added after the drawing: below it in the tree
  Bytes lib = readWholeFile("LIB.QOR");
  putU32(&lib[link], 1u << 30);
  writeWholeFile("LIB.QOR", lib);

  ProgramRun run = runProgram(here, "qorunpak", {"LIB", "--catalog", "cat/"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(count(run.out, "\nInvalid seek in library file."), 1) << run.out;
  const std::string html = readAll(here / "cat" / "index.html");
  EXPECT_EQ(count(html, "<figure>"), 1) << html;
  EXPECT_NE(html.find("A.TXT"), std::string::npos) << html;
  EXPECT_EQ(html.find("damaged"), std::string::npos) << html;
}

