// The DWG writer: kit round trip of the sample drawings (our reader and the
// independent reader under tests/node), release-10 output, entity output of
// item lists, and the drawing writer's order of tables and viewports.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "access/drawing_tables.h"
#include "tests/run_support.h"
#include "access/entity_read.h"
#include "tests/entity_walk.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "output/entity_output.h"
#include "output/new_drawing.h"
#include "output/shapes.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "tests/test_support.h"
#include "tools/drawing_rewrite.h"
#include "base/run_settings.h"
#include "tools/run_reset.h"
#include "tools/run_output.h"

namespace fs = std::filesystem;

namespace {

// The directory is made on the first call, and its name holds the process number, so test programs
// running at the same time do not write over each other's drawings. Within one program files are
// shared by name: a test that reuses a name such as roundtrip.dwg replaces the earlier file, so
// reading must be finished first.
fs::path scratchDir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("qor_dwgwrite_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// ---- the independent reader

struct NodeResult {
  // The value -1 stands until a run has delivered its status.
  int status = -1;
  std::string output;
};

// The arguments go into a shell command line unchanged, so callers put paths in single quotes and
// leave options bare. Standard error is thrown away: output holds standard output alone, and a
// reader that cannot start shows up as empty output with a non-zero status.
NodeResult runNode(const std::string& args) {
  ProgramRun run = runCommand("node " QOR_SOURCE_DIR "/tests/node/dwgdump.mjs " + args + " 2>/dev/null");
  return {run.status, std::move(run.out)};
}

// Differences the independent reader sees between two drawings (empty: none).
std::string nodeDiff(const std::string& a, const std::string& b, const std::string& options = "") {
  NodeResult r = runNode("--compare " + options + " '" + a + "' '" + b + "'");
  // A non-zero status with some output is taken as a list of differences and returned as it is. A
  // non-zero status with no output would look like "no difference", so it gets a text of its own
  // that makes callers comparing with "" fail.
  if (r.status != 0 && r.output.empty()) return "reader failed";
  return r.output;
}

// The independent reader's dump of one drawing (one JSON line).
std::string nodeDump(const std::string& path, const std::string& options = "") {
  return runNode(options + " '" + path + "'").output;
}

// ---- our reader's view of a drawing, as text

void put(std::ostringstream& s, const char* name, const double* p, int n) {
  // The form is " name(a,b,c)", for example " 10(1,2,0)". Tests search entity texts for exactly
  // such pieces, so the blank in front, the commas and the brackets must stay as they are.
  s << ' ' << name << '(';
  for (int i = 0; i < n; ++i) s << (i ? "," : "") << p[i];
  s << ')';
}

// This text is the unit of comparison: two entities count as the same when their texts are equal,
// so a field left out here is one whose loss the round trips would not notice. The entity's file
// offset is left out, as the writer may place an entity elsewhere.
std::string entityText(const KitEntity& e) {
  std::ostringstream s;
  // Seventeen significant digits are enough to tell any two different doubles apart, so equal
  // texts mean equal values and not just close ones. Whole numbers still print short, as in "3".
  s.precision(17);
  s << e.type << (e.deleted ? "D" : "") << " L" << e.layer << " C" << e.color << " T"
    << e.linetype << " E" << e.elevation << " H" << e.thickness << " P" << e.paperSpace;
  s << " h";
  // The handle sits at the right end of its 8 bytes, so the loop starts at 8 - handleLen. Handle
  // 1A2 has length 2: bytes 6 and 7 print as " h1.a2.", and a length of 0 leaves a bare " h". The
  // stream goes back to decimal after each byte because the numbers that follow are decimal.
  for (int i = 8 - e.handleLen; i < 8; ++i) s << std::hex << int(e.handle[i]) << std::dec << '.';
  if (e.hasExtrusion) put(s, "x", e.extrusion, 3);
  // An item without text leaves two colons side by side: the integer 42 of group 1070 starts
  // "[1070::0:0:0:42", that is empty text, index 0, brace 0, real 0, then i16. The extended-data
  // test searches for this start.
  for (const KitXdataItem& x : e.xdata) {
    s << " [" << x.group << ':' << x.text << ':' << x.index << ':' << int(x.brace) << ':'
      << x.real << ':' << x.i16 << ':' << x.i32 << ':' << x.point[0] << ',' << x.point[1] << ','
      << x.point[2] << ']';
  }
  put(s, "10", e.pt10, 3);
  put(s, "11", e.pt11, 3);
  put(s, "12", e.pt12, 3);
  put(s, "13", e.pt13, 3);
  put(s, "14", e.pt14, 3);
  put(s, "15", e.pt15, 3);
  put(s, "16", e.pt16, 3);
  double r[] = {e.r40, e.r41, e.r42, e.r43, e.r44, e.r45, e.a50, e.a51, e.a52, e.a53};
  put(s, "r", r, 10);
  // The order of the integers matters to the viewport test, which looks for " i0,0,1," and so on,
  // meaning i66, i68 and then the viewport id i69.
  s << " i" << e.i66 << ',' << e.i68 << ',' << e.i69 << ',' << e.i70 << ',' << e.i71 << ','
    << e.i72 << ',' << e.i73 << ',' << e.i74 << ',' << e.i75 << " '" << e.text1 << "' '"
    << e.text2 << "' '" << e.text3 << "' b" << e.block << " s" << e.style << " d" << e.dimstyle
    << " n" << e.shapeNumber << " w" << e.hasStartWidth << e.hasEndWidth << " c" << e.hasClone;
  return s.str();
}

// A drawing reduced to values that can be compared after the file is closed and another has been
// read through the same kit. ok turns true at the very end of readContent, so a drawing that could
// not be opened is told from an empty one.
struct Content {
  int version = -1;
  std::vector<std::vector<uint8_t>> vars;  // each header variable's bytes
  // The key is the table kind. A kind gets its key with its first entry, so a missing key means
  // either that the release lacks the table or that the table is empty, and the two cases compare
  // as equal.
  std::map<int, std::vector<std::string>> tables;
  std::vector<std::string> entities;
  std::vector<std::vector<std::string>> blocks;
  bool ok = false;
};

// Reads the section the kit stands in: the model entities after the header is read, or one block's
// entities between kitSeekBlock and kitEndBlock. The result is in file order and includes deleted
// entities, which entityText marks with a D after the type.
std::vector<std::string> walk() {
  std::vector<std::string> out;
  kitRewindEntities(drawingState.kit);
  while (kitNextEntity(drawingState.kit) == 1) {
    // Extended data is read before the body, and the empty loop drains it to the last item: the
    // items gather in entity.xdata, and the body can be read only once they are behind.
    if (drawingState.kit.entity.hasXdata && kitReadXdataStart(drawingState.kit))
      while (kitNextXdataItem(drawingState.kit)) {
      }
    // After a body that cannot be read the walk stops, since there is no sure place to go on from.
    // The marker text stays in the list, so the comparison fails on it instead of quietly finding
    // a shorter list.
    if (!kitReadEntityBody(drawingState.kit)) {
      out.push_back("BAD BODY");
      break;
    }
    out.push_back(entityText(drawingState.kit.entity));
  }
  return out;
}

// Works on the one shared kit: kitInit drops what the kit held, so a caller must be done with any
// drawing it has open there. If opening or the header fails, the kit is closed and the result
// comes back with ok false and nothing in its lists.
Content readContent(const std::string& path) {
  Content c;
  kitInit(drawingState.kit);
  if (!kitOpenDwg(drawingState.kit, path) || !kitReadHeader(drawingState.kit)) {
    kitCloseDwg(drawingState.kit);
    return c;
  }
  c.version = drawingState.kit.header.kitVersion;
  for (const KitVarPlace& place : kitVarPlaces()) {
    // A negative offset means that this release does not store the variable, so it is left out and
    // a default value in memory is not taken for file content. The remaining variables are
    // compared as raw bytes.
    if (place.fileOffset[c.version] < 0) continue;
    const uint8_t* p = static_cast<const uint8_t*>(kitVarField(drawingState.kit.header.vars, place));
    c.vars.emplace_back(p, p + place.size);
  }
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    if (!kitHasTable(c.version, kind)) continue;
    for (const KitTableEntry& e : drawingState.kit.tables[kind]) {
      // The fields that depend on file position are cleared in a copy, because the kit's own block
      // table is used again further down to seek the blocks.
      KitTableEntry copy = e;
      if (kind == kitBlockTable) copy.blockAddress = 0;  // where the block lands
      if (kind == kitVxTable) copy.vxEntity = 0;         // where the viewport lands
      // The entry is encoded afresh for its own release and the bytes kept in a string, so two
      // tables compare equal exactly when they would be stored alike. Entries of drawings of
      // different releases can therefore be compared by number but not by content.
      std::vector<uint8_t> bytes = kitEncodeTableEntry(copy, kind, c.version, false);
      c.tables[kind].emplace_back(bytes.begin(), bytes.end());
    }
  }
  c.entities = walk();
  // Deleted entries and blocks that cannot be sought are passed over, so an index into blocks is
  // not a block table index. A successful kitSeekBlock is paired with kitEndBlock before the next
  // block is sought.
  for (size_t k = 0; k < drawingState.kit.tables[kitBlockTable].size(); ++k) {
    if (drawingState.kit.tables[kitBlockTable][k].deleted || !kitSeekBlock(drawingState.kit, static_cast<int>(k))) continue;
    c.blocks.push_back(walk());
    kitEndBlock(drawingState.kit);
  }
  c.ok = true;
  kitCloseDwg(drawingState.kit);
  return c;
}

// The first differing element is reported before any difference in length. Lists of 4 and 5
// elements that agree in the first four give "count 4 != 5"; an empty result means the lists are
// equal.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return "#" + std::to_string(i) + "\n  " + a[i] + "\n  " + b[i];
  if (a.size() != b.size())
    return "count " + std::to_string(a.size()) + " != " + std::to_string(b.size());
  return "";
}

// An ASSERT here leaves this function but not the calling test, which goes on to its own checks.
// The ASSERT on the number of blocks protects the loop after it, which indexes both lists with one
// counter. The release numbers themselves are not compared.
void expectSameContent(const Content& a, const Content& b, const std::string& what) {
  ASSERT_TRUE(a.ok && b.ok) << what;
  EXPECT_EQ(a.vars, b.vars) << what << ": header variables";
  EXPECT_EQ(a.tables, b.tables) << what << ": tables";
  EXPECT_EQ(firstDifference(a.entities, b.entities), "") << what << ": entities";
  ASSERT_EQ(a.blocks.size(), b.blocks.size()) << what;
  for (size_t k = 0; k < a.blocks.size(); ++k)
    EXPECT_EQ(firstDifference(a.blocks[k], b.blocks[k]), "") << what << ": block " << k;
}

