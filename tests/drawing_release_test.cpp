// Drawings rebuilt in another release than they were stored from: what a
// new drawing supplies for what the stored one does not hold.
#include "tests/archive_harness.h"

#include "access/drawing_tables.h"
#include "dwgkit/kit.h"
#include "platform/console.h"

using namespace archive_harness;

namespace {

// Header variables as qordump prints them ("NAME value").
std::map<std::string, std::string> headerOf(const Scratch& s, const std::string& path) {
  RunResult r = run(s, "qordump", {path});
  EXPECT_EQ(r.status, 0) << describe(r);
  std::map<std::string, std::string> vars;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    start = end + 1;
    size_t space = line.find(' ');
    if (space != std::string::npos && !line.empty() && std::isupper(static_cast<unsigned char>(line[0])))
      vars[line.substr(0, space)] = line.substr(space + 1);
  }
  return vars;
}

// Compresses one sample with the options and extracts it again (with -t for
// release 10); returns the extracted file's bytes.
std::string roundTrip(const Scratch& s, const std::string& sample, const std::vector<std::string>& options,
                      bool release10) {
  fs::remove(s / "LIB.QOR");
  fs::remove_all(s / "OUT");
  fs::create_directories(s / "OUT");
  writeAll(s / "IN.DWG", readAll(fs::path(samplesDir()) / sample));
  std::vector<std::string> add{"LIB"};
  add.insert(add.end(), options.begin(), options.end());
  add.push_back("IN.DWG");
  RunResult a = run(s, "qorpak", add);
  EXPECT_EQ(a.status, 0) << describe(a);
  std::vector<std::string> extract{"LIB"};
  if (release10) extract.push_back("-t");
  extract.push_back("OUT\\");
  RunResult x = run(s, "qorunpak", extract);
  EXPECT_EQ(x.status, 0) << describe(x);
  return readAll(s / "OUT" / "IN.DWG");
}

}  // namespace

// The names of the table entries that do not read as the drawing's own
// (dependency word other than -1: from an external reference).
std::vector<std::string> dependentEntries(const fs::path& path) {
  std::vector<std::string> names;
  ConsoleCapture cap;
  if (!drawingLoaded(loadDrawing(path.string()))) return {"cannot load " + path.string()};
  for (int kind : {kitLayerTable, kitStyleTable, kitLinetypeTable})
    for (const KitTableEntry& e : drawingState.kit.tables[kind])
      if (e.link != -1) names.push_back(e.name);
  closeDrawing();
  return names;
}

// A drawing of release 2.6 holds no paper space, viewport limit, UCS axes,
// world-view or shading settings, and no dependency word in its table
// entries; written as release 12 (from its prototype drawing or from stored
// variables) it gets a new drawing's values for them, not zeros (a zero
// TILEMODE would put it in paper space, a zero dependency word ties an entry
// to an external reference).
TEST(DrawingReleaseTest, OlderDrawingsGetNewDrawingValuesForWhatTheyLack) {
  QOR_NEED_SAMPLES_AT("r2.6/entities.dwg");
  const std::map<std::string, std::string> expected = {
      {"TILEMODE", "1"}, {"MAXACTVP", "16"}, {"UCSXDIR", "1 0 0"}, {"UCSYDIR", "0 1 0"},
      {"WORLDVIEW", "1"}, {"SHADEDIF", "70"}, {"ACADVER", "11"}};
  for (const char* sample : {"r2.6/entities.dwg", "r9/entities.dwg"}) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-kt"}, {"-kp"}}) {
      SCOPED_TRACE(std::string(sample) + (options.empty() ? "" : " " + options[0]));
      Scratch s;
      roundTrip(s, sample, options, false);
      std::map<std::string, std::string> header = headerOf(s, "OUT/IN.DWG");
      for (const auto& [name, value] : expected) EXPECT_EQ(header[name], value) << name;
      // What the drawing does hold comes back.
      std::map<std::string, std::string> original = headerOf(s, "IN.DWG");
      for (const char* name : {"LIMMAX", "TEXTSIZE", "VIEWCTR", "VIEWSIZE"})
        EXPECT_EQ(header[name], original[name]) << name;
      // Its layers, styles and linetypes are its own, as release 12 says it.
      EXPECT_EQ(dependentEntries(s / "OUT/IN.DWG"), std::vector<std::string>{});
    }
  }
}

// The fixed words at the start of a file (bytes 0x0C to 0x12) of a drawing
// rebuilt without a prototype drawing are those of its release.
TEST(DrawingReleaseTest, NewDrawingsCarryTheFixedHeaderWordsOfTheirRelease) {
  QOR_NEED_SAMPLES_AT("r10/entities.dwg");
  struct Case {
    const char* sample;
    std::vector<std::string> options;
    bool release10;
    int headerVars;
  } cases[] = {
      {"r10/entities.dwg", {"-kt"}, false, 158},
      {"r12/entities-2d.dwg", {"-kt"}, false, 205},
      {"r12/entities-2d.dwg", {"-k"}, true, 158},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " " + c.options[0] + (c.release10 ? " -t" : ""));
    Scratch s;
    std::string bytes = roundTrip(s, c.sample, c.options, c.release10);
    ASSERT_GE(bytes.size(), 0x14u);
    auto word = [&](size_t at) { return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8; };
    EXPECT_EQ(int(uint8_t(bytes[0x0C])), 1);
    EXPECT_EQ(word(0x0D), 3);
    EXPECT_EQ(word(0x0F), 5);
    EXPECT_EQ(word(0x11), c.headerVars);
  }
}
