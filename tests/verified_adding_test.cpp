// Verified adding: a drawing is stored encoded only when its encoding decodes
// to the drawing as read; any other .DWG (unreadable, damaged, cut short by
// the reader, or coming back different) is stored as a stream after a notice,
// the run goes on, and extraction gives the file back byte for byte.
#include "tests/archive_harness.h"

using namespace archive_harness;

namespace {

std::string sample(const std::string& rel) { return readAll(fs::path(samplesDir()) / rel); }

// The listing line that names `display`, or "".
std::string lineOf(const std::string& listing, const std::string& display) {
  size_t at = listing.find("  " + display + " ");
  if (at == std::string::npos) return "";
  size_t from = listing.rfind('\r', at);
  size_t to = listing.find('\n', at);
  return listing.substr(from == std::string::npos ? 0 : from, to - (from == std::string::npos ? 0 : from));
}

std::string typeIn(const std::string& line) {
  for (const char* type : {" stream ", " normal ", " maximum "})
    if (line.find(type) != std::string::npos) return std::string(type).substr(1, std::string(type).size() - 2);
  return "";
}

// The drawing with the size field of its n-th entity (from 1) made larger
// than the entity section: the reader stops there ("entity size damaged").
std::string withEntitySizeBroken(std::string dwg, int n) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(dwg[at + i]);
    return v;
  };
  size_t at = u32(0x14);
  for (int i = 1; i < n; ++i) at += static_cast<uint8_t>(dwg[at + 2]) | static_cast<uint8_t>(dwg[at + 3]) << 8;
  dwg[at + 2] = dwg[at + 3] = static_cast<char>(0xFF);
  return dwg;
}

// The drawing with the stored CRC of its n-th entity (from 1) changed.
std::string withEntityCrcBroken(std::string dwg, int n) {
  size_t at = 0;
  for (int i = 3; i >= 0; --i) at = at << 8 | static_cast<uint8_t>(dwg[0x14 + i]);
  for (int i = 1; i < n; ++i) at += static_cast<uint8_t>(dwg[at + 2]) | static_cast<uint8_t>(dwg[at + 3]) << 8;
  size_t size = static_cast<uint8_t>(dwg[at + 2]) | static_cast<uint8_t>(dwg[at + 3]) << 8;
  dwg[at + size - 1] = static_cast<char>(dwg[at + size - 1] ^ 0x5A);
  return dwg;
}

class VerifiedAdding : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_NEED_SAMPLES();
  }
  // Extracts every member of LIB into OUT and returns what came out.
  // `status`: 1 where nothing can be created ("No files created").
  std::map<std::string, std::string> extracted(const std::vector<std::string>& options = {}, int status = 0) {
    std::error_code ec;
    fs::remove_all(s / "OUT", ec);
    fs::create_directories(s / "OUT");
    std::vector<std::string> args{"LIB", "OUT\\", "-o"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r = run(s, "qorunpak", args);
    EXPECT_EQ(r.status, status) << describe(r);
    return treeOf(s / "OUT");
  }
  Scratch s;
};