bool hasExtras(const std::string& path) {
  // The three bytes at 0x28 form a little-endian number, so 10 02 00 reads as 0x210, and any
  // non-zero value counts as extras. The size is tested first, which keeps the access inside the
  // file bytes and makes a very short or unreadable file count as one without extras.
  std::vector<uint8_t> d = fileBytes(path);
  return d.size() > 0x2C && (d[0x28] | d[0x29] << 8 | d[0x2A] << 16) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kit round trip

// Samples that do not come back byte for byte, and why: a POLYLINE stored in
// the extras section is written back in the entity section (JUMP1 and the
// release-10 sample).
const char* const knownByteDifferences[] = {"JUMP1.DWG", "entities.dwg"};

// Each sample is rewritten in its own release and judged three times: by content through
// readContent, by file bytes, and by the independent reader when node is ready. The content check
// has no exceptions; the other two are relaxed for particular files.
TEST(KitRoundTrip, EverySampleReadsBackTheSameInBothReaders) {
  QOR_NEED_SAMPLES();
  std::vector<std::string> files = sampleFiles("r12");
  for (const std::string& f : sampleFiles("r10")) files.push_back(f);
  // Without a lower limit an empty sample directory would give a loop that runs zero times and a
  // test that passes.
  ASSERT_GE(files.size(), 10u) << "samples not found under " << samplesDir();
  bool node = nodeReady();
  int identical = 0;
  for (const std::string& in : files) {
    // The release comes from the directory in the path, and the flag makes the rewriter write
    // release 10. A release-10 sample rewritten without it would be converted, and neither bytes
    // nor linetype numbers could match.
    bool r10 = in.find("/r10/") != std::string::npos;
    std::string out = scratchDir() / "roundtrip.dwg";
    ConsoleCapture capture;
    ASSERT_EQ(rewriteDrawing(in, out, r10), 0) << in << capture.out;
    expectSameContent(readContent(in), readContent(out), in);
    bool same = fileBytes(in) == fileBytes(out);
    identical += same;
    std::string name = fs::path(in).filename();
    // The list waives the byte comparison alone and goes by the file name without its directory. A
    // listed file that does come back identical is no failure, and it adds to the printed count.
    bool known = std::find(std::begin(knownByteDifferences), std::end(knownByteDifferences), name) !=
                 std::end(knownByteDifferences);
    if (!known) {
      EXPECT_TRUE(same) << in << " does not come back byte for byte";
    }
    if (node) {
      if (hasExtras(in)) {
        // The independent reader loses the vertices of a POLYLINE stored in
        // the extras section; the copy must load, with the same tables.
        EXPECT_EQ(nodeDiff(out, out), "") << in;
      } else {
        EXPECT_EQ(nodeDiff(in, out), "") << in;
      }
    }
  }
  std::printf("kit round trip: %d of %zu samples byte for byte identical\n", identical,
              files.size());
}

// Release-10 output of release-12 drawings holds only what release 10 has:
// no paper space, no extended data, no application, dimension-style or VX
// tables, linetypes in release-10 numbering.
// An angular dimension's arc point (16) written as release 10: both readers
// load the drawing, and ours reads every point back.
TEST(KitRoundTrip, Release10AngularDimension) {
  bool node = nodeReady();
  QOR_NEED_SAMPLES_AT("r2.6/dim.dwg");
  std::string in = samplesDir() + "/r2.6/dim.dwg";
  std::string out = scratchDir() / "dim10.dwg";
  ConsoleCapture capture;
  ASSERT_EQ(rewriteDrawing(in, out, true), 0);
  // Collects the five points 10, 13, 14, 15 and 16 of the DIMENSIONs in file order. The opening is
  // checked with EXPECT because ASSERT can be used only in functions returning void, and this
  // lambda returns a list.
  auto dimensions = [](const std::string& path) {
    std::vector<std::string> points;
    kitInit(drawingState.kit);
    EXPECT_TRUE(kitOpenDwg(drawingState.kit, path) && kitReadHeader(drawingState.kit)) << path;
    kitRewindEntities(drawingState.kit);
    while (kitNextEntity(drawingState.kit) == 1) {
      if (!kitReadEntityBody(drawingState.kit)) break;
      if (drawingState.kit.entity.type != etDimension) continue;
      std::ostringstream s;
      for (const double* p : {drawingState.kit.entity.pt10, drawingState.kit.entity.pt13, drawingState.kit.entity.pt14, drawingState.kit.entity.pt15, drawingState.kit.entity.pt16})
        s << p[0] << ',' << p[1] << ',' << p[2] << ' ';
      points.push_back(s.str());
    }
    kitCloseDwg(drawingState.kit);
    return points;
  };
  std::vector<std::string> a = dimensions(in), b = dimensions(out);
  // The fixed number makes the next comparison mean something: two empty lists would be equal as
  // well.
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a, b);
  if (node) {
    NodeResult r = runNode("'" + out + "'");
    EXPECT_NE(r.output.find("\"error\":0"), std::string::npos) << r.output.substr(0, 200);
  }
}

// The input is read twice. readContent gives versions and table sizes, then a second pass builds
// the texts the output should have, by applying to each input entity the losses that release 10
// brings.
TEST(KitRoundTrip, Release10OutputOfRelease12Drawings) {
  QOR_NEED_SAMPLES();
  bool node = nodeReady();
  std::vector<std::string> files = sampleFiles("r12");
  ASSERT_FALSE(files.empty());
  for (const std::string& in : files) {
    std::string out = scratchDir() / "r10.dwg";
    ConsoleCapture capture;
    ASSERT_EQ(rewriteDrawing(in, out, true), 0) << in;
    Content a = readContent(in);
    Content b = readContent(out);
    ASSERT_TRUE(b.ok) << in;
    // Kit version 3 stands for release 10 and 4 for release 12 throughout these tests.
    EXPECT_EQ(b.version, 3) << in;
    EXPECT_EQ(fs::path(out).string().size() > 0, true);
    for (int kind : {kitAppidTable, kitDimstyleTable, kitVxTable}) EXPECT_EQ(b.tables.count(kind), 0u);
    // Table sizes alone are compared, because readContent encodes the entries of the two drawings
    // for different releases. Indexing with a kind that has no key adds an empty list, which
    // counts as size 0.
    for (int kind = 0; kind <= kitVportTable; ++kind)
      EXPECT_EQ(a.tables[kind].size(), b.tables[kind].size()) << in << " table " << kind;
    // Every model-space entity comes back with the same geometry.
    kitInit(drawingState.kit);
    ASSERT_TRUE(kitOpenDwg(drawingState.kit, in) && kitReadHeader(drawingState.kit));
    std::vector<std::string> expected;
    bool paperSpace = false;
    kitRewindEntities(drawingState.kit);
    while (kitNextEntity(drawingState.kit) == 1) {
      if (drawingState.kit.entity.hasXdata && kitReadXdataStart(drawingState.kit))
        while (kitNextXdataItem(drawingState.kit)) {
        }
      kitReadEntityBody(drawingState.kit);
      // The writer's own rule decides what is missing from the output, asked once the entity has
      // been read whole. The flag is set by any dropped entity and later skips the comparison with
      // the independent reader, which would see that entity in the input alone.
      if (kitWriterDropsEntity(drawingState.kit.entity, 3)) {
        paperSpace = true;
        continue;
      }
      // A copy takes the changes: extended data is emptied and the dimension style set to -1,
      // since release 10 has neither.
      KitEntity e = drawingState.kit.entity;
      e.xdata.clear();
      e.dimstyle = -1;
      // BYLAYER goes from 32767 to 256 and BYBLOCK from 32766 to 255. The two tests cannot act on
      // the same entity one after the other, because 256 is not release 12's BYBLOCK number. Other
      // values are table indices and stay.
      if (e.linetype == kitLinetypeByLayer(4)) e.linetype = kitLinetypeByLayer(3);
      if (e.linetype == kitLinetypeByBlock(4)) e.linetype = kitLinetypeByBlock(3);
      expected.push_back(entityText(e));
    }
    kitCloseDwg(drawingState.kit);
    EXPECT_EQ(firstDifference(expected, b.entities), "") << in;
    if (node) {
      NodeResult r = runNode("'" + out + "'");
      EXPECT_NE(r.output.find("\"error\":0"), std::string::npos) << in << r.output.substr(0, 200);
      // The independent reader sees the same model space, tables and blocks
      // (for drawings without paper space or extras); the one field release
      // 10 lacks is a text's vertical alignment.
      if (paperSpace || hasExtras(in)) continue;
      // Lines about vertical alignment are dropped and what remains must be empty. If the reader
      // fails, nodeDiff gives the text "reader failed", which survives the filter, so a failure is
      // not mistaken for agreement.
      std::istringstream diff(nodeDiff(in, out, "--no-header --no-handles --r10-view"));
      std::string line, rest;
      while (std::getline(diff, line))
        if (line.find("/valign:") == std::string::npos) rest += line + "\n";
      EXPECT_EQ(rest, "") << in;
    }
  }
}

// ---------------------------------------------------------------------------
// Entity output

namespace {

// Sets up a small release-12 drawing in the shared kit and an output file whose header is already
// written. A test then calls writeEntity and looks at drawingState.kit.entity, where the values as
// written are left. finish() adds the tables and closes the file, after which path can be read
// back.
struct WriterFixture : ::testing::Test {
  std::string path = scratchDir() / "entities.dwg";
  void SetUp() override {
    resetRun(testRun());
    drawingState.kit.header = KitHeader{};
    drawingState.kit.header.kitVersion = 4;
    drawingState.kit.header.versionText = "AC1009";
    drawingState.kit.tables.clear();
    // The order gives the indices that tests expect: layer "0" is 0 and WALLS is 1. The linetypes
    // below work the same way, with CONTINUOUS at 0 and DASHED at 1.
    for (const char* name : {"0", "WALLS"}) {
      KitTableEntry e;
      e.kind = kitLayerTable;
      e.name = name;
      e.color = 7;
      e.link = -1;
      drawingState.kit.tables[kitLayerTable].push_back(e);
    }
    KitTableEntry lt;
    lt.kind = kitLinetypeTable;
    lt.name = "CONTINUOUS";
    lt.link = -1;
    drawingState.kit.tables[kitLinetypeTable].push_back(lt);
    // The same entry is stored a second time under another name; push_back has already copied the
    // first, so the change does not reach it.
    lt.name = "DASHED";
    drawingState.kit.tables[kitLinetypeTable].push_back(lt);
    KitTableEntry st;
    st.kind = kitStyleTable;
    st.name = "STANDARD";
    st.fontFile = "TXT";
    st.widthFactor = 1;
    st.link = -1;
    drawingState.kit.tables[kitStyleTable].push_back(st);
    KitTableEntry app;
    app.kind = kitAppidTable;
    app.name = "ACAD";
    app.flags = 64;
    app.link = -1;
    drawingState.kit.tables[kitAppidTable].push_back(app);
    // Remembered name lookups would carry over indices from the tables of an earlier test, so the
    // caches and the output state are reset once the tables stand and before anything is written.
    clearLookupCaches(testRun().output.state);
    testRun().output.state = OutputState{};
    ASSERT_TRUE(kitCreateDwg(testRun().output.state.dwg, drawingState.kit, path, 4096));
    // The release is set before the header is written because the header's length and layout
    // depend on it.
    kitSetVersion(testRun().output.state.dwg, 4);
    kitWriteHeader(testRun().output.state.dwg);
  }
  // Writes the tables after the entities and closes the file. The block table is begun and left
  // empty, so whatever a test put into the kit's block table is not written. Without this step the
  // file is incomplete and cannot be read back.
  void finish() {
    kitBeginTable(testRun().output.state.dwg, kitBlockTable);
    for (int kind = kitLayerTable; kind < kitTableKinds; ++kind) {
      kitBeginTable(testRun().output.state.dwg, kind);
      for (const KitTableEntry& e : drawingState.kit.tables[kind]) {
        // kitPutTableEntry is given just the writer and the kind; the entry itself is taken from
        // the kit's tableEntry, so it must be placed there first.
        drawingState.kit.tableEntry = e;
        kitPutTableEntry(testRun().output.state.dwg, kind);
      }
    }
    kitEndTables(testRun().output.state.dwg);
    ASSERT_TRUE(kitFinishDwg(testRun().output.state.dwg));
  }
};

// Builds an entity's item list from group codes and texts, in the order given. Numbers and points
// are added afterwards with the helpers below. A pair such as {-3, ""} carries no text of its own:
// it marks the place where the extended data begins.
ItemList list(std::initializer_list<std::pair<int, std::string>> texts) {
  ItemList l;
  for (const auto& [code, text] : texts) l.append(newItem(code))->text = text;
  return l;
}
// These helpers fill one member of the value each, and nothing checks that it suits the group
// code. The caller has to pick the helper by the code's type: reals for 40 or 50, 16-bit integers
// for 62 or 70.
void addReal(ItemList& l, int code, double v) { l.append(newItem(code))->value.real = v; }
void addShort(ItemList& l, int code, int v) { l.append(newItem(code))->value.i16 = static_cast<int16_t>(v); }
// One item holds the whole point under its first group code, so no separate items for codes 20 and
// 30 are needed.
void addPoint(ItemList& l, int code, double x, double y, double z) {
  Item* it = l.append(newItem(code));
  it->value.point[0] = x;
  it->value.point[1] = y;
  it->value.point[2] = z;
}

}  // namespace

// handleFromText returns the number of bytes used and fills the 8 bytes from the right. The three
// digits of "1A2" need 2 bytes, 01 and A2, with zeros before them; sixteen digits fill all 8.
TEST(EntityOutput, HandleTextAndFullTurn) {
  uint8_t b[8];
  EXPECT_EQ(handleFromText("1A2", b), 2);
  const uint8_t want[8] = {0, 0, 0, 0, 0, 0, 0x01, 0xA2};
  EXPECT_EQ(std::memcmp(b, want, 8), 0);
  EXPECT_EQ(handleFromText("FFFFFFFFFFFFFFFF", b), 8);
  EXPECT_EQ(b[0], 0xFF);
  // Full turns that went through a single are repaired; doubles, such as 2 pi
  // less one unit in the last place under -r8, stay exact.
  const double fullTurn = 6.283185307179586;
  // The cases separate two conditions. 6.283181 is about 0.0000043 short of a full turn and is
  // repaired when it comes from a single, but stays as a double. 6.2831 as a single is about
  // 0.000085 short and stays too, so both the nearness and the single precision count.
  struct Case {
    double in, want;
  } cases[] = {{static_cast<float>(6.283181), fullTurn},
               {static_cast<float>(fullTurn), fullTurn},
               {std::nextafter(fullTurn, 0.0), std::nextafter(fullTurn, 0.0)},
               {6.283181, 6.283181},
               {static_cast<float>(6.2831), static_cast<float>(6.2831)}};
  for (const Case& c : cases) EXPECT_EQ(snapFullTurn(c.in), c.want) << c.in;
}

