// Drawings larger than any sample: an entity section and a block past 64 KB,
// handles past 16 and 32 bits, deep block nesting, long polylines, texts and
// extended data near their limits, through both programs; and the limits of
// the DWG file itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"
#include "output/new_drawing.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tests/large_drawings.h"
#include "tests/test_support.h"
#include "base/run_settings.h"
#include "tools/run_output.h"
#include "tests/run_support.h"

namespace fs = std::filesystem;

namespace {

// A drawing's block entity section keeps its size, and the block table the
// place of each BLOCK, in 24 bits: past 16 MB the writer leaves no file
// rather than one whose header names a wrong size.
TEST(LargeDrawingLimits, BlockEntitiesPast16MBAreRefused) {
  TempDir dir("qorlarge_");
  ASSERT_FALSE(dir.path().empty());
  const std::string out = dir.path() + "/BLOCKS.DWG";
  newDrawingDefaults(testRun().output.state);
  KitWriterState w;
  ASSERT_TRUE(kitCreateDwg(w, drawingState.kit, out, 4096));
  kitSetVersion(w, 4);
  kitWriteHeader(w);
  kitBeginEntities(w);
  kitBeginTable(w, kitBlockTable);
  drawingState.kit.tableEntry = KitTableEntry{};
  drawingState.kit.tableEntry.kind = kitBlockTable;
  drawingState.kit.tableEntry.name = "HUGE";
  drawingState.kit.tableEntry.link = -1;
  kitPutTableEntry(w, kitBlockTable);
  kitEndTables(w);
  kitBeginBlockEntities(w, 0);
  // LINEs of about 16 KB of extended data each, until the section holds
  // more than 2^24 bytes.
  KitXdataItem app;
  app.group = 1001;
  KitXdataItem chunk;
  chunk.group = 1004;
  chunk.chunk.assign(255, 0x5A);
  for (int n = 0; n < 1040; ++n) {
    drawingState.kit.entity = KitEntity{};
    drawingState.kit.entity.type = n == 0 ? etBlock : etLine;
    kitPutEntityCommon(w);
    kitBeginXdata(w);
    drawingState.kit.entity.xd = app;
    kitPutXdataItem(w);
    for (int k = 0; k < 63; ++k) {
      drawingState.kit.entity.xd = chunk;
      kitPutXdataItem(w);
    }
    kitPutEntityBody(w);
    kitEndEntity(w);
  }
  EXPECT_EQ(kitFinishDwg(w), 0);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_NE(drawingState.kit.diag.error.find("16 MB"), std::string::npos) << drawingState.kit.diag.error;
  drawingState.kit.diag.error.clear();
}

// An entity keeps its length in 16 bits: one longer than that (here by its
// extended data) leaves no file rather than one that reads as garbage.
TEST(LargeDrawingLimits, EntityPast64KBIsRefused) {
  TempDir dir("qorlarge_");
  ASSERT_FALSE(dir.path().empty());
  const std::string out = dir.path() + "/LONG.DWG";
  newDrawingDefaults(testRun().output.state);
  KitWriterState w;
  ASSERT_TRUE(kitCreateDwg(w, drawingState.kit, out, 4096));
  kitSetVersion(w, 4);
  kitWriteHeader(w);
  kitBeginEntities(w);
  for (int chunks : {250, 260}) {  // 64,003 and 66,563 bytes of extended data
    drawingState.kit.entity = KitEntity{};
    drawingState.kit.entity.type = etLine;
    kitPutEntityCommon(w);
    kitBeginXdata(w);
    drawingState.kit.entity.xd = KitXdataItem{};
    drawingState.kit.entity.xd.group = 1001;
    kitPutXdataItem(w);
    drawingState.kit.entity.xd.group = 1004;
    drawingState.kit.entity.xd.chunk.assign(254, 0x33);
    for (int k = 0; k < chunks; ++k) kitPutXdataItem(w);
    kitPutEntityBody(w);
    kitEndEntity(w);
    EXPECT_EQ(drawingState.kit.diag.error.empty(), chunks == 250) << chunks;
  }
  kitBeginTable(w, kitBlockTable);
  kitEndTables(w);
  EXPECT_EQ(kitFinishDwg(w), 0);
  EXPECT_FALSE(fs::exists(out));
  drawingState.kit.diag.error.clear();
}

// A drawing holds up to 1489 layers. Stored without its tables' file (-kt),
// a layer "0" that differs from a new drawing's is a record of its own;
// extracting fills the new drawing's layer "0" with it, so the table is as
// full as the drawing's was, not one more.
TEST(LargeDrawingLimits, FullLayerTableWithItsOwnLayerZero) {
  TempDir dir("qorlarge_");
  ASSERT_FALSE(dir.path().empty());
  const fs::path root = dir.path();
  fs::create_directories(root / "OUT");
  LargeDrawingShape s;
  s.entities = 40;
  s.polylines = s.inserts = s.blocks = s.nesting = 0;
  s.layers = 1488;
  s.layerZeroColor = 3;
  {
    ConsoleCapture quiet;
    writeLargeDrawing(root / "LAYERS.DWG", s);
  }
  ProgramRun pak = runProgram(root, "qorpak", {"LIB", "-kt", "LAYERS.DWG"});
  ASSERT_EQ(pak.status, 0) << pak.out;
  ProgramRun unpak = runProgram(root, "qorunpak", {"LIB", "OUT\\"});
  ASSERT_EQ(unpak.status, 0) << unpak.out;
  EXPECT_EQ(compareLargeDrawings((root / "LAYERS.DWG").string(), (root / "OUT" / "LAYERS.DWG").string(), {}), "");
}

struct OptionCase {
  std::vector<std::string> options;
  bool release10;  // extracted with -t
  LargeCompare how;
};

class LargeDrawingRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    root_ = dir_.path();
    fs::create_directories(root_ / "IN");
    for (auto [name, version] : {std::pair<const char*, int>{"LARGE12.DWG", 4}, {"LARGE10.DWG", 3}}) {
      LargeDrawingShape s;
      s.kitVersion = version;
      s.entities = 1600;   // an entity section past 64 KB
      s.polylines = 2;
      s.vertices = 1500;
      s.inserts = 40;
      s.attribs = 5;
      s.layers = 40;
      s.styles = 12;
      s.linetypes = 12;
      s.blocks = 30;
      s.nesting = 30;
      s.bigBlock = 1700;   // one block past 65,000 bytes
      // Handles past 32 bits (release 12) and past 16 bits (release 10).
      s.firstHandle = version >= 4 ? 0xFFFFF000ull : 0xF000ull;
      s.xdataBytes = 16000;
      s.textLength = 250;
      ConsoleCapture quiet;
      writeLargeDrawing(root_ / "IN" / name, s);
      names_.push_back(name);
    }
    resetRunSettings();
  }

  // Both drawings into one library with the options and out again.
  bool roundTrip(const std::vector<std::string>& options, bool release10) {
    fs::remove(root_ / "IN" / "LIB.QOR");
    fs::remove_all(root_ / "OUT");
    fs::create_directories(root_ / "OUT");
    std::vector<std::string> args{"LIB"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), names_.begin(), names_.end());
    ProgramRun pak = runProgram(root_ / "IN", "qorpak", args);
    EXPECT_EQ(pak.status, 0) << pak.out.substr(pak.out.size() > 2000 ? pak.out.size() - 2000 : 0);
    std::vector<std::string> unpack{"LIB"};
    if (release10) unpack.push_back("-t");
    unpack.push_back("..\\OUT\\");
    ProgramRun unpak = runProgram(root_ / "IN", "qorunpak", unpack);
    EXPECT_EQ(unpak.status, 0) << unpak.out.substr(unpak.out.size() > 2000 ? unpak.out.size() - 2000 : 0);
    return pak.status == 0 && unpak.status == 0;
  }

  TempDir dir_{"qorlarge_"};
  fs::path root_;
  std::vector<std::string> names_;
};