// A drawing the reader stops in (the sixth entity's size is broken) is not
// stored cut short: every option set that encodes stores it whole as a
// stream, says so and names the drawing; it comes back byte for byte.
TEST_F(VerifiedAdding, DrawingTheReaderStopsInIsStoredWhole) {
  const std::string damaged = withEntitySizeBroken(sample("r12/entities-2d.dwg"), 6);
  writeAll(s / "BROKEN.DWG", damaged);
  for (std::vector<std::string> options : {std::vector<std::string>{}, {"-ex"}, {"-kt"}, {"-ey"}}) {
    SCOPED_TRACE(options.empty() ? "default" : options[0]);
    fs::remove(s / "LIB.QOR");
    std::vector<std::string> args{"LIB"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("BROKEN.DWG");
    RunResult r = run(s, "qorpak", args);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("Cannot retrieve entity data."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nDrawing BROKEN.DWG cannot be read whole. Stored without encoding.\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(typeIn(lineOf(r.out, "BROKEN.DWG")), "stream") << r.out;
    auto out = extracted();
    ASSERT_EQ(out.count("BROKEN.DWG"), 1u);
    EXPECT_SAME_BYTES(out["BROKEN.DWG"], damaged);
    RunResult listing = run(s, "qorunpak", {"LIB", "-v"});
    EXPECT_EQ(typeIn(lineOf(listing.out, "BROKEN.DWG")), "stream") << listing.out;
  }
}

// A drawing whose encoding decodes to something else (a difference put in by
// the test hook) is stored as a stream, with one line naming the drawing and
// the entity; the drawings around it are stored encoded as usual.
TEST_F(VerifiedAdding, DifferenceAfterEncodingFallsBackToAStream) {
  const std::string original = sample("r12/entities-2d.dwg");
  writeAll(s / "PLAN.DWG", original);
  for (int entity : {1, 7}) {
    SCOPED_TRACE(entity);
    fs::remove(s / "LIB.QOR");
    auto hook = [entity] { setenv("QOR_VERIFY_FAULT", std::to_string(entity).c_str(), 1); };
    RunResult r = run(s, "qorpak", {"LIB", "PLAN.DWG"}, "", {}, hook);
    ASSERT_EQ(r.status, 0) << describe(r);
    const std::string notice = "\nDrawing PLAN.DWG: entity " + std::to_string(entity) + " (";
    EXPECT_NE(r.out.find(notice), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("of the drawing, group 999 added differs once encoded. Stored without encoding.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(typeIn(lineOf(r.out, "PLAN.DWG")), "stream") << r.out;
    auto out = extracted();
    EXPECT_SAME_BYTES(out["PLAN.DWG"], original);
    // As a stream it gives no DXF (a notice says so), but the run goes on.
    EXPECT_EQ(extracted({"-f"}, 1).count("PLAN.DXF"), 0u);
  }
  // Without the hook the same drawing verifies and is stored encoded.
  fs::remove(s / "LIB.QOR");
  RunResult plain = run(s, "qorpak", {"LIB", "PLAN.DWG"});
  ASSERT_EQ(plain.status, 0) << describe(plain);
  EXPECT_EQ(plain.out.find("Stored without encoding"), std::string::npos) << plain.out;
  EXPECT_EQ(typeIn(lineOf(plain.out, "PLAN.DWG")), "normal") << plain.out;
}

// A difference put in by the test hooks into the header or a table entry of
// the prototype drawing read back, or into the bytes of an entity re-encoded
// through the kit, is met like one in the entities: the drawing is stored as
// a stream after one line naming what differed, and comes back byte for byte.
TEST_F(VerifiedAdding, TablesAndReencodedBytesDifferencesFallBackToAStream) {
  struct Case {
    const char* variable;
    const char* value;
    std::string drawing;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"QOR_VERIFY_FAULT_TABLES", "header", "r12/entities-2d.dwg", "\nDrawing PLAN.DWG: header variables differs"},
      {"QOR_VERIFY_FAULT_TABLES", "1", "r12/entities-2d.dwg", "\nDrawing PLAN.DWG: LAYER 0 differs"},
      {"QOR_VERIFY_FAULT_BYTES", "1", "r12/entities-2d.dwg",
       "\nDrawing PLAN.DWG: entity 1 of the drawing, bytes the reader did not understand differs"},
      {"QOR_VERIFY_FAULT_BYTES", "5", "r10/entities.dwg",
       "\nDrawing PLAN.DWG: entity 5 of the drawing, bytes the reader did not understand differs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value + " " + c.drawing);
    const std::string original = sample(c.drawing);
    writeAll(s / "PLAN.DWG", original);
    fs::remove(s / "LIB.QOR");
    RunResult r = run(s, "qorpak", {"LIB", "PLAN.DWG"}, "", {}, [&] { setenv(c.variable, c.value, 1); });
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find(c.notice + " once encoded. Stored without encoding.\n"), std::string::npos) << r.out;
    EXPECT_EQ(typeIn(lineOf(r.out, "PLAN.DWG")), "stream") << r.out;
    RunResult listing = run(s, "qorunpak", {"LIB", "-v"});
    EXPECT_EQ(typeIn(lineOf(listing.out, "PLAN.DWG")), "stream") << listing.out;
    EXPECT_SAME_BYTES(extracted()["PLAN.DWG"], original);
    expectNoTempFiles(s);
  }
}

// An entity whose stored CRC does not match its bytes would come back with
// the CRC made right: the drawing is stored as a stream and comes back as it
// was, CRC and all.
TEST_F(VerifiedAdding, EntityWithAWrongCrcIsStoredAsItWas) {
  const std::string damaged = withEntityCrcBroken(sample("r12/entities-2d.dwg"), 3);
  writeAll(s / "PLAN.DWG", damaged);
  RunResult r = run(s, "qorpak", {"LIB", "PLAN.DWG"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("\nDrawing PLAN.DWG: entity 3 of the drawing, bytes the reader did not understand differs once "
                       "encoded. Stored without encoding.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(typeIn(lineOf(r.out, "PLAN.DWG")), "stream") << r.out;
  EXPECT_SAME_BYTES(extracted()["PLAN.DWG"], damaged);
}

// Two differences put in, one by each hook: the one met first in the walk is
// the one named, whichever check finds it.
TEST_F(VerifiedAdding, FirstDifferenceMetIsTheOneNamed) {
  struct Case {
    const char* entity;
    const char* bytes;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"3", "9", "\nDrawing PLAN.DWG: entity 3 ("},
      {"9", "3", "\nDrawing PLAN.DWG: entity 3 of the drawing, bytes the reader did not understand differs"},
  };
  const std::string original = sample("r12/entities-2d.dwg");
  writeAll(s / "PLAN.DWG", original);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("entity ") + c.entity + ", bytes " + c.bytes);
    fs::remove(s / "LIB.QOR");
    RunResult r = run(s, "qorpak", {"LIB", "PLAN.DWG"}, "", {}, [&] {
      setenv("QOR_VERIFY_FAULT", c.entity, 1);
      setenv("QOR_VERIFY_FAULT_BYTES", c.bytes, 1);
    });
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find(c.notice), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("differs once encoded"), r.out.rfind("differs once encoded")) << r.out;
    EXPECT_SAME_BYTES(extracted()["PLAN.DWG"], original);
  }
}

// A tree holding .DWG files that are no drawings the kit reads (a text file,
// releases before 2.6) beside real drawings, stored with -s -p: the run does
// not stop, every file is listed (the unreadable ones as streams, after a
// notice each), the status is 0, and the unreadable files come back byte
// for byte.
TEST_F(VerifiedAdding, UnreadableDrawingsInATreeDoNotStopTheRun) {
  std::map<std::string, std::string> unreadable = {
      {"TREE/NOTES.DWG", "this is a text file, not a drawing\r\n"},
      {"TREE/OLD/R14.DWG", sample("unsupported/r1.4-entities.dwg")},
      {"TREE/OLD/R210.DWG", sample("unsupported/r2.10-block.dwg")},
  };
  for (auto& [rel, bytes] : unreadable) writeAll(s / rel, bytes);
  writeAll(s / "TREE/A.DWG", sample("r12/entities-2d.dwg"));
  writeAll(s / "TREE/OLD/Z.DWG", sample("r10/entities.dwg"));
  RunResult r = run(s, "qorpak", {"LIB", "-s", "-p", "TREE\\*.DWG"});
  ASSERT_EQ(r.status, 0) << describe(r);
  for (const char* name : {"TREE\\NOTES.DWG", "TREE\\OLD\\R14.DWG", "TREE\\OLD\\R210.DWG"}) {
    EXPECT_NE(r.out.find("\nUnrecognized .DWG format: " + std::string(name) + ". Stored without encoding.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(typeIn(lineOf(r.out, name)), "stream") << name << r.out;
  }
  EXPECT_EQ(typeIn(lineOf(r.out, "TREE\\A.DWG")), "normal") << r.out;
  EXPECT_EQ(typeIn(lineOf(r.out, "TREE\\OLD\\Z.DWG")), "normal") << r.out;
  // The closing line counts all five files.
  EXPECT_NE(r.out.substr(r.out.rfind(kTotalsDashes)).find("%                               5"), std::string::npos) << r.out;

  auto out = extracted({"-d"});
  for (auto& [rel, bytes] : unreadable) EXPECT_SAME_BYTES(out[rel], bytes) << rel;
  EXPECT_EQ(out.count("TREE/A.DWG"), 1u);
  EXPECT_EQ(out.count("TREE/OLD/Z.DWG"), 1u);
  RunResult listing = run(s, "qorunpak", {"LIB", "-v"});
  EXPECT_EQ(listing.status, 0) << describe(listing);
  EXPECT_EQ(typeIn(lineOf(listing.out, "TREE\\NOTES.DWG")), "stream") << listing.out;
  expectNoTempFiles(s);
}

// With TEMP set, the prototype drawing is written there like the other
// scratch files: the folder of the input files is never written (its date
// stays).
TEST_F(VerifiedAdding, PrototypeScratchDrawingGoesUnderTemp) {
  writeAll(s / "IN/PLAN.DWG", sample("r12/entities-2d.dwg"));
  fs::create_directories(s / "TMP");
  const std::time_t old = localStamp(2001, 7, 8, 10, 0, 0);
  setMtime(s / "IN", old);
  const std::string temp = (s / "TMP").string();
  RunResult r = run(s, "qorpak", {"LIB", "IN\\PLAN.DWG"}, "", {}, [&] { setenv("TEMP", temp.c_str(), 1); });
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(mtimeOf(s / "IN"), old);
  EXPECT_EQ(typeIn(lineOf(r.out, "PLAN.DWG")), "normal") << r.out;
  expectNoTempFiles(s);
}

}  // namespace

#include "platform/console.h"
#include "tests/large_drawings.h"
#include "tests/synthetic_drawings.h"

namespace {

struct Expected {
  long paper = 0, viewports = 0, xdata = 0;
  std::set<std::string> apps;
};

Expected lossesOf(const SyntheticDrawing& d) {
  Expected e;
  auto count = [&](const ItemList& l) {
    bool paper = false, extended = false;
    for (const Item* it = l.head()->next; it; it = it->next) {
      if (it->code == 67 && it->value.i16 == 1) paper = true;
      if (it->code == -3 || it->code >= 1000) extended = true;
      if (it->code == 1001 && it->text != "ACAD") e.apps.insert(it->text);
    }
    if (l.head()->text == "VIEWPORT") ++e.viewports;
    else if (paper) ++e.paper;
    e.xdata += extended;
  };
  for (const ItemList& l : d.entities) count(l);
  for (const auto& [name, entities] : d.blocks)
    for (const ItemList& l : entities) count(l);
  return e;
}

// Release 10 output says, one line per drawing, what it leaves out: the
// counts are those of what the writer put into the drawings.
TEST_F(VerifiedAdding, Release10OutputCountsWhatItLeavesOut) {
  fs::create_directories(s / "SYN");
  auto drawings = writeSyntheticDrawings(s.work / "SYN");
  int checked = 0;
  for (const SyntheticDrawing& d : drawings) {
    if (d.kitVersion != 4) continue;
    Expected e = lossesOf(d);
    if (e.apps.empty() && e.paper == 0) continue;
    SCOPED_TRACE(d.name);
    for (std::vector<std::string> options : {std::vector<std::string>{}, {"-kt"}}) {
      fs::remove(s / "LIB.QOR");
      std::vector<std::string> args{"LIB", "SYN\\" + d.name};
      args.insert(args.end(), options.begin(), options.end());
      RunResult add = run(s, "qorpak", args);
      ASSERT_EQ(add.status, 0) << describe(add);
      ASSERT_EQ(add.out.find("Stored without encoding"), std::string::npos) << add.out;
      std::error_code ec;
      fs::remove_all(s / "OUT", ec);
      fs::create_directories(s / "OUT");
      RunResult r10 = run(s, "qorunpak", {"LIB", "-t", "OUT\\"});
      ASSERT_EQ(r10.status, 0) << describe(r10);
      const std::string stem = d.name.substr(0, d.name.size() - 4);
      EXPECT_NE(r10.out.find(printed("\nRelease 10 output of %s.DWG leaves out %ld paper-space entities, %ld "
                                     "VIEWPORTs, extended data of %ld entities and %zu application ids.\n",
                                     stem.c_str(), e.paper, e.viewports, e.xdata, e.apps.size())),
                std::string::npos)
          << r10.out;
      RunResult r12 = run(s, "qorunpak", {"LIB", "-o", "OUT\\"});
      EXPECT_EQ(r12.out.find("Release 10 output"), std::string::npos) << r12.out;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// A drawing whose records run far past the encoder's write buffer (an entity
// section and a block of over 64 KB encoded, long polylines): it verifies
// and is stored encoded, and a difference put in past the buffer, in the
// entity section or in the block, is named by the same entity as the walk
// meets it.
TEST_F(VerifiedAdding, RecordsPastTheWriteBufferAreVerifiedWhole) {
  LargeDrawingShape shape;
  shape.entities = 1600;
  shape.polylines = 2;
  shape.vertices = 1500;
  shape.inserts = 40;
  shape.attribs = 5;
  shape.layers = 40;
  shape.blocks = 30;
  shape.nesting = 30;
  shape.bigBlock = 1700;
  {
    ConsoleCapture quiet;
    writeLargeDrawing(s.work / "LARGE.DWG", shape);
  }
  const std::string original = readAll(s.work / "LARGE.DWG");
  RunResult plain = run(s, "qorpak", {"LIB", "LARGE.DWG"});
  ASSERT_EQ(plain.status, 0) << describe(plain);
  EXPECT_EQ(plain.out.find("Stored without encoding"), std::string::npos) << plain.out;
  EXPECT_EQ(typeIn(lineOf(plain.out, "LARGE.DWG")), "normal") << plain.out;
  const std::pair<const char*, std::string> faults[] = {
      {"1500", "entity 1500 (TEXT) of the drawing"},
      {"4000", "entity 4000 (VERTEX) of the drawing"},
      {"6500", "entity 1284 (CIRCLE) of block BIG"},
  };
  for (const auto& [n, where] : faults) {
    SCOPED_TRACE(n);
    fs::remove(s / "LIB.QOR");
    RunResult r = run(s, "qorpak", {"LIB", "LARGE.DWG"}, "", {}, [n = n] { setenv("QOR_VERIFY_FAULT", n, 1); });
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("\nDrawing LARGE.DWG: " + where + ", group 999 added differs once encoded."), std::string::npos)
        << r.out;
    EXPECT_SAME_BYTES(extracted()["LARGE.DWG"], original);
  }
}

}  // namespace