// The BYLAYER and BYBLOCK linetype indices an entity carries belong to the
// release it was read from, named to the encoder: a release-10 BYLAYER (256)
// becomes release 12's 0x7FFF, while 256 read from release 12 (or built) is
// an ordinary index and stays, whatever was written before.
TEST(EntityEncoding, LinetypeIndicesOfTheSourceRelease) {
  // In the calls below the third argument is the release written and the fourth the release the
  // entity was read from, with -1 where none is named. The rest of the entity is constant, so a
  // difference in the bytes can come only from the linetype.
  auto line = [](int16_t linetype) {
    KitEntity e;
    e.type = etLine;
    e.pt11[0] = 1;
    e.linetype = linetype;
    return e;
  };
  const std::vector<uint8_t> byLayer12 = kitEncodeEntity(line(0x7FFF), {}, 4, -1, false, 0);
  const std::vector<uint8_t> index256 = kitEncodeEntity(line(256), {}, 4, -1, false, 0);
  // If both encodings were the same, the comparisons that follow would hold whatever the encoder
  // did with the index.
  ASSERT_NE(byLayer12, index256);
  EXPECT_EQ(kitEncodeEntity(line(256), {}, 4, 3, false, 0), byLayer12);
  EXPECT_EQ(kitEncodeEntity(line(255), {}, 4, 3, false, 0), kitEncodeEntity(line(0x7FFE), {}, 4, -1, false, 0));
  EXPECT_EQ(kitEncodeEntity(line(256), {}, 4, 4, false, 0), index256);
  // The reverse direction: release 12's BYLAYER written as release 10 gives the bytes of index
  // 256.
  EXPECT_EQ(kitEncodeEntity(line(0x7FFF), {}, 3, 4, false, 0), kitEncodeEntity(line(256), {}, 3, -1, false, 0));
}

TEST_F(WriterFixture, CommonPartRules) {
  // Elevation from point 10 (but 3DFACE keeps group 38); colours.
  struct Case {
    // The lists carry 5 in group 38 and 3 as the z of point 10. LINE and POINT must end with
    // elevation 3, 3DFACE with 5. For colours, 256 (BYLAYER) is held as 0 and 0 (BYBLOCK) as -1,
    // while an ordinary number such as 7 stays.
    const char* type;
    int color;
    double wantElevation;
    int wantColor;
  } cases[] = {{"LINE", 256, 3, 0}, {"3DFACE", 0, 5, -1}, {"POINT", 7, 3, 7}};
  for (const Case& c : cases) {
    ItemList l = list({{0, c.type}});
    addReal(l, 38, 5);
    addShort(l, 62, c.color);
    addPoint(l, 10, 1, 2, 3);
    EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), l).isOk());
    EXPECT_EQ(drawingState.kit.entity.elevation, c.wantElevation) << c.type;
    EXPECT_EQ(drawingState.kit.entity.color, c.wantColor) << c.type;
  }
  // Linetypes: BYLAYER numbering per release, names by table index.
  ItemList l = list({{0, "LINE"}, {6, "BYLAYER"}, {8, "WALLS"}});
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), l).isOk());
  EXPECT_EQ(drawingState.kit.entity.linetype, 32767);
  EXPECT_EQ(drawingState.kit.entity.layer, 1);
  // The numbers for BYLAYER and BYBLOCK follow the output state's versionCode and not the kit's
  // header, which still says release 12 here. The code is set back to 12 before the lookups that
  // depend on it.
  testRun().output.state.versionCode = 10;
  EXPECT_EQ(lookupLinetype(testRun().output.state, "BYLAYER"), 256);
  EXPECT_EQ(lookupLinetype(testRun().output.state, "BYBLOCK"), 255);
  testRun().output.state.versionCode = 12;
  EXPECT_EQ(lookupLinetype(testRun().output.state, "BYBLOCK"), 32766);
  EXPECT_EQ(lookupLinetype(testRun().output.state, "DASHED"), 1);
  // Names are compared with their case: "dashed" is not DASHED, and a name not found gives index
  // 0, the first linetype, and no error.
  EXPECT_EQ(lookupLinetype(testRun().output.state, "dashed"), 0);
  drawingState.kit.tables[kitLinetypeTable][1].deleted = true;
  // The caches are cleared because an index remembered from the lookups above could be returned
  // without looking at the table, and the deleted mark would go unseen.
  clearLookupCaches(testRun().output.state);
  EXPECT_EQ(lookupLinetype(testRun().output.state, "DASHED"), 0);
  // Blocks of a drawing read: anonymous ones by name and entry index.
  for (const char* name : {"*D", "DOOR", "*D"}) {
    KitTableEntry b;
    b.kind = kitBlockTable;
    b.name = name;
    drawingState.kit.tables[kitBlockTable].push_back(b);
  }
  EXPECT_EQ(lookupBlock(testRun().output.state, "*D2"), 2);
  EXPECT_EQ(lookupBlock(testRun().output.state, "DOOR"), 1);
  EXPECT_EQ(lookupBlock(testRun().output.state, "WINDOW"), -1);
  drawingState.kit.tables[kitBlockTable].clear();
  finish();
}

// The entities are written in a meaningful order: what a POLYLINE or an INSERT sets is remembered
// and given to the entities that follow it, so moving a block of this test changes what the later
// ones expect.
TEST_F(WriterFixture, TypeRulesAndRememberedPolylineValues) {
  ItemList insert = list({{0, "INSERT"}, {2, "NOSUCH"}});
  // An INSERT of an unknown block is still written, with block -1. Scales and row and column
  // counts that the list leaves out become 1.
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), insert).isOk());
  EXPECT_EQ(drawingState.kit.entity.r41, 1.0);
  EXPECT_EQ(drawingState.kit.entity.r42, 1.0);
  EXPECT_EQ(drawingState.kit.entity.r43, 1.0);
  EXPECT_EQ(drawingState.kit.entity.i70, 1);
  EXPECT_EQ(drawingState.kit.entity.i71, 1);
  EXPECT_EQ(drawingState.kit.entity.block, -1);

  ItemList pline = list({{0, "POLYLINE"}, {8, "WALLS"}});
  addShort(pline, 62, 3);
  addPoint(pline, 10, 0, 0, 2.5);
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), pline).isOk());
  EXPECT_EQ(drawingState.kit.entity.elevation, 2.5);
  // The polyline above names no width. Under it a vertex width of 1e-7 counts as none, while -2e-6
  // is stored, so it is the size that decides and not the sign. The vertices name neither layer
  // nor colour and must show the polyline's, 1 and 3.
  struct Case {
    double width;
    bool present;
  } widths[] = {{1e-7, false}, {-2e-6, true}};
  for (const Case& c : widths) {
    ItemList v = list({{0, "VERTEX"}});
    addPoint(v, 10, 1, 1, 2.5);
    addReal(v, 40, c.width);
    EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), v).isOk());
    EXPECT_EQ(drawingState.kit.entity.hasStartWidth, c.present) << c.width;
    EXPECT_EQ(drawingState.kit.entity.layer, 1);
    EXPECT_EQ(drawingState.kit.entity.color, 3);
  }
  ItemList seqend = list({{0, "SEQEND"}});
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), seqend).isOk());
  EXPECT_EQ(drawingState.kit.entity.layer, 1);
  // The SEQEND after an INSERT's attributes takes the INSERT's values.
  ItemList withAttributes = list({{0, "INSERT"}, {8, "0"}, {6, "DASHED"}});
  addShort(withAttributes, 66, 1);
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), withAttributes).isOk());
  ItemList attrib = list({{0, "ATTRIB"}, {8, "WALLS"}});
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), attrib).isOk());
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), seqend).isOk());
  EXPECT_EQ(drawingState.kit.entity.layer, 0);
  EXPECT_EQ(drawingState.kit.entity.linetype, 1);
  EXPECT_EQ(drawingState.kit.entity.color, 0);

  // Viewports 1, 7, 3 in that order get ids 1, 2, 3.
  int ids[] = {1, 7, 3};
  // The ids are given in the order of writing, whatever group 69 says: 7 becomes 2 and 3 becomes
  // 3.
  for (int i = 0; i < 3; ++i) {
    ItemList vp = list({{0, "VIEWPORT"}});
    addShort(vp, 69, ids[i]);
    EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), vp).isOk());
    EXPECT_EQ(drawingState.kit.entity.i69, i + 1);
  }
  ItemList arc = list({{0, "ARC"}});
  addReal(arc, 51, static_cast<float>(6.283181));  // as a 4-byte real brings it
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), arc).isOk());
  EXPECT_EQ(drawingState.kit.entity.a51, 6.283185307179586);
  // DIMENSIONs above the ground: all points at the elevation, or not.
  for (double z13 : {2.0, 5.0}) {
    ItemList dim = list({{0, "DIMENSION"}});
    addPoint(dim, 10, 8, 8, 2);
    addPoint(dim, 11, 7, 9, 0);
    addPoint(dim, 13, 6, 8, z13);
    addPoint(dim, 14, 7, 7, 2);
    EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), dim).isOk());
  }
  finish();
  ConsoleCapture capture;
  Content c = readContent(path);
  // Needed before the subtraction in the loop: size() is unsigned, and 0 - 2 would wrap round to a
  // huge index.
  ASSERT_GE(c.entities.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::string& d = c.entities[c.entities.size() - 2 + i];
    EXPECT_NE(d.find(" 10(8,8,2)"), std::string::npos) << d;
    EXPECT_NE(d.find(i ? " 13(6,8,5)" : " 13(6,8,2)"), std::string::npos) << d;
    EXPECT_NE(d.find(" 14(7,7,2)"), std::string::npos) << d;
  }
}

// A vertex's own width comes back as it was, also where it is zero under a
// polyline whose default width is not.
TEST_F(WriterFixture, VertexWidthsAgainstThePolylineDefault) {
  // The defaults 0.5 and 0.25 are chosen so that zero differs from them. A zero width on a vertex
  // must then be stored, because leaving it out would make the vertex read back with 0.5.
  ItemList pl = list({{0, "POLYLINE"}});
  addShort(pl, 66, 1);
  addReal(pl, 40, 0.5);
  addReal(pl, 41, 0.25);
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), pl).isOk());
  // In the second case the end width equals the default and the start width is tiny but not the
  // default; both must read back exactly. The last case gives no widths and takes the polyline's.
  struct Case {
    bool own;
    double start, end;    // the vertex's own widths (own) ...
    double wantStart, wantEnd;  // ... and what reads back
  } cases[] = {{true, 0.0, 0.0, 0.0, 0.0},
               {true, 1e-7, 0.25, 1e-7, 0.25},
               {true, 2.0, 3.0, 2.0, 3.0},
               {false, 0, 0, 0.5, 0.25}};
  for (const Case& c : cases) {
    ItemList v = list({{0, "VERTEX"}});
    addPoint(v, 10, 1, 2, 0);
    if (c.own) addReal(v, 40, c.start), addReal(v, 41, c.end);
    EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), v).isOk());
  }
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), list({{0, "SEQEND"}})).isOk());
  finish();
  ConsoleCapture capture;
  // From here the file is read through the library's entity access and no longer through the kit,
  // so the widths seen are those a caller of getEntity gets.
  ASSERT_TRUE(drawingLoaded(loadDrawing(path)));
  EntityName name;
  ASSERT_EQ(nextEntity(nullptr, &name), resNormal);
  // The polyline's own list is not examined. The temporary ItemList takes it over and frees it at
  // the end of the statement.
  ItemList(getEntity(&name, nullptr));
  for (const Case& c : cases) {
    EntityName next;
    ASSERT_EQ(nextEntity(&name, &next), resNormal);
    name = next;
    // start and end point into this list, so it has to live until the comparisons are done.
    ItemList v(getEntity(&name, nullptr));
    const Item* start = findItem(v.head(), 40);
    const Item* end = findItem(v.head(), 41);
    ASSERT_TRUE(start && end);
    EXPECT_EQ(start->value.real, c.wantStart) << c.start;
    EXPECT_EQ(end->value.real, c.wantEnd) << c.end;
  }
  closeDrawing();
}

TEST_F(WriterFixture, ExtendedDataItemsInOrder) {
  // The order of the items matters: -3 opens the extended data, 1001 names the application, and
  // the values after it belong to that application. ACAD is the fixture's first application entry,
  // hence index 0.
  ItemList l = list({{0, "LINE"}, {-3, ""}, {1001, "ACAD"}, {1000, "NOTE"}});
  addShort(l, 1070, 42);
  EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), l).isOk());
  ASSERT_EQ(drawingState.kit.entity.hasXdata, true);
  finish();
  // The stored extended data: application 0, text "NOTE", integer 42.
  std::vector<uint8_t> d = fileBytes(path);
  const uint8_t want[] = {1, 0, 0, 0, 4, 'N', 'O', 'T', 'E', 70, 42, 0};
  // The bytes are searched for in the whole file, so the test holds wherever the entity lands.
  // readContent then checks the same data through the reader.
  auto it = std::search(d.begin(), d.end(), std::begin(want), std::end(want));
  EXPECT_NE(it, d.end());
  ConsoleCapture capture;
  Content c = readContent(path);
  ASSERT_EQ(c.entities.size(), 1u);
  EXPECT_NE(c.entities[0].find("[1000:NOTE"), std::string::npos) << c.entities[0];
  EXPECT_NE(c.entities[0].find("[1070::0:0:0:42"), std::string::npos) << c.entities[0];
}