TEST_F(LargeDrawingRoundTrip, MainOptionSets) {
  LargeCompare single, quantised;
  quantised.quantBits = 4;
  quantised.handles = true;
  const OptionCase cases[] = {
      {{}, false, single},
      {{"-ex"}, false, single},
      {{"-ex", "-q4", "-khst"}, false, quantised},
      {{"-kt"}, false, single},
      {{}, true, single},
      {{"-ex", "-q4", "-khst"}, true, quantised},
  };
  for (const OptionCase& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    if (c.release10) label += "-t";
    SCOPED_TRACE(label);
    if (!roundTrip(c.options, c.release10)) continue;
    for (const std::string& name : names_) {
      LargeCompare how = c.how;
      how.release10 = c.release10 && name == "LARGE12.DWG";
      EXPECT_EQ(compareLargeDrawings((root_ / "IN" / name).string(), (root_ / "OUT" / name).string(), how), "")
          << name;
    }
  }
}

// The independent reader sees the release 10 drawing (whose handles pass 16
// bits) come back the same. (It does not finish reading release 12 drawings
// whose handles take five bytes, which our reader reads.)
TEST_F(LargeDrawingRoundTrip, IndependentReaderSeesTheSameRelease10Drawing) {
  if (!nodeReady()) return;
  ASSERT_TRUE(roundTrip({"-ex"}, false));
  const fs::path manifest = root_ / "pairs.jsonl";
  {
    std::ofstream m(manifest);
    m << "{\"a\":\"" << (root_ / "IN" / "LARGE10.DWG").string() << "\",\"b\":\""
      << (root_ / "OUT" / "LARGE10.DWG").string()
      << "\",\"fx\":{\"quantBits\":-1,\"realHandles\":true,\"single\":true,\"r10\":true}}\n";
  }
  const std::string cmd = "timeout 120 node '" QOR_SOURCE_DIR "/tests/node/pairdiff.mjs' '" + manifest.string() +
                          "' >'" + (root_ / "node.out").string() + "' 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << readAll(root_ / "node.out");
  EXPECT_EQ(readAll(root_ / "node.out"), "== 0 0 0\n");
}

TEST_F(LargeDrawingRoundTrip, StreamStoredByteForByte) {
  ASSERT_TRUE(roundTrip({"-es"}, false));
  for (const std::string& name : names_) EXPECT_TRUE(fileBytes(root_ / "IN" / name) == fileBytes(root_ / "OUT" / name)) << name;
}

}  // namespace
