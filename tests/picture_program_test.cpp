// Pictures through the programs: qordump --svg against an independent
// renderer of the CAD application's DXF files, damaged drawings, and the
// catalogue of a library opened in a real browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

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