// SHAPE names: "FONT*NUMBER" gives the style by its font file and the number,
// reading no shape file (the GDT.SHX of the working directory is no shape
// file: reading it would print a message); a shape's own name is searched in
// the shape files, and one not found is still written, with the message.
TEST_F(WriterFixture, ShapeNamesGiveStyleAndNumber) {
  for (const char* font : {"GDT", "ES"}) {
    // Copies the STANDARD entry and changes it to one without a name and with flag 0x01, which
    // marks a shape file. The index in the style table is what the cases below expect.
    KitTableEntry st = drawingState.kit.tables[kitStyleTable][0];
    st.name = "";
    st.fontFile = font;
    st.flags = 0x01;
    drawingState.kit.tables[kitStyleTable].push_back(st);  // GDT at index 1, ES at 2
  }
  fs::path cwd = fs::current_path();
  fs::path dir = scratchDir() / "shapes";
  fs::create_directories(dir);
  std::ofstream(dir / "GDT.SHX") << "no shape file";
  // The working directory belongs to the whole process, so it must be set back after the loop.
  // Inside the loop failures are reported with EXPECT, which does not leave the test, so the way
  // back is still taken.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // The warning about missing files is given once and then held back by this flag. It is cleared
  // so that the DIODE case prints the full message whatever ran before, and cleared again
  // afterwards for later tests.
  testRun().output.state.shapeWarningGiven = false;
  // "FONT*NUMBER" is split at the star: "ES*131" gives style 2 and number 131. A font that no
  // shape style has gives style 0 and keeps the number. DIODE has no star and so is searched for,
  // which produces the message, and it is still written with 1 and 1.
  struct Case {
    const char* name;
    int style, number;
    const char* message;
  } cases[] = {
      {"GDT*12", 1, 12, ""},
      {"ES*131", 2, 131, ""},
      {"TXT*3", 0, 3, ""},      // a text style's font is no shape file
      {"NOFONT*7", 0, 7, ""},
      {"DIODE", 1, 1,
       "\nWarning: SHX file ES not available.\rCannot read SHAPE file GDT.\n"
       "\rCould not locate shape DIODE.\n"},
  };
  for (const Case& c : cases) {
    ItemList l = list({{0, "SHAPE"}, {2, c.name}});
    addPoint(l, 10, 1, 2, 0);
    // A new capture for each case, so that the printed text is compared without what the earlier
    // cases printed.
    ConsoleCapture capture;
    EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), l).isOk()) << c.name;
    EXPECT_EQ(drawingState.kit.entity.style, c.style) << c.name;
    EXPECT_EQ(drawingState.kit.entity.shapeNumber, c.number) << c.name;
    EXPECT_EQ(capture.out, c.message) << c.name;
  }
  testRun().output.state.shapeWarningGiven = false;
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  finish();
  ConsoleCapture capture;
  Content content = readContent(path);
  ASSERT_EQ(content.entities.size(), std::size(cases));  // the unlocated shape too
}

TEST_F(WriterFixture, UnknownEntityEndsTheRun) {
  ItemList l = list({{0, "SPLINE"}});
  ConsoleCapture capture;
  // The refusal comes back as a status with exit code and message, and nothing is printed here;
  // ending the run and showing the text are left to the caller.
  Status refused = writeEntity(outputFor(testRun().output, runSettings), l);
  EXPECT_EQ(refused.exitCode(), -2);
  EXPECT_EQ(refused.message(), "\nUnrecognized entity: SPLINE.  Use -f.\n");
  EXPECT_EQ(capture.out, "");
  // Closes the writer that SetUp opened, since this test does not reach finish().
  kitFinishDwg(testRun().output.state.dwg);
}

// Entities of every type, with and without their optional fields, read back
// by both readers.
TEST_F(WriterFixture, EveryEntityTypeLoadsInBothReaders) {
  bool node = nodeReady();
  // Builds TEXT, ATTDEF and ATTRIB lists, which differ by a few groups: whatever is not TEXT gets
  // a tag in group 2, and ATTDEF a prompt in group 3. strcmp gives 0 for equal strings, so the
  // plain test means "not TEXT".
  auto text = [](const char* type, bool full) {
    ItemList l = list({{0, type}, {1, "ABC"}, {7, "STANDARD"}});
    if (std::strcmp(type, "TEXT")) l.append(newItem(2))->text = "TAG";
    if (!std::strcmp(type, "ATTDEF")) l.append(newItem(3))->text = "PROMPT?";
    addPoint(l, 10, 1, 2, full ? 0.5 : 0);
    addReal(l, 40, 0.25);
    if (full) {
      addPoint(l, 11, 3, 4, 0);
      addReal(l, 41, 0.8);
      addReal(l, 50, 0.3);
      addReal(l, 51, 0.1);
      addShort(l, 72, 1);
      addShort(l, 71, 2);
      if (std::strcmp(type, "TEXT")) addShort(l, 74, 2);
    }
    return l;
  };
  std::vector<ItemList> lists;
  // The first pass makes the bare forms with zero heights, the second the forms with optional
  // fields. The order is relied on below: list 0 is the bare LINE from (1,2,0) to (4,5,0), checked
  // by its text after reading back.
  for (bool full : {false, true}) {
    ItemList line = list({{0, "LINE"}, {8, "WALLS"}, {6, "DASHED"}});
    addPoint(line, 10, 1, 2, full ? 3 : 0);
    addPoint(line, 11, 4, 5, full ? 6 : 0);
    if (full) {
      addReal(line, 39, 2);
      addShort(line, 62, 5);
      addPoint(line, 210, 0, 1, 0);
      line.append(newItem(5))->text = "7F00";
    }
    lists.push_back(std::move(line));
    ItemList point = list({{0, "POINT"}});
    addPoint(point, 10, 7, 8, full ? 9 : 0);
    if (full) addReal(point, 50, 1);
    lists.push_back(std::move(point));
    ItemList circle = list({{0, "CIRCLE"}});
    addPoint(circle, 10, 1, 1, full ? 2 : 0);
    addReal(circle, 40, 3);
    lists.push_back(std::move(circle));
    ItemList arc = list({{0, "ARC"}});
    addPoint(arc, 10, 1, 1, full ? 2 : 0);
    addReal(arc, 40, 3);
    addReal(arc, 50, 0.5);
    addReal(arc, 51, 2.5);
    lists.push_back(std::move(arc));
    for (const char* t : {"TRACE", "SOLID", "3DFACE"}) {
      ItemList q = list({{0, t}});
      addPoint(q, 10, 0, 0, full ? 1 : 0);
      addPoint(q, 11, 1, 0, full ? 1 : 0);
      addPoint(q, 12, 0, 1, full ? 1 : 0);
      addPoint(q, 13, 1, 1, full ? 1 : 0);
      if (full && !std::strcmp(t, "3DFACE")) addShort(q, 70, 5);
      lists.push_back(std::move(q));
    }
    lists.push_back(text("TEXT", full));
    lists.push_back(text("ATTDEF", full));
    ItemList ins = list({{0, "INSERT"}, {2, "NOSUCH"}});
    addPoint(ins, 10, 5, 5, 0);
    if (full) {
      addReal(ins, 41, 2);
      addReal(ins, 42, 3);
      addReal(ins, 43, 4);
      addReal(ins, 50, 0.5);
      addShort(ins, 70, 2);
      addShort(ins, 71, 3);
      addReal(ins, 44, 10);
      addReal(ins, 45, 20);
      addShort(ins, 66, 1);
    }
    lists.push_back(std::move(ins));
    // The full INSERT has group 66 set, so an ATTRIB and a SEQEND must come directly after it. The
    // bare INSERT has no such group and gets neither. A POLYLINE needs its VERTEX lists and SEQEND
    // right behind it in the same way.
    if (full) {
      lists.push_back(text("ATTRIB", true));
      lists.push_back(list({{0, "SEQEND"}}));
    }
    ItemList pl = list({{0, "POLYLINE"}});
    addPoint(pl, 10, 0, 0, full ? 1 : 0);
    if (full) {
      addShort(pl, 70, 1);
      addReal(pl, 40, 0.1);
      addReal(pl, 41, 0.2);
    }
    lists.push_back(std::move(pl));
    for (int i = 0; i < 3; ++i) {
      ItemList v = list({{0, "VERTEX"}});
      // The vertices lie at (0,0), (1,1) and (2,4), with the height of the polyline's own point
      // 10.
      addPoint(v, 10, i, i * i, full ? 1 : 0);
      if (full) {
        addReal(v, 40, 0.1);
        addReal(v, 41, 0.2);
        addReal(v, 42, 0.5);
      }
      lists.push_back(std::move(v));
    }
    lists.push_back(list({{0, "SEQEND"}}));
    ItemList dim = list({{0, "DIMENSION"}, {1, full ? "<>" : ""}});
    addPoint(dim, 10, 8, 8, 0);
    addPoint(dim, 11, 7, 9, 0);
    addPoint(dim, 13, 6, 8, 0);
    addPoint(dim, 14, 7, 7, 0);
    if (full) addShort(dim, 70, 1);
    lists.push_back(std::move(dim));
  }
  for (const ItemList& l : lists) EXPECT_TRUE(writeEntity(outputFor(testRun().output, runSettings), l).isOk());
  finish();
  ConsoleCapture capture;
  Content c = readContent(path);
  ASSERT_TRUE(c.ok);
  // Equal counts show that no list was dropped or written twice; the walk adds a text for each
  // entity and a "BAD BODY" where one cannot be read, which the next loop looks for.
  ASSERT_EQ(c.entities.size(), lists.size());
  for (const std::string& e : c.entities) EXPECT_EQ(e.find("BAD"), std::string::npos) << e;
  // A few fields by value.
  EXPECT_NE(c.entities[0].find(" 10(1,2,0) 11(4,5,0)"), std::string::npos) << c.entities[0];
  if (node) {
    std::string dump = nodeDump(path);
    EXPECT_NE(dump.find("\"error\":0"), std::string::npos) << dump.substr(0, 300);
    // (This reader shows neither TRACE nor ATTRIB entities, nor the layer,
    // colour and linetype of release-12 entities; the kit's reader checks
    // those above.)
    for (const char* want : {"\"type\":\"LINE\"", "\"type\":\"POINT\"", "\"type\":\"CIRCLE\"",
                             "\"type\":\"ARC\"", "\"type\":\"SOLID\"", "\"type\":\"3DFACE\"",
                             "\"type\":\"TEXT\"", "\"type\":\"ATTDEF\"", "\"type\":\"INSERT\"",
                             "\"type\":\"POLYLINE2D\"", "\"type\":\"DIMENSION\"",
                             "\"startPoint\":{\"x\":1,\"y\":2,\"z\":3}", "\"text\":\"ABC\"",
                             "\"tag\":\"TAG\"", "\"radius\":3", "\"xScale\":2", "\"rowSpacing\":20"})
      EXPECT_NE(dump.find(want), std::string::npos) << want;
  }
}

// ---------------------------------------------------------------------------
// Drawing writer

namespace {

// Builds a VIEWPORT in paper space (group 67 set to 1). The x of its centre tells the viewports
// apart after writing, because the ids in group 69 are given anew.
ItemList viewport(int id, double x) {
  ItemList l = list({{0, "VIEWPORT"}});
  addPoint(l, 10, x, 5, 0);
  addReal(l, 40, 10);
  addReal(l, 41, 8);
  addShort(l, 68, 1);
  addShort(l, 69, id);
  addShort(l, 67, 1);
  return l;
}

// Keeps the tables of WriterFixture but ends its output file at once: writeDwg and writePrototype
// open a file of their own through the same writer, which must be free by then. Viewports held in
// the output state are dropped, so that no earlier one turns up in the output.
struct DrawingFixture : WriterFixture {
  void SetUp() override {
    WriterFixture::SetUp();
    kitFinishDwg(testRun().output.state.dwg);  // the fixture's own file is not used
    testRun().output.state.viewports.clear();
  }
};

}  // namespace

// The source gives viewports 1, 5 and 3 ahead of a LINE. The writer must put the LINE first, then
// the viewports sorted by id, numbered 1 to 3 without gaps.
TEST_F(DrawingFixture, ViewportsInIdOrderWithTheirVxEntries) {
  ListDrawingSource src;
  src.entities.push_back(viewport(1, 100));
  src.entities.push_back(viewport(5, 500));
  src.entities.push_back(viewport(3, 300));
  ItemList line = list({{0, "LINE"}});
  addPoint(line, 11, 1, 1, 0);
  src.entities.push_back(std::move(line));
  std::string out = scratchDir() / "viewports.dwg";
  ConsoleCapture capture;
  EXPECT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, false, src).isOk());
  Content c = readContent(out);
  ASSERT_EQ(c.entities.size(), 4u);
  // The line first, then the viewports with centres 100, 300, 500 and ids 1..3.
  EXPECT_EQ(c.entities[0].substr(0, 2), "1 ");
  for (int i = 0; i < 3; ++i) {
    // 100 * (2 * i + 1) gives 100, 300 and 500, the centres of the viewports whose source ids were
    // 1, 3 and 5.
    EXPECT_NE(c.entities[1 + i].find(" 10(" + std::to_string(100 * (2 * i + 1)) + ",5,0)"),
              std::string::npos)
        << c.entities[1 + i];
    // The two zeros are i66 and i68, and the third number is the id. The 1 given in group 68 does
    // not come back.
    EXPECT_NE(c.entities[1 + i].find(" i0,0," + std::to_string(i + 1) + ","), std::string::npos)
        << c.entities[1 + i];
  }
  kitInit(drawingState.kit);
  ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit));
  // Three viewports give four entries: entry 0 belongs to none of them and holds 0xFFFFFFFF in
  // place of an entity offset.
  ASSERT_EQ(drawingState.kit.tables[kitVxTable].size(), 4u);
  EXPECT_EQ(drawingState.kit.tables[kitVxTable][0].vxEntity, 0xFFFFFFFFu);
  // Each numbered VX entry points at the VIEWPORT of its id.
  std::vector<uint32_t> offsets;
  // The offsets are gathered in file order. As the viewports lie in the order of their new ids,
  // offsets[i - 1] is the one with id i.
  kitRewindEntities(drawingState.kit);
  while (kitNextEntity(drawingState.kit) == 1) {
    kitReadEntityBody(drawingState.kit);
    if (drawingState.kit.entity.type == etViewport) offsets.push_back(drawingState.kit.entity.fileOffset);
  }
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(drawingState.kit.tables[kitVxTable][i].vxEntity, offsets[i - 1]);
  kitCloseDwg(drawingState.kit);
}

// Checks three things in one drawing: the entry of a numbered anonymous block, the path and name
// of an external reference, and application names registered once however often they are met.
TEST_F(DrawingFixture, BlockTableFromRecordsAndApplicationIds) {
  ListDrawingSource src;
  // A block's entities begin with BLOCK and end with ENDBLK. Name and flags are taken from the
  // Block record, which is why the BLOCK lists here carry no name.
  ListDrawingSource::Block b;
  b.flags = 0x01;
  b.name = "*U12";
  b.entities.push_back(list({{0, "BLOCK"}}));
  ItemList line = list({{0, "LINE"}, {-3, ""}, {1001, "MYAPP"}, {1000, "X"}});
  addPoint(line, 11, 1, 1, 0);
  b.entities.push_back(std::move(line));
  b.entities.push_back(list({{0, "ENDBLK"}}));
  src.blocks.push_back(std::move(b));
  ListDrawingSource::Block x;
  x.flags = 0x04;
  x.name = "XREF";
  x.entities.push_back(list({{0, "BLOCK"}, {1, "C:\\DWG\\XREF.DWG"}}));
  x.entities.push_back(list({{0, "ENDBLK"}}));
  src.blocks.push_back(std::move(x));
  ItemList ins = list({{0, "INSERT"}, {2, "XREF"}});
  src.entities.push_back(std::move(ins));
  // The member's record list names its block records (the drawing's own
  // record first), as lookupBlock finds them.
  freeRecordList();
  addRecordItem(9, "DRAWING");  // the head: the drawing's own record
  addRecordItem(9, "*U12");
  addRecordItem(9, "XREF");
  registerAppId("MYAPP");  // as the decoder does when it meets the name
  registerAppId("ACAD");
  registerAppId("MYAPP");
  // ACAD comes from the fixture and MYAPP is added by the first call. The two calls that repeat a
  // name add nothing.
  EXPECT_EQ(drawingState.kit.tables[kitAppidTable].size(), 2u);
  std::string out = scratchDir() / "blocks.dwg";
  ConsoleCapture capture;
  EXPECT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, false, src).isOk());
  kitInit(drawingState.kit);
  ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit));
  // *U12 keeps entry 12 (deleted entries before it), XREF follows.
  ASSERT_EQ(drawingState.kit.tables[kitBlockTable].size(), 14u);
  // The table stores the name without its number, which is the entry's own index: "*U12" is the
  // entry "*U" at 12. Entries 0 to 11 are fillers and XREF is entry 13, hence 14 entries.
  EXPECT_EQ(drawingState.kit.tables[kitBlockTable][12].name, "*U");
  EXPECT_EQ(drawingState.kit.tables[kitBlockTable][12].link, -1);
  EXPECT_EQ(drawingState.kit.tables[kitBlockTable][13].link, 13);
  ASSERT_EQ(drawingState.kit.tables[kitAppidTable].size(), 2u);
  EXPECT_EQ(drawingState.kit.tables[kitAppidTable][1].name, "MYAPP");
  // kitRewindEntities goes to the start of the section in hand, which is block 13 after this call.
  // After kitEndBlock the same call goes back to the model entities, where the INSERT is read.
  ASSERT_TRUE(kitSeekBlock(drawingState.kit, 13));
  kitRewindEntities(drawingState.kit);
  ASSERT_EQ(kitNextEntity(drawingState.kit), 1);
  kitReadEntityBody(drawingState.kit);
  EXPECT_EQ(drawingState.kit.entity.type, etBlock);
  EXPECT_EQ(drawingState.kit.entity.text1, "C:\\DWG\\XREF.DWG");
  EXPECT_EQ(drawingState.kit.entity.text3, "XREF");
  kitEndBlock(drawingState.kit);
  kitRewindEntities(drawingState.kit);
  ASSERT_EQ(kitNextEntity(drawingState.kit), 1);
  kitReadEntityBody(drawingState.kit);
  // The INSERT names its block by record-list position (once the library's
  // record list holds items).
  if (libSession.records.count() == 3) {
    EXPECT_EQ(drawingState.kit.entity.block, 13);
  }
  kitCloseDwg(drawingState.kit);
  freeRecordList();
  if (nodeReady()) {
    std::string dump = nodeDump(out);
    EXPECT_NE(dump.find("\"error\":0"), std::string::npos) << dump.substr(0, 300);
    EXPECT_NE(dump.find("\"name\":\"MYAPP\""), std::string::npos);
  }
}

// Anonymous blocks keep the numbers their names carry: the number is the
// block's table entry (the CAD application's "*D13" is entry 13, deleted
// entries counted), so the entries between are written deleted, and the
// BLOCK entity carries the whole name. A number an earlier block took, or
// none, gives the next free entry after the block before; references follow.
TEST_F(DrawingFixture, AnonymousBlocksKeepTheirNumbers) {
  // Worked through: *D3 takes entry 3 and NAMED the next, 4. *D1 takes entry 1. *U1 wants 1, which
  // is taken, and gets the next free entry after it, 2. *X has no number; after 2 come 3 and 4,
  // both taken, so it gets 5. Entry 0 stays unused and is written deleted.
  const char* names[] = {"*D3", "NAMED", "*D1", "*U1", "*X"};
  freeRecordList();
  addRecordItem(9, "DRAWING");
  for (const char* name : names) addRecordItem(9, name);
  // The same names are written as release 12 and then as release 10, and the numbering must not
  // depend on the release. The source is built anew for each pass.
  for (int version : {4, 3}) {
    ListDrawingSource src;
    for (const char* name : names) {
      ListDrawingSource::Block b;
      b.name = name;
      b.entities.push_back(list({{0, "BLOCK"}}));
      b.entities.push_back(list({{0, "ENDBLK"}}));
      src.blocks.push_back(std::move(b));
      src.entities.push_back(list({{0, name[0] == '*' ? "DIMENSION" : "INSERT"}, {2, name}}));
    }
    drawingState.kit.header.kitVersion = version;
    std::string out = scratchDir() / "numbers.dwg";
    {
      ConsoleCapture capture;
      ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, false, src).isOk());
    }
    kitInit(drawingState.kit);
    ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit));
    // Entries: 0 deleted, 1 *D1, 2 *U1 (renumbered), 3 *D3, 4 NAMED, 5 *X.
    const std::vector<std::pair<std::string, int>> table{{"", 0}, {"*D1", 2}, {"*U2", 3}, {"*D3", 0}, {"NAMED", 1},
                                                         {"*X5", 4}};
    ASSERT_EQ(drawingState.kit.tables[kitBlockTable].size(), table.size()) << version;
    EXPECT_TRUE(drawingState.kit.tables[kitBlockTable][0].deleted);
    for (size_t i = 1; i < table.size(); ++i) {
      const KitTableEntry& e = drawingState.kit.tables[kitBlockTable][i];
      EXPECT_FALSE(e.deleted) << i;
      // blockEntryName joins the stored name and the index, so "*U" at entry 2 gives "*U2", while
      // a plain name such as NAMED stays as it is.
      EXPECT_EQ(blockEntryName(e.name, static_cast<int>(i)), table[i].first) << i;
      ASSERT_TRUE(kitSeekBlock(drawingState.kit, static_cast<int>(i)));
      kitRewindEntities(drawingState.kit);
      ASSERT_EQ(kitNextEntity(drawingState.kit), 1);
      kitReadEntityBody(drawingState.kit);
      // The name inside the BLOCK entity is compared for release 12 alone; for release 10 the
      // table entry has to do.
      if (version == 4) {
        EXPECT_EQ(drawingState.kit.entity.text3, table[i].first) << i;
      }
      kitEndBlock(drawingState.kit);
    }
    // The DIMENSIONs and the INSERT in record order name their entries.
    kitRewindEntities(drawingState.kit);
    std::vector<int> refs;
    while (kitNextEntity(drawingState.kit) == 1) {
      kitReadEntityBody(drawingState.kit);
      refs.push_back(drawingState.kit.entity.block);
    }
    // The entities refer to the blocks in the order of names: *D3, NAMED, *D1, *U1 and *X, now at
    // entries 3, 4, 1, 2 and 5. Using the old number of *U1 would give 1 and point at *D1.
    EXPECT_EQ(refs, (std::vector<int>{3, 4, 1, 2, 5})) << version;
    kitCloseDwg(drawingState.kit);
    drawingState.kit.tables[kitBlockTable].clear();  // blocks from the records again
    if (nodeReady()) {
      std::string dump = nodeDump(out);
      EXPECT_NE(dump.find("\"error\":0"), std::string::npos) << dump.substr(0, 300);
      EXPECT_NE(dump.find("{\"basePoint\":{\"x\":0,\"y\":0,\"z\":0},\"description\":\"\",\"explodability\":0,"
                          "\"flags\":128"),
                std::string::npos)
          << version;
    }
  }
  freeRecordList();
}

TEST_F(DrawingFixture, Release10HasNoRelease12Tables) {
  // Release 10 comes first. Reading the result back replaces the kit's tables, so the second pass
  // writes release 12 from what the first pass left, and its two layers must still be there.
  for (int version : {3, 4}) {
    drawingState.kit.header.kitVersion = version;
    ListDrawingSource src;  // no block records: empty block table
    ItemList line = list({{0, "LINE"}});
    addPoint(line, 11, 1, 1, 0);
    src.entities.push_back(std::move(line));
    std::string out = scratchDir() / "release.dwg";
    ConsoleCapture capture;
    EXPECT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, false, src).isOk());
    kitInit(drawingState.kit);
    ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit));
    EXPECT_EQ(drawingState.kit.header.kitVersion, version);
    EXPECT_TRUE(drawingState.kit.tables[kitBlockTable].empty());
    EXPECT_EQ(drawingState.kit.tables[kitLayerTable].size(), 2u);
    EXPECT_EQ(kitHasTable(drawingState.kit.header.kitVersion, kitAppidTable), version == 4);
    kitCloseDwg(drawingState.kit);
    if (nodeReady()) {
      std::string dump = nodeDump(out);
      EXPECT_NE(dump.find("\"error\":0"), std::string::npos) << dump.substr(0, 300);
    }
  }
}

TEST_F(DrawingFixture, PrototypeWithoutPaperSpace) {
  // With this setting off the prototype must lose what belongs to paper space. A VX entry, a held
  // viewport and tilemode 0 are set up below so that there is something to lose, and tilemode has
  // to come back as 1, model space.
  runSettings.keepPaperspace = false;
  KitTableEntry vx;
  vx.kind = kitVxTable;
  vx.vxOn = true;
  drawingState.kit.tables[kitVxTable].push_back(vx);
  drawingState.kit.header.vars.tilemode = 0;
  testRun().output.state.viewports.push_back(viewport(1, 1));
  std::string out = scratchDir() / "proto.dwg";
  ConsoleCapture capture;
  EXPECT_TRUE(writePrototype(outputFor(testRun().output, runSettings), out).isOk());
  kitInit(drawingState.kit);
  ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit));
  EXPECT_EQ(drawingState.kit.header.vars.tilemode, 1);
  EXPECT_TRUE(drawingState.kit.tables[kitVxTable].empty());
  EXPECT_TRUE(drawingState.kit.tables[kitBlockTable].empty());
  kitCloseDwg(drawingState.kit);
}

TEST_F(DrawingFixture, OutputFileThatCannotBeCreated) {
  ListDrawingSource src;
  // The directory is not created, so opening the file must fail. The failure comes back as exit
  // code 1 with the path in the message, and nothing is printed by writeDwg itself.
  std::string out = (scratchDir() / "no such dir" / "OUT.DWG").string();
  ConsoleCapture capture;
  Status refused = writeDwg(outputFor(testRun().output, runSettings), out, false, src);
  EXPECT_EQ(refused.exitCode(), 1);
  EXPECT_EQ(refused.message(), "Error opening output file " + out + "\n");
  EXPECT_EQ(capture.out, "");
}

// ---------------------------------------------------------------------------
// New drawings

namespace {

// Header variables are set from items as a drawing's list would bring them, and the item's code
// says which member holds the value: text with ctString, the real with ctReal.
Item textValue(const std::string& text) {
  Item it;
  it.code = ctString;
  it.text = text;
  return it;
}
Item realValue(double v) {
  Item it;
  it.code = ctReal;
  it.value.real = v;
  return it;
}

}  // namespace

// Each pass checks the defaults in memory first, then writes a drawing with one LINE from them and
// checks what both readers find. The defaults are set again for each release, because reading the
// output back overwrites the shared kit.
TEST(NewDrawing, DefaultsWrittenAsRelease12And10) {
  bool node = nodeReady();
  for (int version : {4, 3}) {
    newDrawingDefaults(testRun().output.state);
    EXPECT_EQ(drawingState.kit.header.vars.limmax[0], 12.0);
    // The extents of an empty drawing start inside out: a minimum of 1e20 is above any real point,
    // so the first point makes it smaller.
    EXPECT_EQ(drawingState.kit.header.vars.extmin[2], 1e20);
    EXPECT_EQ(drawingState.kit.header.vars.celtype, 32767);
    EXPECT_EQ(drawingState.kit.header.vars.pucsname, -1);
    // Today, as days and milliseconds.
    double now = julianNow();
    // The date is kept in two integers, whole days and milliseconds of the day. A day has 86400000
    // milliseconds, which bounds the second.
    EXPECT_EQ(drawingState.kit.header.vars.tdcreate[0], static_cast<int32_t>(now));
    EXPECT_LE(drawingState.kit.header.vars.tdcreate[1], 86400000);
    for (int kind : {kitLayerTable, kitStyleTable, kitVportTable, kitLinetypeTable, kitAppidTable}) {
      ASSERT_EQ(drawingState.kit.tables[kind].size(), 1u) << kind;
      EXPECT_EQ(drawingState.kit.tables[kind][0].link, -1);
      // The header keeps its own entry counts beside the tables, and the two must agree.
      EXPECT_EQ(drawingState.kit.header.tables[kind].count, 1);
    }
    EXPECT_EQ(drawingState.kit.tables[kitVportTable][0].vpAspect, 1.3874092009685);
    EXPECT_EQ(drawingState.kit.tables[kitLinetypeTable][0].alignment, 'A');
    // newDrawingDefaults makes release-12 values. A caller wanting release 10 has to change the
    // current linetype along with the version, since 32767 is not BYLAYER there.
    if (version == 3) {  // as the extract driver asks for release 10
      drawingState.kit.header.kitVersion = 3;
      drawingState.kit.header.vars.celtype = 256;
    }
    ListDrawingSource src;
    ItemList line = list({{0, "LINE"}, {6, "BYLAYER"}});
    addPoint(line, 11, 1, 1, 0);
    src.entities.push_back(std::move(line));
    std::string out = scratchDir() / "new.dwg";
    ConsoleCapture capture;
    ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, false, src).isOk());
    kitInit(drawingState.kit);
    ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit)) << version;
    EXPECT_EQ(drawingState.kit.header.kitVersion, version);
    EXPECT_EQ(drawingState.kit.header.vars.celtype, kitLinetypeByLayer(version));
    EXPECT_EQ(drawingState.kit.header.vars.limmax[1], 9.0);
    EXPECT_EQ(drawingState.kit.tables[kitStyleTable][0].fontFile, "TXT");
    EXPECT_EQ(drawingState.kit.tables[kitVportTable][0].name, "*ACTIVE");
    kitRewindEntities(drawingState.kit);
    // The linetype belongs to the part of an entity that kitNextEntity reads, so the body need not
    // be read for the check below.
    ASSERT_EQ(kitNextEntity(drawingState.kit), 1);
    EXPECT_EQ(drawingState.kit.entity.linetype, kitLinetypeByLayer(version));
    kitCloseDwg(drawingState.kit);
    if (node) {
      std::string dump = nodeDump(out);
      EXPECT_NE(dump.find("\"error\":0"), std::string::npos) << dump.substr(0, 300);
      // The node reader prints the 1e20 of EXTMIN with all its digits, as JavaScript does for
      // numbers below 1e21, so the expected text is written out in full.
      for (const char* want : {"\"LIMMAX\":{\"x\":12,\"y\":9}", "\"name\":\"STANDARD\"",
                               "\"name\":\"CONTINUOUS\"", "\"name\":\"*ACTIVE\"", "\"EXTMIN\":{\"x\":100000000000000000000"})
        EXPECT_NE(dump.find(want), std::string::npos) << version << " " << want;
    }
  }
}

TEST(NewDrawing, SetHeaderVariable) {
  newDrawingDefaults(testRun().output.state);
  KitTableEntry layer;
  layer.kind = kitLayerTable;
  layer.name = "WALLS";
  drawingState.kit.tables[kitLayerTable].push_back(layer);
  // The last member points to the field of KitHeaderVars to look at, so one loop can check several
  // variables. A colour word that is not known, such as RED, and a layer that does not exist both
  // give 0. WALLS gives 1, as it was added after the default layer.
  struct Case {
    const char* name;
    const char* text;
    int16_t want;
    int16_t KitHeaderVars::*field;
  } texts[] = {{"CECOLOR", "RED", 0, &KitHeaderVars::cecolor},
               {"CECOLOR", "BYBLOCK", 0, &KitHeaderVars::cecolor},
               {"CECOLOR", "BYLAYER", 256, &KitHeaderVars::cecolor},
               {"CECOLOR", "7", 7, &KitHeaderVars::cecolor},
               {"CLAYER", "WALLS", 1, &KitHeaderVars::clayer},
               {"CLAYER", "NOSUCH", 0, &KitHeaderVars::clayer},
               {"CELTYPE", "BYBLOCK", 32766, &KitHeaderVars::celtype}};
  for (const Case& c : texts) {
    EXPECT_TRUE(setHeaderVariable(testRun().output.state, c.name, textValue(c.text)).value()) << c.name;
    EXPECT_EQ(drawingState.kit.header.vars.*c.field, c.want) << c.name << " " << c.text;
  }
  // A date: whole days and the day's fraction in milliseconds.
  EXPECT_TRUE(setHeaderVariable(testRun().output.state, "TDCREATE", realValue(2450000.01)).value());
  EXPECT_EQ(drawingState.kit.header.vars.tdcreate[0], 2450000);
  // The fraction 0.01 of 86400000 milliseconds is 864000.
  EXPECT_EQ(drawingState.kit.header.vars.tdcreate[1], 864000);
  EXPECT_TRUE(setHeaderVariable(testRun().output.state, "LTSCALE", realValue(2.5)).value());
  EXPECT_EQ(drawingState.kit.header.vars.ltscale, 2.5);
  EXPECT_TRUE(setHeaderVariable(testRun().output.state, "HANDSEED", textValue("1A2")).value());
  // The seed is stored like any handle, at the right end of 8 bytes, so "1A2" fills bytes 6 and 7.
  EXPECT_EQ(drawingState.kit.header.vars.handseed[6], 0x01);
  EXPECT_EQ(drawingState.kit.header.vars.handseed[7], 0xA2);
  // PLINEGEN is accepted but leaves the header as it was, which the comparison of whole structures
  // shows. An unknown name differs from it in the result: it gives false.
  KitHeaderVars before = drawingState.kit.header.vars;
  EXPECT_TRUE(setHeaderVariable(testRun().output.state, "PLINEGEN", textValue("1")).value());
  EXPECT_EQ(std::memcmp(&before, &drawingState.kit.header.vars, sizeof before), 0);
  EXPECT_FALSE(setHeaderVariable(testRun().output.state, "NOSUCHVAR", textValue("1")).value());
  // ACADVER: 10 selects release 10, 11 and 12 release 12, 13 ends the run.
  struct Version {
    const char* text;
    int kitVersion;
  } versions[] = {{"10", 3}, {"11", 4}, {"12", 4}};
  for (const Version& v : versions) {
    EXPECT_TRUE(setHeaderVariable(testRun().output.state, "ACADVER", textValue(v.text)).value());
    EXPECT_EQ(drawingState.kit.header.kitVersion, v.kitVersion) << v.text;
  }
  // The refused version comes back as a failed Result carrying exit code and message. Asking it
  // for value() would make no sense, so failed() is asserted first.
  Result<bool> refused = setHeaderVariable(testRun().output.state, "ACADVER", textValue("13"));
  ASSERT_TRUE(refused.failed());
  EXPECT_EQ(refused.status().exitCode(), -1);
  EXPECT_EQ(refused.status().message(), "\nUnrecognized AutoCAD version");
}

// What the output side keeps about the drawing in hand goes with it: loading
// a drawing forgets the entity-section flag and the name caches of the one
// before, closing it drops the viewports held back for it.
TEST(OutputDrawingState, GoesWithTheDrawingInHand) {
  QOR_NEED_SAMPLES_AT("r12/entities-2d.dwg");
  resetRun(testRun());
  // Values that no fresh state has are planted, so that finding 0, -1 and "" after loading proves
  // that they were reset.
  testRun().output.state.entitiesBegun = 1;
  testRun().output.state.cachedLayerName = "WALLS";
  testRun().output.state.cachedLayer = 7;
  ASSERT_TRUE(drawingLoaded(loadDrawing(samplesDir() + "/r12/entities-2d.dwg")));
  EXPECT_EQ(testRun().output.state.entitiesBegun, 0);
  EXPECT_EQ(testRun().output.state.cachedLayer, -1);
  EXPECT_EQ(testRun().output.state.cachedLayerName, "");
  // Added after loading, because loading would be expected to start from a clean state;
  // closeDrawing is the step that has to drop it.
  testRun().output.state.viewports.push_back(ItemBuilder("VIEWPORT").take());
  closeDrawing();
  EXPECT_TRUE(testRun().output.state.viewports.empty());
  resetRun(testRun());
}

// ---------------------------------------------------------------------------
// qordump --rewrite

TEST(QordumpRewrite, CommandLine) {
  QOR_NEED_SAMPLES();
  // The environment variable lets the test use programs from another directory; without it the
  // build's own directory serves.
  const char* bin = std::getenv("QOR_BIN_DIR");
  std::string qordump = std::string(bin ? bin : QOR_BINARY_DIR) + "/qordump";
  std::string in = samplesDir() + "/r12/entities-2d.dwg";
  std::string out = scratchDir() / "cli.dwg";
  std::string log = scratchDir() / "cli.txt";
  auto run = [&](const std::string& args) {
    // system() returns an encoded wait status, so the exit code has to be taken out of it. A
    // program ended by a signal gives -1. The log is written anew on each run, with both output
    // streams, so at the end it holds what the last run printed.
    int st = std::system(("'" + qordump + "' " + args + " > '" + log + "' 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(run("--rewrite '" + in + "' '" + out + "'"), 0);
  // Without a release option the tool must return this sample byte for byte. With --r10 the first
  // six bytes have to be AC1006, the version text of release 10.
  EXPECT_EQ(fileBytes(in), fileBytes(out));
  EXPECT_EQ(run("--rewrite '" + in + "' '" + out + "' --r10"), 0);
  std::vector<uint8_t> r10 = fileBytes(out);
  ASSERT_GE(r10.size(), 6u);
  EXPECT_EQ(std::string(r10.begin(), r10.begin() + 6), "AC1006");
  std::string bad = (scratchDir() / "missing" / "OUT.DWG").string();
  EXPECT_EQ(run("--rewrite '" + in + "' '" + bad + "'"), 1);
  std::vector<uint8_t> text = fileBytes(log);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Error opening output file " + bad + "\n");
}

// ---------------------------------------------------------------------------
// Entity output of real drawings: every entity of a sample as the item list
// that entity reading makes of it, written by writeDwg through writeEntity,
// reads back with the same content.

namespace {

// The entity texts of a walk with block indices given as names and without
// the fields an item list does not carry (deleted entities are not read).
std::vector<std::string> namedWalk(const std::vector<std::string>& blockNames) {
  std::vector<std::string> out;
  kitRewindEntities(drawingState.kit);
  while (kitNextEntity(drawingState.kit) == 1) {
    if (drawingState.kit.entity.hasXdata && kitReadXdataStart(drawingState.kit))
      while (kitNextXdataItem(drawingState.kit)) {
      }
    if (!kitReadEntityBody(drawingState.kit)) break;
    // Deleted entities do not get into an item list, and viewports are moved and renumbered by the
    // writer, so neither can be compared place by place.
    if (drawingState.kit.entity.deleted || drawingState.kit.entity.type == etViewport) continue;
    // The changes below are made to a copy and remove differences that the writer is allowed to
    // make. The same function is run on the input and the output, so both sides are levelled
    // alike.
    KitEntity e = drawingState.kit.entity;
    // The name a BLOCK entity of an anonymous block stores (with or without
    // the number) is the writer's choice: it writes the table's.
    if (e.type == etBlock && !e.text3.empty() && e.text3[0] == '*')
      while (e.text3.size() > 1 && std::isdigit(static_cast<unsigned char>(e.text3.back())))
        e.text3.pop_back();
    // Angles just short of a full turn are written as a full turn; a
    // DIMENSION's clone point (0, 0) is the same as none.
    for (double* a : {&e.a50, &e.a51, &e.a52, &e.a53}) *a = snapFullTurn(*a);
    if (e.pt12[0] == 0 && e.pt12[1] == 0) e.hasClone = false;
    // A SEQEND's list carries no elevation (the file may store its chain's).
    if (e.type == etSeqend) e.elevation = 0;
    // Block indices may differ between the two drawings, so the name is put in place of the
    // number. An index outside the table, such as -1, is kept as text. The index itself is then
    // zeroed, so that entityText does not show it.
    std::string block = e.block >= 0 && static_cast<size_t>(e.block) < blockNames.size()
                            ? blockNames[e.block]
                            : std::to_string(e.block);
    e.block = 0;
    out.push_back(entityText(e) + " B" + block);
  }
  return out;
}

// The names of the block table's entries, anonymous ones with their entry's
// number ("*D13"): the numbers are kept.
std::vector<std::string> liveBlockNames() {
  std::vector<std::string> names;
  // Deleted entries are named too, since the list is indexed by table entry and leaving one out
  // would shift the names after it.
  for (size_t k = 0; k < drawingState.kit.tables[kitBlockTable].size(); ++k)
    names.push_back(blockEntryName(drawingState.kit.tables[kitBlockTable][k].name, static_cast<int>(k)));
  return names;
}

}  // namespace

// For each sample the expected texts and the item lists are taken from the loaded drawing, the
// lists are written as a new drawing, and that one is walked in the same way. Lost or altered
// fields show up as the first differing entity.
TEST(EntityOutputOfSamples, ItemListsWrittenBackReadTheSame) {
  QOR_NEED_SAMPLES();
  bool node = nodeReady();
  std::vector<std::string> files = sampleFiles("r12");
  for (const std::string& f : sampleFiles("r10")) files.push_back(f);
  ASSERT_FALSE(files.empty());
  for (const std::string& in : files) {
    resetRunSettings();
    testRun().output.state = OutputState{};
    testRun().output.state.viewports.clear();
    {
      ConsoleCapture capture;
      ASSERT_TRUE(drawingLoaded(loadDrawing(in))) << in;
    }
    // The output side counts releases by another number than the kit: version 3 gives 10, and
    // version 4 gives 11, which also means release 12.
    testRun().output.state.versionCode = drawingState.kit.header.kitVersion + 7;
    // The names have to be taken now, as the block table is emptied before writing.
    std::vector<std::string> names = liveBlockNames();
    std::vector<std::string> expected = namedWalk(names);
    // The table entry is kept with the walk because entries may lie apart. The output table must
    // end at the last live entry, so its size is that number plus one, or 0 without blocks.
    std::vector<std::pair<int, std::vector<std::string>>> expectedBlocks;  // by entry

    // Turns the section in hand into item lists. The sequence number in self goes up for kept
    // entities alone, so deleted ones leave no gap.
    auto lists = [](std::vector<ItemList>& out) {
      kitRewindEntities(drawingState.kit);
      EntityName self{0, 1};
      while (kitNextEntity(drawingState.kit) == 1) {
        if (drawingState.kit.entity.hasXdata && kitReadXdataStart(drawingState.kit))
          while (kitNextXdataItem(drawingState.kit)) {
          }
        kitReadEntityBody(drawingState.kit);
        if (drawingState.kit.entity.deleted) continue;
        ItemList l = listOf(entityListFromKit(drawingState.kit.entity, self));
        // entityListFromKit is followed here by the extended data, item by item behind a -3
        // marker, as writeEntity expects it. release() hands each small list over to l, so that it
        // is freed once.
        if (!drawingState.kit.entity.xdata.empty()) {
          l.append(newItem(-3));
          for (const KitXdataItem& x : drawingState.kit.entity.xdata) l.append(listOf(xdataItemFromKit(x)).release());
        }
        out.push_back(std::move(l));
        ++self.seq;
      }
    };
    ListDrawingSource src;
    lists(src.entities);
    freeRecordList();
    addRecordItem(4, "DRAWING");
    // A copy, because the kit's table is cleared further down while the loop's data is still of
    // use, and the loop itself moves the kit from block to block.
    const auto blocks = drawingState.kit.tables[kitBlockTable];
    for (size_t k = 0; k < blocks.size(); ++k) {
      if (blocks[k].deleted || !kitSeekBlock(drawingState.kit, static_cast<int>(k))) continue;
      ListDrawingSource::Block b;
      b.flags = blocks[k].flags;
      b.name = blockEntryName(blocks[k].name, static_cast<int>(k));
      // The record is added in the same step as the block in src.blocks, which keeps the two in
      // the same order; references are resolved by that position.
      addRecordItem(9, b.name);
      lists(b.entities);
      kitEndBlock(drawingState.kit);
      // The block is entered a second time, because the first walk was spent on the item lists and
      // kitEndBlock has left the block.
      kitSeekBlock(drawingState.kit, static_cast<int>(k));
      expectedBlocks.emplace_back(static_cast<int>(k), namedWalk(names));
      kitEndBlock(drawingState.kit);
      src.blocks.push_back(std::move(b));
    }
    // As after a prototype drawing: the tables of the drawing, blocks from
    // the member's records.
    drawingState.kit.tables[kitBlockTable].clear();
    // Block indices remembered from the table just emptied would no longer be right.
    clearLookupCaches(testRun().output.state);
    std::string out = scratchDir() / "items.dwg";
    {
      ConsoleCapture capture;
      ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, false, src).isOk()) << in;
    }
    freeRecordList();
    // The loaded drawing supplies layers, styles and the other tables to writeDwg, so it is closed
    // after the writing and not before.
    closeDrawing();

    kitInit(drawingState.kit);
    ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit)) << in;
    // The output's own names are used to resolve its indices; taking the input's names would hide
    // a reference to a wrong entry.
    std::vector<std::string> outNames = liveBlockNames();
    EXPECT_EQ(firstDifference(expected, namedWalk(outNames)), "") << in;
    // Every block at its entry, the deleted entries between kept.
    ASSERT_EQ(drawingState.kit.tables[kitBlockTable].size(), expectedBlocks.empty() ? 0 : expectedBlocks.back().first + 1) << in;
    for (const auto& [k, walk] : expectedBlocks) {
      ASSERT_TRUE(kitSeekBlock(drawingState.kit, k)) << in;
      EXPECT_EQ(firstDifference(walk, namedWalk(outNames)), "") << in << " block " << k;
      kitEndBlock(drawingState.kit);
    }
    kitCloseDwg(drawingState.kit);
    if (node) {
      std::string dump = nodeDump(out);
      EXPECT_NE(dump.find("\"error\":0"), std::string::npos) << in << dump.substr(0, 200);
    }
  }
}

// A prototype drawing of a real drawing with paper space: header, tables and
// its VIEWPORT; a drawing written on it copies the VIEWPORT first and keeps
// the VX entry pointing at it.
TEST(PrototypeOfSample, WrittenAndUsedForADrawing) {
  QOR_NEED_SAMPLES();
  std::string in = samplesDir() + "/r12/ACEB10.dwg";
  resetRunSettings();
  testRun().output.state = OutputState{};
  testRun().output.state.viewports.clear();
  kitInit(drawingState.kit);
  ASSERT_TRUE(kitOpenDwg(drawingState.kit, in) && kitReadHeader(drawingState.kit));
  kitRewindEntities(drawingState.kit);
  while (kitNextEntity(drawingState.kit) == 1) {
    if (drawingState.kit.entity.hasXdata && kitReadXdataStart(drawingState.kit))
      while (kitNextXdataItem(drawingState.kit)) {
      }
    kitReadEntityBody(drawingState.kit);
    // Collects the drawing's viewports in the output state, where writePrototype looks for them.
    if (drawingState.kit.entity.type == etViewport) testRun().output.state.viewports.push_back(listOf(entityListFromKit(drawingState.kit.entity, {0, 1})));
  }
  ASSERT_EQ(testRun().output.state.viewports.size(), 1u);
  const size_t layers = drawingState.kit.tables[kitLayerTable].size();
  std::string proto = scratchDir() / "proto_aceb.dwg";
  ConsoleCapture capture;
  ASSERT_TRUE(writePrototype(outputFor(testRun().output, runSettings), proto).isOk());
  EXPECT_TRUE(testRun().output.state.viewports.empty());  // written once, not again with the next drawing
  kitCloseDwg(drawingState.kit);

  // The prototype is now the drawing in hand and stays open through the next writeDwg, which
  // copies the viewport from it.
  kitInit(drawingState.kit);
  ASSERT_TRUE(kitOpenDwg(drawingState.kit, proto) && kitReadHeader(drawingState.kit));
  EXPECT_EQ(drawingState.kit.tables[kitLayerTable].size(), layers);
  EXPECT_TRUE(drawingState.kit.tables[kitBlockTable].empty());
  // One entry belongs to no viewport and the other to the copied VIEWPORT, as in the order test
  // above.
  ASSERT_EQ(drawingState.kit.tables[kitVxTable].size(), 2u);
  ListDrawingSource src;
  ItemList line = list({{0, "LINE"}});
  addPoint(line, 11, 3, 4, 0);
  src.entities.push_back(std::move(line));
  std::string out = scratchDir() / "on_proto.dwg";
  // The third argument, false in the other tests, tells the writer that the kit holds a prototype.
  // It is therefore closed only after the call.
  ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, true, src).isOk());
  kitCloseDwg(drawingState.kit);

  for (const std::string& file : {proto, out}) {
    kitInit(drawingState.kit);
    ASSERT_TRUE(kitOpenDwg(drawingState.kit, file) && kitReadHeader(drawingState.kit)) << file;
    std::vector<int> types;
    uint32_t viewportAt = 0;
    kitRewindEntities(drawingState.kit);
    while (kitNextEntity(drawingState.kit) == 1) {
      kitReadEntityBody(drawingState.kit);
      types.push_back(drawingState.kit.entity.type);
      if (drawingState.kit.entity.type == etViewport) viewportAt = drawingState.kit.entity.fileOffset;
    }
    // The prototype holds the viewport alone. In the drawing written on it the viewport comes
    // before the new LINE, unlike viewports from the source, which are written last.
    std::vector<int> want = {etViewport};
    if (file == out) want.push_back(etLine);
    EXPECT_EQ(types, want) << file;
    ASSERT_EQ(drawingState.kit.tables[kitVxTable].size(), 2u) << file;
    // The viewport may lie at a different offset in each file, so the VX entry is compared with
    // the offset found in that same file.
    EXPECT_EQ(drawingState.kit.tables[kitVxTable][1].vxEntity, viewportAt) << file;
    kitCloseDwg(drawingState.kit);
    if (nodeReady()) {
      std::string dump = nodeDump(file);
      EXPECT_NE(dump.find("\"error\":0"), std::string::npos) << file << dump.substr(0, 200);
      EXPECT_NE(dump.find("\"type\":\"VIEWPORT\""), std::string::npos) << file;
    }
  }
}

// ---------------------------------------------------------------------------
// Prototype drawings of the releases before 10

namespace {

// The stored bytes of a drawing's header from the header variables on (past
// the fixed part and the five table descriptors), and of its LAYER, STYLE,
// LTYPE and VIEW entries.
std::vector<uint8_t> headerAndTableBytes(const std::string& path) {
  std::vector<uint8_t> out;
  kitInit(drawingState.kit);
  // An unreadable drawing gives an empty list, and two of those would be equal. The caller has
  // therefore made sure before that both files can be read.
  if (!kitOpenDwg(drawingState.kit, path) || !kitReadHeader(drawingState.kit)) return out;
  // The VIEW descriptor is the last of the five, so its offset plus its size is where the
  // variables begin. The part before it tells where sections and tables lie, and that changes when
  // entities and blocks are left out.
  const size_t varsAt = kitTableDescOffset(drawingState.kit.header.kitVersion, kitViewTable) + kitTableDescSize;
  out.assign(drawingState.kit.header.raw.begin() + varsAt, drawingState.kit.header.raw.end());
  for (int kind = kitLayerTable; kind <= kitViewTable; ++kind)
    for (const KitTableEntry& e : drawingState.kit.tables[kind]) out.insert(out.end(), e.raw.begin(), e.raw.end());
  kitCloseDwg(drawingState.kit);
  return out;
}

}  // namespace

// Every release 2.6 and 9 sample gets a prototype of its own release: the
// same header (every stored byte of it), the same table entries, no entities
// and no blocks. A sample that has nothing else comes back byte for byte.
// The independent reader sees the same header and tables.
TEST(OldReleasePrototype, EverySampleWrittenInItsOwnRelease) {
  QOR_NEED_SAMPLES();
  std::vector<std::string> files = sampleFiles("r2.6");
  for (const std::string& f : sampleFiles("r9")) files.push_back(f);
  // The samples are many and small; the limit catches a sample directory that is there but
  // incomplete.
  ASSERT_GE(files.size(), 200u) << "samples not found under " << samplesDir();
  std::string pairs;
  int identical = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& in = files[i];
    resetRunSettings();
    testRun().output.state = OutputState{};
    testRun().output.state.viewports.clear();
    kitInit(drawingState.kit);
    ASSERT_TRUE(kitOpenDwg(drawingState.kit, in) && kitReadHeader(drawingState.kit)) << in;
    const KitHeader& h = drawingState.kit.header;
    // Worked out while the drawing is open, because h refers to the shared kit and would describe
    // another file after the next reading. Only a drawing without entities, blocks and extras can
    // equal its prototype byte for byte.
    const bool onlyTables = h.entitiesEnd == h.entitiesStart && h.blocksSize() == 0 &&
                            h.extrasSize() == 0 && drawingState.kit.tables[kitBlockTable].empty();
    // Each prototype needs its own file name, since the independent reader compares the pairs
    // after the loop, when the files must all still exist.
    std::string proto = scratchDir() / ("old" + std::to_string(i) + ".dwg");
    ConsoleCapture capture;
    ASSERT_TRUE(writePrototype(outputFor(testRun().output, runSettings), proto).isOk()) << in;
    kitCloseDwg(drawingState.kit);

    Content a = readContent(in);
    Content b = readContent(proto);
    ASSERT_TRUE(a.ok && b.ok) << in;
    EXPECT_EQ(b.version, a.version) << in;
    EXPECT_EQ(a.vars, b.vars) << in;
    // The prototype drops the blocks, so the input's block table is taken out before the tables
    // are compared.
    a.tables.erase(kitBlockTable);
    EXPECT_EQ(a.tables, b.tables) << in;
    EXPECT_TRUE(b.entities.empty() && b.blocks.empty()) << in;
    EXPECT_EQ(headerAndTableBytes(in), headerAndTableBytes(proto)) << in;
    if (onlyTables) {
      bool same = fileBytes(in) == fileBytes(proto);
      identical += same;
      EXPECT_TRUE(same) << in << " does not come back byte for byte";
    }
    pairs += " '" + in + "' '" + proto + "'";
  }
  // Makes sure that the byte comparison was reached for a good number of samples and did not pass
  // for lack of fitting ones.
  EXPECT_GT(identical, 100);
  if (nodeReady()) {
    // The pairs go to one run of the reader, which is much quicker than starting it for each.
    // Status and output are both checked, because an empty output alone could also come from a
    // reader that failed.
    NodeResult r = runNode("--compare --tables-only --no-handles" + pairs);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.status, 0);
  }
}

// A drawing not read from the release (a new drawing's defaults) written as
// each release before 10: that release's header length, variable count and
// descriptor tags, its variables and tables, release-10 numbers for BYLAYER.
TEST(OldReleasePrototype, NewDrawingInEachOldRelease) {
  struct Case {
    int version;
    size_t headerLength;
    int headerVars;
    uint16_t layerTag;
  };
  // Kit versions 0, 1 and 2 are the releases before 10. The header grows from one to the next, and
  // an empty entity section has to start and end exactly at its length.
  const Case cases[] = {{0, 0x3A1, 114, 0x8009}, {1, 0x3D5, 122, 0x8009}, {2, 0x3EF, 129, 0}};
  bool node = nodeReady();
  for (const Case& c : cases) {
    resetRunSettings();
    testRun().output.state = OutputState{};
    testRun().output.state.viewports.clear();
    newDrawingDefaults(testRun().output.state);
    // The version number is the only thing changed, so the writer has to take the release from it
    // and not from the version text.
    drawingState.kit.header.kitVersion = c.version;  // versionText stays "AC1009"
    // Copies are kept because reading the output replaces both in the shared kit.
    const KitHeaderVars defaults = drawingState.kit.header.vars;
    const KitTables tables = drawingState.kit.tables;
    std::string out = scratchDir() / ("new_old" + std::to_string(c.version) + ".dwg");
    ConsoleCapture capture;
    ASSERT_TRUE(writePrototype(outputFor(testRun().output, runSettings), out).isOk());

    kitInit(drawingState.kit);
    ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit)) << c.version;
    EXPECT_EQ(drawingState.kit.header.kitVersion, c.version);
    EXPECT_EQ(drawingState.kit.header.raw.size(), c.headerLength);
    EXPECT_EQ(drawingState.kit.header.entitiesStart, c.headerLength);
    EXPECT_EQ(drawingState.kit.header.entitiesEnd, c.headerLength);
    EXPECT_EQ(drawingState.kit.header.numHeaderVars, c.headerVars);
    EXPECT_EQ(drawingState.kit.header.tables[kitLayerTable].tag, c.layerTag);
    EXPECT_EQ(drawingState.kit.header.blocksSize(), 0u);
    EXPECT_EQ(drawingState.kit.header.vars.celtype, 256);
    for (const KitVarPlace& place : kitVarPlaces()) {
      // Variables that the release does not store are skipped: those without an offset and those
      // that would reach past the end of the header. CELTYPE is skipped because BYLAYER changes
      // from 32767 to 256 on writing, which is checked above.
      const int off = place.fileOffset[c.version];
      if (off < 0 || off + place.size > static_cast<int>(c.headerLength) ||
          std::strcmp(place.name, "CELTYPE") == 0)
        continue;
      EXPECT_EQ(std::memcmp(kitVarField(drawingState.kit.header.vars, place), kitVarField(defaults, place), place.size), 0)
          << c.version << " " << place.name;
    }
    for (int kind = kitLayerTable; kind <= kitViewTable; ++kind) {
      ASSERT_EQ(drawingState.kit.tables[kind].size(), tables[kind].size()) << c.version << " table " << kind;
      for (size_t i = 0; i < tables[kind].size(); ++i)
        EXPECT_EQ(drawingState.kit.tables[kind][i].name, tables[kind][i].name);
    }
    for (int kind = kitUcsTable; kind < kitTableKinds; ++kind)
      EXPECT_FALSE(kitHasTable(drawingState.kit.header.kitVersion, kind));
    EXPECT_EQ(drawingState.kit.tables[kitStyleTable][0].fontFile, "TXT");
    kitCloseDwg(drawingState.kit);
    if (node) {
      std::string dump = nodeDump(out);
      EXPECT_NE(dump.find("\"error\":0"), std::string::npos) << c.version << dump.substr(0, 300);
      for (const char* want : {"\"LIMMAX\":{\"x\":12,\"y\":9}", "\"name\":\"STANDARD\"", "\"name\":\"CONTINUOUS\""})
        EXPECT_NE(dump.find(want), std::string::npos) << c.version << " " << want;
    }
  }
}

// Entities are not written in the releases before 10: an entity put makes
// the file fail, and no file is left behind.
TEST(OldReleasePrototype, EntitiesAreRefused) {
  for (int version : {0, 1, 2}) {
    newDrawingDefaults(testRun().output.state);
    std::string out = scratchDir() / "refused.dwg";
    // The writer is driven by hand here, step by step, to see what it does with an entity when no
    // higher layer has kept it away.
    ASSERT_TRUE(kitCreateDwg(testRun().output.state.dwg, drawingState.kit, out, 4096));
    kitSetVersion(testRun().output.state.dwg, version);
    kitWriteHeader(testRun().output.state.dwg);
    kitBeginEntities(testRun().output.state.dwg);
    drawingState.kit.entity = KitEntity{};
    drawingState.kit.entity.type = etLine;
    drawingState.kit.entity.pt11[0] = 1;
    kitPutEntityCommon(testRun().output.state.dwg);
    kitPutEntityBody(testRun().output.state.dwg);
    kitEndEntity(testRun().output.state.dwg);
    kitBeginTable(testRun().output.state.dwg, kitBlockTable);
    kitEndTables(testRun().output.state.dwg);
    // The error does not stop the calls in between; it is remembered and comes out here as a
    // result of 0. The file must be gone, and the error text has to name the release.
    EXPECT_EQ(kitFinishDwg(testRun().output.state.dwg), 0) << version;
    EXPECT_FALSE(fs::exists(out)) << version;
    EXPECT_NE(drawingState.kit.diag.error.find(kitVersionTexts[version]), std::string::npos) << drawingState.kit.diag.error;
  }
}

// Release 10 has no polyface meshes: written as release 10, each face record
// becomes a 3DFACE of the mesh vertices it names, with its invisible edges,
// and the POLYLINE, its vertices and SEQEND are not written; in a block too,
// where the run of vertices may end without a SEQEND.
TEST(EntityOutput, Release10PolyfaceMeshAsFaces) {
  newDrawingDefaults(testRun().output.state);
  drawingState.kit.header.kitVersion = 3;
  drawingState.kit.header.vars.celtype = 256;
  // Flag 64 on the POLYLINE makes it a polyface mesh. Its vertices with 192 are corner points, and
  // those with 128 are faces that name corners by number from 1 in groups 71 to 74.
  auto mesh = [](std::vector<ItemList>& out, bool seqend) {
    ItemList pl = list({{0, "POLYLINE"}, {8, "0"}});
    addShort(pl, 62, 5);
    addShort(pl, 70, 64);
    out.push_back(std::move(pl));
    const double at[4][3] = {{0, 0, 0}, {4, 0, 1}, {4, 3, 2}, {0, 3, 3}};
    // A face first: it may name vertices that come after it.
    ItemList quad = list({{0, "VERTEX"}});
    addShort(quad, 70, 128);
    addShort(quad, 62, 3);
    // Gives -1, 2, 3, 4. A negative number names the same corner but makes the edge that starts
    // there invisible.
    for (int k = 0; k < 4; ++k) addShort(quad, 71 + k, k == 0 ? -1 : k + 1);
    out.push_back(std::move(quad));
    for (const auto& p : at) {
      ItemList v = list({{0, "VERTEX"}});
      addPoint(v, 10, p[0], p[1], p[2]);
      addShort(v, 70, 192);
      out.push_back(std::move(v));
    }
    ItemList tri = list({{0, "VERTEX"}});
    addShort(tri, 70, 128);
    // Gives 2, 3, -4 with group 74 left out, so the face has three corners and hides the edge
    // starting at corner 4.
    for (int k = 0; k < 3; ++k) addShort(tri, 71 + k, k == 2 ? -4 : k + 2);
    out.push_back(std::move(tri));
    // All three numbers are 9 and the mesh has four vertices, so no face can be made of it and
    // nothing may appear in the output.
    ItemList stray = list({{0, "VERTEX"}});  // names no vertex of the mesh
    addShort(stray, 70, 128);
    for (int k = 0; k < 3; ++k) addShort(stray, 71 + k, 9);
    out.push_back(std::move(stray));
    if (seqend) out.push_back(list({{0, "SEQEND"}}));
  };
  ListDrawingSource src;
  mesh(src.entities, true);
  // The LINE shows that writing goes back to normal once the mesh has ended.
  src.entities.push_back(list({{0, "LINE"}}));
  KitTableEntry entry;
  entry.kind = kitBlockTable;
  entry.name = "MESH";
  entry.link = -1;
  drawingState.kit.tables[kitBlockTable].push_back(entry);
  ListDrawingSource::Block b;
  b.name = "MESH";
  b.entities.push_back(list({{0, "BLOCK"}}));
  // Without a SEQEND the mesh in the block is ended by ENDBLK, which must not be lost with it.
  mesh(b.entities, false);
  b.entities.push_back(list({{0, "ENDBLK"}}));
  src.blocks.push_back(std::move(b));
  std::string out = scratchDir() / "polyface10.dwg";
  {
    ConsoleCapture capture;
    ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), out, false, src).isOk());
  }
  kitInit(drawingState.kit);
  ASSERT_TRUE(kitOpenDwg(drawingState.kit, out) && kitReadHeader(drawingState.kit));
  ASSERT_EQ(drawingState.kit.header.kitVersion, 3);
  // Gives one short text per section: the type number, and for a 3DFACE its twelve coordinates run
  // together, then the edge flags and the colour. Casting to int is enough because the coordinates
  // are single whole digits.
  auto types = [] {
    std::string seen;
    while (kitNextEntity(drawingState.kit) == 1) {
      kitReadEntityBody(drawingState.kit);
      const KitEntity& e = drawingState.kit.entity;
      seen += std::to_string(e.type);
      if (e.type == et3dFace) {
        seen += "(";
        for (const double* p : {e.pt10, e.pt11, e.pt12, e.pt13})
          for (int k = 0; k < 3; ++k) seen += std::to_string(static_cast<int>(p[k]));
        seen += " " + std::to_string(e.i70) + " " + std::to_string(e.color) + ")";
      }
      seen += " ";
    }
    return seen;
  };
  // The quad: corners 1 to 4, its first edge invisible, its own colour; the
  // triangle: corners 2, 3, 4 and 4 again, its closing edge invisible, the
  // polyline's colour.
  const std::string faces = "22(000401432033 1 3) 22(401432033033 12 5) ";
  kitRewindEntities(drawingState.kit);
  EXPECT_EQ(types(), faces + "1 ");
  ASSERT_TRUE(kitSeekBlock(drawingState.kit, 0));
  kitRewindEntities(drawingState.kit);
  EXPECT_EQ(types(), "12 " + faces + "13 ");
  kitEndBlock(drawingState.kit);
  kitCloseDwg(drawingState.kit);
}
