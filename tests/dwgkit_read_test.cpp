// The DWG kit's reader against the sample drawings: every drawing of the five
// releases reads completely, the facts of expectations.tsv hold, other files
// are refused, and damaged files are read or refused without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dwgkit/byte_reader.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/kit.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

// Every sample drawing of the five releases (relative paths).
std::vector<std::string> sampleDrawings() {
  // Paths are made relative to the samples folder and given forward slashes, because releaseOf()
  // tests them by prefixes such as "r2.6/" and a backslash would send the drawing to the wrong
  // release.
  std::vector<std::string> out;
  for (const std::string& p : sampleFiles()) out.push_back(fs::relative(p, samplesDir()).generic_string());
  return out;
}

// One entity as the kit delivered it (common part, extended data and body).
struct ReadEntity {
  // Copied from the session after the body was read, since the session reuses its one entity
  // record for the next step of the walk.
  KitEntity e;
  bool bodyOk = false;
};

// A drawing read through the kit's operations: header, tables, the entity
// section walk and each block's walk.
struct ReadDrawing {
  // Stays false both when the bytes cannot be opened and when the header is refused. In either
  // case tables, entities and blocks are empty, so check this before indexing into them.
  bool headerOk = false;
  // An error from the block walks carries the prefix "seek: " or "block: "; one from the entity
  // section walk has none.
  std::string error;  // first error met after the header
  KitHeader header;
  // Indexed by table kind. A kind that the drawing's release lacks still has its empty list, so
  // tables[k] is a valid index once the header has been read.
  std::vector<std::vector<KitTableEntry>> tables;
  std::vector<ReadEntity> entities;
  // Taken over after the entity section walk and before the block walks start.
  std::vector<KitJump> jumps;
  // Runs parallel to tables[kitBlockTable], so blocks[b] belongs to entry b. The outer list itself
  // is empty when the block walks were switched off, and an inner one is also empty when its seek
  // failed.
  std::vector<std::vector<ReadEntity>> blocks;  // per block entry (empty when deleted)
  int crcErrors = 0;
  int leftovers = 0;
};

// Finishes the entity that kitNextEntity() has just begun. The order is fixed by the record:
// extended data lies in front of the body, so it is drained first, then the body is read, and the
// session's entity is copied last, when both parts are in it.
ReadEntity takeEntity(KitSession& kit) {
  ReadEntity r;
  // The inner loop needs no body: stepping through the items is what fills the entity's xdata
  // list, which the tests look at afterwards.
  if (kitReadXdataStart(kit))
    while (kitNextXdataItem(kit)) {
    }
  r.bodyOk = kitReadEntityBody(kit) != 0;
  r.e = kit.entity;
  return r;
}

// Reads everything the kit offers; the walks stop at a bounded count, so a
// walk that never ends shows up as an error instead of a hang.
ReadDrawing readDrawing(std::vector<uint8_t> bytes, bool walkBlocks = true) {
  // Every result is copied out of the session before it is closed, so the returned ReadDrawing
  // stands on its own and the tests can compare several of them.
  ReadDrawing d;
  KitSession kit;
  kitInit(kit);
  if (!kitOpenDwgMemory(kit, std::move(bytes))) return d;
  d.headerOk = kitReadHeader(kit) != 0;
  if (!d.headerOk) {
    kitCloseDwg(kit);
    return d;
  }
  d.header = kit.header;
  for (int k = 0; k < kitTableKinds; ++k) {
    d.tables.emplace_back();
    // A first of 1 starts the table from its beginning and 0 asks for the following entry, so the
    // flag is cleared after the first round. Leaving it at 1 would deliver the first entry
    // forever.
    for (int first = 1; kitReadTableEntry(kit, k, first); first = 0) d.tables.back().push_back(kit.tableEntry);
  }
  const size_t limit = 1000000;
  // Puts the walk at the start of the entity section, independent of the table reads before it.
  kitRewindEntities(kit);
  while (d.entities.size() < limit && kitNextEntity(kit)) d.entities.push_back(takeEntity(kit));
  // Tested ahead of the kit's own error, so an endless walk is reported as such even if the kit
  // has an error text as well.
  if (d.entities.size() >= limit) d.error = "entity walk does not end";
  if (d.error.empty()) d.error = kit.diag.error;
  d.jumps = kit.diag.jumps;
  if (walkBlocks) {
    for (size_t b = 0; b < d.tables[kitBlockTable].size(); ++b) {
      // Added before the deleted and seek checks, so that a skipped block still takes its place
      // and later blocks keep the index of their table entry.
      d.blocks.emplace_back();
      if (d.tables[kitBlockTable][b].deleted) continue;
      // A block that cannot be reached is noted and left empty, and the walk goes on with the next
      // one; the first error met is the one that stays.
      if (!kitSeekBlock(kit, static_cast<int>(b))) {
        if (d.error.empty()) d.error = "seek: " + kit.diag.error;
        continue;
      }
      while (d.blocks.back().size() < limit && kitNextEntity(kit)) d.blocks.back().push_back(takeEntity(kit));
      if (d.error.empty() && !kit.diag.error.empty()) d.error = "block: " + kit.diag.error;
      // Closes the walk that the successful kitSeekBlock() began, before the next block is sought.
      // A failed seek does not come here.
      kitEndBlock(kit);
    }
  }
  // Read after the walks and before the close, so the counts cover the header, the tables, the
  // entity section and, when asked for, the blocks.
  d.crcErrors = kit.diag.crcErrors;
  d.leftovers = kit.diag.bodyLeftovers;
  kitCloseDwg(kit);
  return d;
}

// Pass false for walkBlocks when the test looks at the header, the tables and the entity section
// alone; it spares a second round of walks.
ReadDrawing readSample(const std::string& rel, bool walkBlocks = true) {
  return readDrawing(fileBytes(fs::path(samplesDir()) / rel), walkBlocks);
}

// Gives the number the kit is expected to report as kitVersion, which also indexes a variable's
// fileOffset. Folders other than the three named, such as "r12/", give 4. rfind(text, 0) == 0 is a
// "starts with" test.
int releaseOf(const std::string& rel) {
  if (rel.rfind("r2.6/", 0) == 0) return 1;
  if (rel.rfind("r9/", 0) == 0) return 2;
  if (rel.rfind("r10/", 0) == 0) return 3;
  return 4;
}

}  // namespace

TEST(DwgKitRead, EverySampleReadsCompletely) {
  QOR_NEED_SAMPLES();
  auto samples = sampleDrawings();
  // Without this lower bound an empty or misplaced samples folder would give a loop of no rounds
  // and a passing test.
  ASSERT_GT(samples.size(), 300u) << "samples not found under " << samplesDir();
  for (const std::string& rel : samples) {
    SCOPED_TRACE(rel);
    ReadDrawing d = readSample(rel);
    // An ASSERT and not an EXPECT, because the checks below index d.tables, which has no elements
    // when the header was refused.
    ASSERT_TRUE(d.headerOk);
    EXPECT_EQ(d.header.kitVersion, releaseOf(rel));
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.crcErrors, 0);
    // Every stored byte of every body was accounted for by its layout.
    EXPECT_EQ(d.leftovers, 0);
    // A table the release does not have must come back with no entries. For the others the number
    // of entries delivered has to equal the count in the header, deleted entries included.
    for (int k = 0; k < kitTableKinds; ++k)
      EXPECT_EQ(d.tables[k].size(), kitHasTable(d.header.kitVersion, k) ? d.header.tables[k].count : 0u);
    for (const ReadEntity& e : d.entities) EXPECT_TRUE(e.bodyOk);
    for (size_t b = 0; b < d.blocks.size(); ++b) {
      const auto& ents = d.blocks[b];
      if (d.tables[kitBlockTable][b].deleted) continue;
      // Guards front() and back(): even a block without contents holds its BLOCK and its ENDBLK,
      // which makes two.
      ASSERT_GE(ents.size(), 2u);
      EXPECT_EQ(ents.front().e.type, etBlock);
      EXPECT_EQ(ents.back().e.type, etEndblk);
      // The block's flags are stored twice, in the table entry and in the BLOCK entity. Their
      // agreement also shows that the seek landed on the block belonging to this entry.
      EXPECT_EQ(ents.front().e.i70, d.tables[kitBlockTable][b].flags);
    }
  }
}

// The largest sample: counts by type, complex entities in order, handles,
// paper space and extended data.
TEST(DwgKitRead, WorkingDrawingStructure) {
  QOR_NEED_SAMPLES();
  ReadDrawing d = readSample("r12/ACEB10.dwg");
  ASSERT_TRUE(d.headerOk);
  ASSERT_EQ(d.error, "");
  std::map<int, int> byType;
  // inPoly is a two-state switch: 0 outside a polyline, 1 between a POLYLINE and its SEQEND.
  int inPoly = 0, withXdata = 0, paper = 0;
  for (const ReadEntity& r : d.entities) {
    const KitEntity& e = r.e;
    ++byType[e.type];
    EXPECT_GT(e.handleLen, 0);
    if (e.paperSpace) ++paper;
    if (!e.xdata.empty()) {
      ++withXdata;
      // Extended data opens with the application it belongs to, so the first item has to be a
      // 1001.
      EXPECT_EQ(e.xdata.front().group, 1001);
      EXPECT_EQ(e.xdataRaw.size(), e.xdataSize);
    }
    // POLYLINE, its VERTEX entities, then SEQEND.
    if (e.type == etPolyline) {
      // A second POLYLINE before the SEQEND of the first would fail here, and a VERTEX outside a
      // polyline fails in the next branch.
      EXPECT_EQ(inPoly, 0);
      inPoly = 1;
    } else if (e.type == etVertex) {
      EXPECT_EQ(inPoly, 1);
    } else if (e.type == etSeqend && inPoly) {
      inPoly = 0;
    }
  }
  // Catches a polyline still open when the section ends. A SEQEND outside a polyline passes the
  // loop unnoticed, but makes the two counts compared next differ.
  EXPECT_EQ(inPoly, 0);
  EXPECT_EQ(byType[etPolyline], byType[etSeqend]);
  EXPECT_EQ(byType[etViewport], 1);
  EXPECT_EQ(byType[etDimension], 15);
  EXPECT_EQ(paper, static_cast<int>(d.entities.size()));  // drawn in paper space (TILEMODE 0)
  EXPECT_GT(withXdata, 15);
  // The handle seed lies above every handle handed out.
  auto handleValue = [](const uint8_t* h) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | h[i];
    return v;
  };
  uint64_t seed = handleValue(d.header.vars.handseed);
  for (const ReadEntity& r : d.entities) EXPECT_LT(handleValue(r.e.handle), seed);
  EXPECT_EQ(d.header.vars.handles, 1);
  EXPECT_EQ(d.header.vars.tilemode, 0);
}

namespace {

// ---- expectations.tsv

struct Fact {
  // The first three columns of a row. caseText is used by answer() to find the jump or the entity
  // a fact speaks of; drawing and check together form the key of knownWrongFacts().
  std::string drawing, caseText, check;
  std::string name, value;  // check split into its name and the value in parentheses
};

// Turns each row after the column names into a Fact. The check keeps its original wording beside
// the split name and value, since knownWrongFacts() and the failure messages refer to that
// wording.
std::vector<Fact> loadFacts() {
  std::vector<Fact> facts;
  std::ifstream f(fs::path(samplesDir()) / "expectations.tsv");
  std::string line;
  std::getline(f, line);  // column names
  while (std::getline(f, line)) {
    // getline() leaves the carriage return of a CRLF file on the line, where it would end up in
    // the last column and hide the closing parenthesis.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Fact fact;
    std::istringstream s(line);
    std::getline(s, fact.drawing, '\t');
    std::getline(s, fact.caseText, '\t');
    std::getline(s, fact.check, '\t');
    std::string c = fact.check;
    // The full stop has to go before the search, because a value counts only if its parenthesis is
    // the very last character.
    if (!c.empty() && c.back() == '.') c.pop_back();
    // The value is the last parenthesised group ending the check.
    size_t close = c.rfind(')');
    // Searching backwards leaves parentheses inside a name alone: "Insertion base (x) (1)" splits
    // into the name "Insertion base (x)" and the value "1". The blank in " (" belongs to the
    // separator.
    size_t open = close == std::string::npos ? std::string::npos : c.rfind(" (", close);
    if (close != std::string::npos && open != std::string::npos && close + 1 == c.size()) {
      fact.name = c.substr(0, open);
      // In "Center point of arc x (1)" open is 21 and close is 24, so the value starts at 23 and
      // is 24 - 21 - 2 = 1 character long.
      fact.value = c.substr(open + 2, close - open - 2);
    } else {
      // A check without a group at its end is a bare statement. Its value stays empty, which
      // ExpectationsHold treats as "this property is true" unless the answer is a text.
      fact.name = c;
    }
    facts.push_back(fact);
  }
  return facts;
}

// The value part before any explanation ("1 - on", "0.03 = 2 deg").
std::string leadingValue(std::string v) {
  // The separators include their blanks, so a minus sign as in "-7" is not taken for the start of
  // an explanation.
  for (const char* sep : {" - ", " = "}) {
    size_t at = v.find(sep);
    if (at != std::string::npos) v = v.substr(0, at);
  }
  if (v.rfind("index ", 0) == 0) v = v.substr(6);
  // Two ways of writing an empty text. This comes after the explanation has been cut off, so "\'\'
  // - default" is first reduced to \'\' and then cleared.
  if (v == "\\'\\'" || v == "none") v.clear();
  return v;
}

// A value the reader found, as a number or a text.
struct Got {
  bool isText = false;
  double number = 0;
  std::string text;
  // False means that no answer is mapped to the fact, which is different from an answer that does
  // not match: the first is collected as unmapped, the second is compared and fails.
  bool found = true;
};
Got num(double d) { return Got{false, d, {}, true}; }
Got txt(std::string s) { return Got{true, 0, std::move(s), true}; }
Got none() { return Got{false, 0, {}, false}; }

// Looks the variable up by name and reads it from the decoded header, not from the file's bytes.
// component picks x, y or z of a point (0 to 2) or the part of a date; other kinds ignore it.
Got headerVar(const KitHeader& h, const char* name, int component = 0) {
  const KitVarPlace* p = kitVarPlace(name);
  // A negative offset marks a variable that this release does not store. Its field would hold no
  // value from the file, so the answer is none() and not a zero.
  if (!p || p->fileOffset[h.kitVersion] < 0) return none();
  const void* f = kitVarField(h.vars, *p);
  // kitVarField() gives an untyped pointer, so the kind alone decides how the field is read. Each
  // cast must match the type of the fields of that kind.
  switch (p->kind) {
    case kvReal: return num(*static_cast<const double*>(f));
    case kvShort: return num(*static_cast<const int16_t*>(f));
    case kvByte: return num(*static_cast<const uint8_t*>(f));
    case kvPoint2:
    case kvPoint3: return num(static_cast<const double*>(f)[component]);
    case kvText: return txt(static_cast<const char*>(f));
    // A date is two 32-bit numbers, days and milliseconds of the day. Component 1 gives the days,
    // 2 the milliseconds, and 0 both as one number: 10 days and 43200000 ms are 10 + 43200000 /
    // 86400000 = 10.5.
    case kvDate: {
      const int32_t* d = static_cast<const int32_t*>(f);
      if (component == 1) return num(d[0]);
      if (component == 2) return num(d[1]);
      return num(d[0] + d[1] / 86400000.0);
    }
    case kvHandle: return none();
  }
  return none();
}

// Lower case and without leading zeros, so 0x0A1F becomes "a1f". sameValue() evens out case and
// leading zeros on the fact's side.
std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Returns the first entity of the type the case text names, the first entity of the drawing if it
// names none, or null if there is no match. The pointer goes into d.entities and is valid as long
// as d is.
const KitEntity* pickEntity(const ReadDrawing& d, const std::string& caseText) {
  // Most specific words first: "Text aligned between two points".
  static const std::pair<const char*, int> keys[] = {
      {"3d face", et3dFace}, {"Text", etText},     {"Shape", etShape},
      {"dimension", etDimension}, {"insert", etInsert}, {"arc", etArc},
      {"circle", etCircle},  {"line", etLine},     {"point", etPoint},
  };
  int want = -1;
  // The first key found wins, so the order of the list matters: "linear dimension" also contains
  // "line", and is taken as a dimension because that key comes earlier. Upper and lower case are
  // told apart.
  for (auto [k, t] : keys)
    if (caseText.find(k) != std::string::npos) {
      want = t;
      break;
    }
  for (const ReadEntity& r : d.entities)
    if (want < 0 || r.e.type == want) return &r.e;
  return nullptr;
}

// The end is exclusive, so a record starting exactly at end belongs to what follows, and a section
// with begin equal to end holds nothing.
bool inSection(uint32_t at, uint32_t begin, uint32_t end) { return at >= begin && at < end; }

// The reader's answer to one fact, or none() when the fact names nothing the
// records hold.
Got answer(const Fact& f, const ReadDrawing& d) {
  // The groups are tried from the file as a whole down to the single entity, and the first match
  // returns. Some wordings fit more than one group, so moving a group can change which value a
  // fact is compared with.
  const KitHeader& h = d.header;
  const std::string& n = f.name;
  // The name of the folder that directly holds the drawing; for "r12/single/header/menu/MENU1.DWG"
  // it is "menu".
  const std::string folder = fs::path(f.drawing).parent_path().filename().string();

  // ---- file header and sections
  if (n == "Magic string") return txt(h.versionText);
  if (n == "Zero, one or three") return num(h.zeroOneOrThree);
  if (n == "Number of entity sections") return num(h.numEntitySections);
  if (n == "Number of sections") return num(h.numSections);
  if (n == "Number of header variables") return num(h.numHeaderVars);
  if (n == "DWG version") return num(h.dwgVersion);
  if (n.rfind("Start address", 0) == 0) return num(h.entitiesStart);
  if (n.rfind("End address", 0) == 0) return num(h.entitiesEnd);
  if (n == "Size of entities section") return num(h.entitiesEnd - h.entitiesStart);
  if (n == "Size of block entities section") return num(h.blocksSize());
  if (n == "Size of extra entities section") return num(h.extrasSize());
  static const std::pair<const char*, int> tableNames[] = {
      {"block", kitBlockTable}, {"layer", kitLayerTable}, {"style", kitStyleTable},
      {"linetype", kitLinetypeTable}, {"view", kitViewTable}, {"ucs", kitUcsTable},
      {"vport", kitVportTable}, {"appid", kitAppidTable}};
  for (auto [t, kind] : tableNames) {
    const std::string suffix = std::string(" of ") + t + " table";
    const std::string suffix2 = std::string(" in ") + t + " table";
    if (n == "Begin address" + suffix) return num(h.tables[kind].address);
    if (n == "Size of item" + suffix2) return num(h.tables[kind].itemSize);
    if (n == "Number of items" + suffix2) return num(h.tables[kind].count);
  }

  // ---- entity counts (records of the section, JUMP records included)
  auto countIn = [&](uint32_t begin, uint32_t end) {
    int c = 0;
    for (const ReadEntity& r : d.entities) c += inSection(r.e.fileOffset, begin, end);
    for (const KitJump& j : d.jumps) c += inSection(j.fileOffset, begin, end);
    return c;
  };
  if (n == "Number of entities" || n == "Zero entities" || n == "1 entity" || n == "2 entities") {
    int c = countIn(h.entitiesStart, h.entitiesEnd);
    // These names state the count themselves, so the answer is whether it is true: "2 entities"
    // yields '2' - '0' = 2, and the result is 1 if two records were found. ExpectationsHold sets
    // the wanted value to 1 for them.
    if (n != "Number of entities") return num(c == (n[0] == 'Z' ? 0 : n[0] - '0'));
    return num(c);
  }
  if (n == "Number of extra entities") return num(countIn(h.extrasStart, h.extrasStart + h.extrasSize()));

  // ---- header variables, by name
  static const std::map<std::string, std::pair<const char*, int>> vars = {
      {"Angle base in radians", {"ANGBASE", 0}}, {"Angle direction", {"ANGDIR", 0}},
      {"Angular precision", {"AUPREC", 0}}, {"Attdia", {"ATTDIA", 0}}, {"Attreq", {"ATTREQ", 0}},
      {"Attributes", {"ATTMODE", 0}}, {"Attributes visibility", {"ATTMODE", 0}},
      {"Axis mode", {"AXISMODE", 0}}, {"Axis value x", {"AXISUNIT", 0}},
      {"Axis value y", {"AXISUNIT", 1}}, {"Blip mode", {"BLIPMODE", 0}},
      {"Chamfer a", {"CHAMFERA", 0}}, {"Chamfer b", {"CHAMFERB", 0}},
      {"Circle zoom percent", {"ZOOMPERCENT", 0}}, {"Coordinates", {"COORDS", 0}},
      {"Create date", {"TDCREATE", 0}}, {"Create date days", {"TDCREATE", 1}},
      {"Create date miliseconds", {"TDCREATE", 2}}, {"Current color", {"CECOLOR", 0}},
      {"Current layer index", {"CLAYER", 0}}, {"Current linetype", {"CELTYPE", 0}},
      {"Dimension alternate measurement postfix", {"DIMAPOST", 0}},
      {"Dimension alternate units", {"DIMALT", 0}},
      {"Dimension alternate units decimal places", {"DIMALTD", 0}},
      {"Dimension alternate units multiplier", {"DIMALTF", 0}},
      {"Dimension arrowhead block", {"DIMBLK", 0}}, {"Dimension arrowhead size", {"DIMASZ", 0}},
      {"Dimension associative", {"DIMASO", 0}}, {"Dimension baseline spacing", {"DIMDLI", 0}},
      {"Dimension center mark control", {"DIMCEN", 0}},
      {"Dimension extension line extend", {"DIMEXE", 0}},
      {"Dimension extension line extend2", {"DIMDLE", 0}},
      {"Dimension extension line first suppress", {"DIMSE1", 0}},
      {"Dimension extension line second suppress", {"DIMSE2", 0}},
      {"Dimension extension line offset", {"DIMEXO", 0}},
      {"Dimension limits default text", {"DIMLIM", 0}},
      {"Dimension linear measurements scale factor", {"DIMLFAC", 0}},
      {"Dimension maximum tolerance limit", {"DIMTP", 0}},
      {"Dimension measurement postfix", {"DIMPOST", 0}},
      {"Dimension minimum tolerance limit", {"DIMTM", 0}},
      {"Dimension oblique stroke size", {"DIMTSZ", 0}}, {"Dimension rounding", {"DIMRND", 0}},
      {"Dimension scale", {"DIMSCALE", 0}}, {"Dimension sho?", {"DIMSHO", 0}},
      {"Dimension suppression of zeros", {"DIMZIN", 0}},
      {"Dimension text ext inside line position", {"DIMTIH", 0}},
      {"Dimension text ext outside line position", {"DIMTOH", 0}},
      {"Dimension text height", {"DIMTXT", 0}},
      {"Dimension text vertical position", {"DIMTAD", 0}},
      {"Dimension tolerances", {"DIMTOL", 0}}, {"Drag mode", {"DRAGMODE", 0}},
      {"Drawing first x", {"EXTMIN", 0}}, {"Drawing first y", {"EXTMIN", 1}},
      {"Drawing first z", {"EXTMIN", 2}}, {"Drawing second x", {"EXTMAX", 0}},
      {"Drawing second y", {"EXTMAX", 1}}, {"Drawing second z", {"EXTMAX", 2}},
      {"Elevation", {"ELEVATION", 0}}, {"Fast zoom", {"FASTZOOM", 0}}, {"Fill", {"FILLMODE", 0}},
      {"Fillet radius", {"FILLETRAD", 0}}, {"Grid", {"GRIDMODE", 0}},
      {"Grid unit x", {"GRIDUNIT", 0}}, {"Grid unit y", {"GRIDUNIT", 1}},
      {"Insertion base (x)", {"INSBASE", 0}}, {"Insertion base (y)", {"INSBASE", 1}},
      {"Insertion base (z)", {"INSBASE", 2}}, {"Limits check", {"LIMCHECK", 0}},
      {"Limits max x", {"LIMMAX", 0}}, {"Limits max y", {"LIMMAX", 1}},
      {"Limits min x", {"LIMMIN", 0}}, {"Limits min y", {"LIMMIN", 1}},
      {"Linear units format", {"LUNITS", 0}}, {"Linear units precision", {"LUPREC", 0}},
      {"Linetype scale", {"LTSCALE", 0}}, {"Menu", {"MENUNAME", 0}},
      {"Mirror text flag", {"MIRRTEXT", 0}}, {"Ortho", {"ORTHOMODE", 0}},
      {"Osnap mode", {"OSMODE", 0}}, {"Point mode", {"PDMODE", 0}}, {"Point size", {"PDSIZE", 0}},
      {"Polyline width", {"PLINEWID", 0}}, {"Qtext", {"QTEXTMODE", 0}},
      {"Regen", {"REGENMODE", 0}}, {"Sketch increment", {"SKETCHINC", 0}},
      {"Sketch type", {"SKPOLY", 0}}, {"Snap", {"SNAPMODE", 0}}, {"Span", {"SNAPMODE", 0}},
      {"Snap iso pair", {"SNAPISOPAIR", 0}}, {"Span angle in radians", {"SNAPANG", 0}},
      {"Span base x", {"SNAPBASE", 0}}, {"Span base y", {"SNAPBASE", 1}},
      {"Span resolution x", {"SNAPUNIT", 0}}, {"Span resolution y", {"SNAPUNIT", 1}},
      {"Span style", {"SNAPSTYL", 0}}, {"Spline frame", {"SPLFRAME", 0}},
      {"Spline segments", {"SPLINESEGS", 0}}, {"Text size", {"TEXTSIZE", 0}},
      {"Text style index", {"TEXTSTYLE", 0}}, {"Thickness", {"THICKNESS", 0}},
      {"Trace width", {"TRACEWID", 0}}, {"Tree depth", {"TREEDEPTH", 0}},
      {"Unit mode", {"UNITMODE", 0}}, {"Units for angles", {"AUNITS", 0}},
      {"User real 1", {"USERR1", 0}}, {"User real 2", {"USERR2", 0}},
      {"User real 3", {"USERR3", 0}}, {"User real 4", {"USERR4", 0}},
      {"User real 5", {"USERR5", 0}}, {"User timer", {"USRTIMER", 0}},
      {"View ctrl x", {"VIEWCTR", 0}}, {"View ctrl y", {"VIEWCTR", 1}},
      {"View ctrl z", {"VIEWCTR", 2}}, {"View dir x", {"VIEWDIR", 0}},
      {"View dir y", {"VIEWDIR", 1}}, {"View dir z", {"VIEWDIR", 2}},
      {"View size", {"VIEWSIZE", 0}}, {"World view", {"WORLDVIEW", 0}},
  };
  // Entity-section facts use the same words as a few header ones ("Text
  // height"); the drawing's folder decides.
  const bool entityFile = f.drawing.find("/entity/") != std::string::npos;
  if (!entityFile) {
    if (auto it = vars.find(n); it != vars.end()) return headerVar(h, it->second.first, it->second.second);
    if (n == "User integer") {
      // The folder names the variable; the blank drawings hold all five at 0.
      if (folder.rfind("user_integer_", 0) == 0) {
        // "user_integer_" is 13 characters long, so the folder "user_integer_3" leaves "3" and
        // gives USERI3.
        std::string var = "USERI" + folder.substr(13);
        return headerVar(h, var.c_str());
      }
      // Without a telling folder the first of the five that is not 0 is taken. If they are all 0,
      // USERI1 stands for them.
      for (const char* v : {"USERI1", "USERI2", "USERI3", "USERI4", "USERI5"})
        if (headerVar(h, v).number != 0) return headerVar(h, v);
      return headerVar(h, "USERI1");
    }
  }

  // ---- JUMP records
  if (f.caseText.find("jump") != std::string::npos) {
    // The case text says which section the jump record itself lies in, not where it leads. If
    // several jumps lie in that section, the last one is used.
    bool extra = f.caseText.find("extra") != std::string::npos;
    const KitJump* j = nullptr;
    for (const KitJump& k : d.jumps)
      if (inSection(k.fileOffset, extra ? h.extrasStart : h.entitiesStart,
                    extra ? h.extrasStart + h.extrasSize() : h.entitiesEnd))
        j = &k;
    if (!j) return none();
    if (n == "Get entity type") return num(etJump);
    if (n == "Entity size") return num(j->size);
    if (n == "Raw address for jump") return num(j->target);
    // The stored target has two parts, an address in the low 24 bits and a flag in the top byte.
    // 0x80000010 splits into address 0x10 and flag 0x80, which is 128.
    if (n == "Address to jump") return num(j->target & 0xFFFFFF);
    if (n == "Address flag") return num(j->target >> 24);
    if (n == "CRC16 of jump") return txt(hex(j->crcStored));
    return none();
  }

  // ---- the entity of a single-entity drawing
  const KitEntity* e = pickEntity(d, f.caseText);
  if (!e) return none();
  auto pt = [&](const double* p, const std::string& axis) {
    return num(p[axis == "x" ? 0 : axis == "y" ? 1 : 2]);
  };
  // A name ending in a blank and one character is split there: "Center point of arc x" gives the
  // axis "x" and the stem "Center point of arc", which is then looked up among the points. Other
  // names keep an empty axis.
  std::string axis = n.size() > 2 && n[n.size() - 2] == ' ' ? n.substr(n.size() - 1) : "";
  std::string stem = axis.empty() ? n : n.substr(0, n.size() - 2);
  if (n == "Get entity type") return num(e->type);
  if (n == "Entity size") return num(e->size);
  // The entity's own name stands in front of " layer index" (12 characters), so the ending is
  // compared and one line serves the different entity types.
  if (n.size() > 12 && n.compare(n.size() - 12, 12, " layer index") == 0) return num(e->layer);
  if (n == "Entity handling id") {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | e->handle[i];
    return txt(hex(v));
  }
  if (n.rfind("CRC16 of ", 0) == 0) return txt(hex(e->crcStored));
  if (n == "Entity elevation") return num(e->elevation);
  if (n == "Entity thickness") return num(e->thickness);
  if (n == "Entity block index") return num(e->block);
  if (n == "Entity rotation in rad") return num(e->a50);
  if (n == "Entity x scale") return num(e->r41);
  if (n == "Entity y scale") return num(e->r42);
  if (n == "Entity z scale") return num(e->r43);
  if (n == "Length of EED data") return num(e->xdataSize);
  if (n == "Theree EED items") return num(e->xdata.size() == 3);
  if (n.rfind("EED #", 0) == 0) {
    // The digit after "EED #" counts from 0 and indexes the items directly. A number beyond the
    // last item gives none().
    size_t i = static_cast<size_t>(n[5] - '0');
    if (i >= e->xdata.size()) return none();
    const KitXdataItem& x = e->xdata[i];
    // The file stores the code as one byte, the group less 1000. A fact about the separator means
    // that byte: group 1070 is 70.
    if (n.find("separator") != std::string::npos) return num(x.group - 1000);
    // The group decides which member of the item holds the value, so reading another member would
    // compare something the item does not carry.
    switch (x.group) {
      case 1001:
      case 1003: return num(x.index);
      case 1070: return num(x.i16);
      case 1071: return num(x.i32);
      case 1040:
      case 1041:
      case 1042: return num(x.real);
      case 1000: return txt(x.text);
      default: return none();
    }
  }
  static const std::map<std::string, int> points = {
      {"Entity", 10}, {"Entity 1", 10}, {"Entity 2", 11}, {"Center point of arc", 10},
      {"Center point of circle", 10}, {"Circle center point", 10},
      {"First point of 3d face", 10}, {"Second point of 3d face", 11},
      {"Third point of 3d face", 12}, {"Fourth point of 3d face", 13},
      {"Attdef start point", 10}, {"Attdef end point", 11}, {"Text insert point", 10},
      {"Text aligned to point", 11}, {"Shape", 10}, {"Default text position", 11},
      {"Defining point", 10}, {"Extension defining point 1", 13},
      {"Extension defining point 2", 14}};
  // "Entity x1" / "Entity y2": the digit picks the point.
  if (n.size() == 9 && n.rfind("Entity ", 0) == 0 && std::isdigit(static_cast<unsigned char>(n[8]))) {
    // In "Entity y2" the axis is at position 7 and the digit at 8. This gives the axis "y" and the
    // stem "Entity 2", which the table maps to point 11.
    axis = n.substr(7, 1);
    stem = std::string("Entity ") + n[8];
  }
  // A point's name without an axis is not answered here, since one number cannot stand for the
  // whole point; it goes on to the comparisons below.
  if (auto it = points.find(stem); it != points.end() && !axis.empty()) {
    const double* p = it->second == 10   ? e->pt10
                      : it->second == 11 ? e->pt11
                      : it->second == 12 ? e->pt12
                      : it->second == 13 ? e->pt13
                                         : e->pt14;
    return pt(p, axis);
  }
  if (stem == "Start point of arc") return pt(e->pt10, axis);  // the facts' name for the centre
  // The record uses the same field for a radius and a text height, depending on the entity type.
  if (n == "Arc radius" || n == "Radius of arc" || n == "Radius of circle" || n == "Circle radius" ||
      n == "Attdef height" || n == "Text height" || n == "Shape height")
    return num(e->r40);
  if (n == "Angle from of arc") return num(e->a50);
  if (n == "Angle to of arc" || n == "Arc angle to in radians") return num(e->a51);
  if (n == "Attdef attribute") return txt(e->text2);
  if (n == "Attdef default" || n == "Text value") return txt(e->text1);
  if (n == "Attdef prompt") return txt(e->text3);
  // Single bits of the flag word are compared as 0 or 1. With i70 = 5 the attribute is invisible
  // (1) and to be verified (4), but not constant (2).
  if (n == "Attdef flags - invisible") return num((e->i70 & 1) != 0);
  if (n == "Attdef flags - constant") return num((e->i70 & 2) != 0);
  if (n == "Attdef flags - verify") return num((e->i70 & 4) != 0);
  if (n == "Attdef generation flags - backwards") return num((e->i71 & 2) != 0);
  if (n == "Attdef generation flags - upside/down") return num((e->i71 & 4) != 0);
  if (n == "Attdef horizontal alignment" || n == "Text horizontal alignment") return num(e->i72);
  if (n == "Attdef text style index" || n == "Shape load number") return num(e->style);
  if (n == "Attdef width scale factor") return num(e->r41);
  if (n == "Shape item number") return num(e->shapeNumber);
  // The low four bits hold the type; what is set above them is left out of the comparison.
  if (n == "Dimension type") return num(e->i70 & 0x0F);
  static const std::pair<const char*, int> polyFlags[] = {
      {"closed", 1}, {"curve_fit", 2}, {"spline_fit", 4}, {"polyline_3d", 8}, {"mesh", 16}};
  for (auto [word, bit] : polyFlags)
    if (n == std::string("Polyline flag ") + word + " variable") return num((e->i70 & bit) != 0);
  return none();
}

// Facts of expectations.tsv that do not describe the drawing, with the
// reason; everything else must hold.
const std::map<std::string, std::string>& knownWrongFacts() {
  // The key is the drawing's path, a bar and the check exactly as the file writes it, final full
  // stop included. ExpectationsHold builds the same key, so a changed character makes the entry
  // ineffective.
  static const std::map<std::string, std::string> m = {
      // The same drawing is also said to hold "acad", which it does.
      {"r12/single/blank/BLANK.DWG|Menu (\\'\\' - default).", "contradicts the fact beside it"},
      // The arc's stored centre is (5, 5) (its CRC holds); radius and end
      // angle of the same facts match.
      {"r12/single/entity/arc/ARC1.DWG|Center point of arc x (1).", "centre is (5, 5)"},
      {"r12/single/entity/arc/ARC1.DWG|Center point of arc y (1).", "centre is (5, 5)"},
      {"r12/single/entity/arc/ARC2.DWG|Center point of arc x (1).", "centre is (5, 5)"},
      {"r12/single/entity/arc/ARC2.DWG|Center point of arc y (1).", "centre is (5, 5)"},
      // The drawing has one block, so its only index is 0.
      {"r12/single/entity/insert/INSERT1.DWG|Entity block index (3).", "one block only"},
      // The fact gives the first part of the name only; the drawing goes on
      // with "KLMNO\PQRSTUVW..." in the name's second field.
      {"r12/single/header/menu/MENU1.DWG|Menu (C:\\ABCDEFG\\HIJ - longest string with escapes).",
       "first part of the name only"},
      // The fact lost its value; the drawing holds the postfix "0123456789abcde".
      {"r2.6/single/header/dim_alternate_measurement_postfix/D2.DWG|"
       "Dimension alternate measurement postfix ().",
       "value missing"},
  };
  return m;
}

// Texts match exactly, or without regard to case and leading zeros; numbers match within a small
// tolerance. What kind of comparison is made depends on the reader's answer, not on the look of
// the fact.
bool sameValue(const Got& got, const std::string& want) {
  if (got.isText) {
    std::string w = want;
    // Hex facts (handles, CRCs) are written in lower case, sometimes with 0x.
    if (w.rfind("0x", 0) == 0) w = w.substr(2);
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string g = got.text;
    std::string gl = g;
    for (char& c : gl) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Stops before the last character, so "0000" becomes "0" and not an empty text. "0x00A1" from
    // a fact and "a1" from hex() meet as "a1".
    auto trimZeros = [](std::string s) {
      size_t i = 0;
      while (i + 1 < s.size() && s[i] == '0') ++i;
      return s.substr(i);
    };
    // The looser comparison needs a wanted text that is not empty. Two empty texts are already
    // equal by the first half.
    return g == want || (trimZeros(gl) == trimZeros(w) && !w.empty());
  }
  char* end = nullptr;
  // A 0x prefix is read as a whole number in base 16, anything else as a decimal number. end is
  // left at the first character not used.
  double w = want.rfind("0x", 0) == 0 ? static_cast<double>(std::strtoull(want.c_str(), &end, 16))
                                      : std::strtod(want.c_str(), &end);
  // Refuses a text with no number in it and one with something after the number, so a value that
  // leadingValue() did not fully reduce fails instead of matching by its first digits.
  if (end == want.c_str() || *end != 0) return false;
  // The tolerance grows with the wanted value but does not shrink below 1e-9: for 1000 it is 1e-6,
  // for 0.5 it stays 1e-9.
  return std::fabs(got.number - w) <= 1e-9 * std::max(1.0, std::fabs(w));
}

}  // namespace

TEST(DwgKitRead, ExpectationsHold) {
  QOR_NEED_SAMPLES();
  std::vector<Fact> facts = loadFacts();
  ASSERT_GT(facts.size(), 800u);
  // Many facts speak of the same drawing, so it is read once and kept. The map does not move its
  // elements, and the reference d stays valid while others are added.
  std::map<std::string, ReadDrawing> cache;
  int checked = 0;
  std::vector<std::string> unmapped;
  for (const Fact& f : facts) {
    SCOPED_TRACE(f.drawing + ": " + f.check);
    auto it = cache.find(f.drawing);
    // The block walks are left out because answer() does not look at them.
    if (it == cache.end()) it = cache.emplace(f.drawing, readSample(f.drawing, false)).first;
    const ReadDrawing& d = it->second;
    ASSERT_TRUE(d.headerOk);
    Got got = answer(f, d);
    // Collected and reported after the loop, so a new wording in the file fails the test instead
    // of being passed over, and the other facts are still checked.
    if (!got.found) {
      unmapped.push_back(f.drawing + ": " + f.check);
      continue;
    }
    ++checked;
    std::string want = leadingValue(f.value);
    // Facts that state a property rather than a value: "Theree EED items.",
    // "Zero entities (blank file)."
    if ((f.value.empty() && !got.isText) || f.name == "Zero entities" || f.name == "1 entity" ||
        f.name == "2 entities")
      want = "1";
    if (f.name == "Magic string") want = d.header.versionText;  // the text is not given
    // The entity section begins where the header ends, so the size of the stored header is the
    // address to expect.
    if (f.name == "Start address of entities section" && f.value.empty())
      want = std::to_string(d.header.raw.size());
    // With no entities the section is empty, and its end coincides with its start.
    if (f.name == "End address of entities section" && f.value.empty() && d.entities.empty())
      want = std::to_string(d.header.entitiesStart);  // said of empty drawings only
    bool ok = sameValue(got, want);
    // A listed fact has to fail. If the file or the reader changes so that it holds, the test asks
    // for the entry to be removed from the list, which keeps the list from hiding more than it
    // should.
    if (knownWrongFacts().count(f.drawing + "|" + f.check)) {
      EXPECT_FALSE(ok) << "a fact listed as wrong now holds";
      continue;
    }
    EXPECT_TRUE(ok) << "reader has " << (got.isText ? "'" + got.text + "'" : std::to_string(got.number))
                    << ", fact says '" << want << "'";
  }
  for (const std::string& u : unmapped) ADD_FAILURE() << "fact without a mapping: " << u;
}

namespace {

std::vector<uint8_t> sample(const std::string& rel) { return fileBytes(fs::path(samplesDir()) / rel); }

// Takes its own copy of the bytes because the session takes them over; the caller can go on using
// its vector.
bool headerReads(std::vector<uint8_t> bytes) {
  KitSession kit;
  kitInit(kit);
  if (!kitOpenDwgMemory(kit, std::move(bytes))) return false;
  bool ok = kitReadHeader(kit) != 0;
  // Ties the return value to the error text in both directions: a refusal must say why, and a
  // success must not leave an error behind.
  EXPECT_EQ(ok, kit.diag.error.empty());
  kitCloseDwg(kit);
  return ok;
}

}  // namespace

TEST(DwgKitRead, OtherFilesAreRefused) {
  QOR_NEED_SAMPLES();
  for (const char* rel : {"unsupported/r1.4-entities.dwg", "unsupported/r2.10-block.dwg"}) {
    SCOPED_TRACE(rel);
    auto bytes = sample(rel);
    ASSERT_FALSE(bytes.empty());
    EXPECT_FALSE(headerReads(bytes));
  }
  // A drawing that reads well apart from its first six bytes, so the refusal can be due to nothing
  // but the version text.
  std::vector<uint8_t> later = sample("r12/single/blank/BLANK.DWG");
  std::memcpy(later.data(), "AC1012", 6);  // a later release, written by hand
  EXPECT_FALSE(headerReads(later));
  EXPECT_FALSE(headerReads({}));
  // A drawing in the text format DXF. It names a supported version, AC1009, but not at the start
  // of the file.
  std::string text = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n0\nENDSEC\n0\nEOF\n";
  EXPECT_FALSE(headerReads(std::vector<uint8_t>(text.begin(), text.end())));
  // The right version text on a file too short to hold a header.
  EXPECT_FALSE(headerReads(std::vector<uint8_t>{'A', 'C', '1', '0', '0', '9', 0, 0}));
  // Without a header read nothing else answers.
  KitSession kit;
  kitInit(kit);
  // The session was set up but holds no file, and the calls have to answer 0 from that state.
  EXPECT_EQ(kitReadTableEntry(kit, kitLayerTable, 1), 0);
  EXPECT_EQ(kitNextEntity(kit), 0);
  EXPECT_EQ(kitSeekBlock(kit, 0), 0);
}

TEST(DwgKitRead, TableEntriesComeInFileOrder) {
  QOR_NEED_SAMPLES();
  // Works on the session directly, because readDrawing() hides the restart of a table and the call
  // past its end.
  KitSession kit;
  kitInit(kit);
  ASSERT_TRUE(kitOpenDwgMemory(kit, sample("r10/entities.dwg")));
  ASSERT_TRUE(kitReadHeader(kit));
  std::vector<std::string> names;
  for (int first = 1; kitReadTableEntry(kit, kitBlockTable, first); first = 0) names.push_back(kit.tableEntry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"BLOCK1", "BLOCK2", "*D"}));
  EXPECT_EQ(kitReadTableEntry(kit, kitBlockTable, 0), 0);  // past the last
  ASSERT_TRUE(kitReadTableEntry(kit, kitBlockTable, 1));   // first again
  EXPECT_EQ(kit.tableEntry.name, "BLOCK1");
  // Release 10 has viewports (the first one deleted) but no application ids.
  ASSERT_TRUE(kitReadTableEntry(kit, kitVportTable, 1));
  EXPECT_TRUE(kit.tableEntry.deleted);
  EXPECT_EQ(kit.tableEntry.name, "*ACTIVE");
  // A table the release does not have answers like an empty one.
  EXPECT_EQ(kitReadTableEntry(kit, kitAppidTable, 1), 0);
  // Each entry keeps its stored bytes.
  ASSERT_TRUE(kitReadTableEntry(kit, kitLayerTable, 1));
  EXPECT_EQ(kit.tableEntry.raw.size(), kit.header.tables[kitLayerTable].itemSize);
  EXPECT_EQ(kit.tableEntry.color, 7);
  // The three entries have the indices 0 to 2, so 3 is the first index outside the table.
  EXPECT_FALSE(kitSeekBlock(kit, 3));  // no such block
  kitCloseDwg(kit);
}

TEST(DwgKitRead, JumpsAreFollowedAndLoopsStop) {
  QOR_NEED_SAMPLES();
  auto bytes = sample("r12/single/entity/jump/JUMP1.DWG");
  ReadDrawing d = readDrawing(bytes);
  ASSERT_EQ(d.error, "");
  // The order of types shows that the two sections were joined at the right places: the walk
  // leaves the entity section for the polyline head and comes back for its vertices.
  std::vector<int> types;
  for (const ReadEntity& r : d.entities) types.push_back(r.e.type);
  // The polyline head lives in the extra section, its vertices in the entity section.
  EXPECT_EQ(types, (std::vector<int>{etPolyline, etVertex, etVertex, etVertex, etSeqend}));
  ASSERT_EQ(d.jumps.size(), 2u);
  // Point the jump back from the extra section at itself: the walk must end.
  const KitJump back = d.jumps[1];
  std::vector<uint8_t> loop = bytes;
  // A target with the top bit set is counted from the start of the extra section, so the jump's
  // own place is its file offset less extrasStart. Without the subtraction it would point
  // elsewhere.
  uint32_t self = 0x80000000u | (back.fileOffset - d.header.extrasStart);
  // The target lies four bytes into the record, lowest byte first.
  for (int i = 0; i < 4; ++i) loop[back.fileOffset + 4 + i] = static_cast<uint8_t>(self >> (8 * i));
  ReadDrawing l = readDrawing(loop);
  EXPECT_NE(l.error, "");
  // The bound is far below the limit in readDrawing(), so the kit itself has to notice the loop;
  // running into the limit would not pass.
  EXPECT_LT(l.entities.size(), 10u);
}

TEST(DwgKitRead, CrcMismatchIsCountedNotFatal) {
  QOR_NEED_SAMPLES();
  auto bytes = sample("r12/single/entity/line/LINE1.DWG");
  ReadDrawing clean = readDrawing(bytes);
  ASSERT_EQ(clean.crcErrors, 0);
  ASSERT_EQ(clean.entities.size(), 1u);
  // A changed coordinate byte of the line (its x1 lies 10 bytes in).
  std::vector<uint8_t> bad = bytes;
  // Byte 16 is the seventh of the eight bytes that begin at 10. Its lowest bit is worth a
  // sixteenth of the leading power of two, so a stored 1.0 would become 1.0625: a plain change of
  // value, and still an ordinary number.
  bad[clean.entities[0].e.fileOffset + 16] ^= 0x01;
  ReadDrawing d = readDrawing(bad);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.crcErrors, 1);
  ASSERT_EQ(d.entities.size(), 1u);
  EXPECT_FALSE(d.entities[0].e.crcOk);
  EXPECT_NE(d.entities[0].e.pt10[0], clean.entities[0].e.pt10[0]);
  // A changed header variable (LTSCALE's last byte).
  bad = bytes;
  // The index 4 is the release number of an R12 drawing, as in releaseOf(). The change lies inside
  // the stretch covered by the header's CRC, so the header is marked and still read.
  bad[kitVarPlace("LTSCALE")->fileOffset[4] + 7] ^= 0x01;
  d = readDrawing(bad);
  EXPECT_TRUE(d.headerOk);
  EXPECT_FALSE(d.header.crcOk);
  EXPECT_EQ(d.crcErrors, 1);
}

// Truncated drawings and drawings with flipped bytes: the reader reports an
// error or reads what is there, and never reads outside the file (the suite
// runs under AddressSanitizer) nor walks forever.
TEST(DwgKitRead, DamagedDrawingsAreHandled) {
  QOR_NEED_SAMPLES();
  const char* rels[] = {"r2.6/entities.dwg", "r9/entities.dwg", "r10/entities.dwg",
                        "r12/entities-2d.dwg", "r12/ACEB10.dwg", "r12/single/entity/arc/ARC2.DWG",
                        "r12/single/entity/jump/JUMP1.DWG"};
  // A fixed seed gives the same damage on each run, so a failing case can be repeated.
  std::mt19937 rng(20261222);
  int cases = 0, refused = 0;
  for (const char* rel : rels) {
    SCOPED_TRACE(rel);
    const auto bytes = sample(rel);
    ASSERT_FALSE(bytes.empty());
    // Large drawings get fewer cases, since each case reads the whole drawing, blocks included.
    const bool big = bytes.size() > 20000;
    // Truncations: every offset through the header, then evenly spaced.
    size_t step = big ? bytes.size() / 150 : 7;
    // Small files are cut every 3 bytes below 0x700 and every 7 bytes after that. A large file of
    // 30000 bytes has a step of 200 and gets 150 cuts. The first cut is at 0, an empty file.
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 0x700 && !big ? 3 : step)) {
      std::vector<uint8_t> t(bytes.begin(), bytes.begin() + cut);
      // The result of a single case is not judged, because damage may or may not hit something the
      // reader needs. What counts is that the call returns; refusals are merely tallied.
      ReadDrawing d = readDrawing(t);
      ++cases;
      refused += !d.headerOk;
    }
    // Byte flips: one to four random bytes set to random values.
    int flips = big ? 150 : 400;
    for (int i = 0; i < flips; ++i) {
      std::vector<uint8_t> t = bytes;
      int n = 1 + static_cast<int>(rng() % 4);
      // Positions may repeat and a byte may receive the value it had, so now and then a case
      // changes fewer bytes than n.
      for (int k = 0; k < n; ++k) t[rng() % t.size()] = static_cast<uint8_t>(rng());
      ReadDrawing d = readDrawing(t);
      ++cases;
      refused += !d.headerOk;
    }
  }
  // Shows that the loops really ran, and the next line that some of the damage was bad enough to
  // be refused.
  EXPECT_GT(cases, 3000);
  EXPECT_GT(refused, 0);
}

// The bytes the records do not interpret are kept: the header as stored, each
// entry's and entity's own bytes, room left in a table, the file's tail.
TEST(DwgKitRead, UninterpretedBytesAreKept) {
  QOR_NEED_SAMPLES();
  for (const char* rel : {"r12/single/entity/line/LINE1.DWG", "r12/ACEB10.dwg", "r10/entities.dwg"}) {
    SCOPED_TRACE(rel);
    const auto bytes = sample(rel);
    ReadDrawing d = readDrawing(bytes);
    ASSERT_EQ(d.error, "");
    const KitHeader& h = d.header;
    // Has to hold before the comparison, which would otherwise run past the end of the file's
    // bytes.
    ASSERT_LE(h.raw.size(), bytes.size());
    EXPECT_TRUE(std::equal(h.raw.begin(), h.raw.end(), bytes.begin()));
    for (int k = 0; k < kitTableKinds; ++k)
      for (const KitTableEntry& e : d.tables[k])
        EXPECT_TRUE(std::equal(e.raw.begin(), e.raw.end(), bytes.begin() + e.fileOffset));
    for (const ReadEntity& r : d.entities) {
      // The stored size covers the whole record from its first byte, so raw must be exactly that
      // long and match the file from the entity's offset.
      ASSERT_EQ(r.e.raw.size(), r.e.size);
      EXPECT_TRUE(std::equal(r.e.raw.begin(), r.e.raw.end(), bytes.begin() + r.e.fileOffset));
    }
    // The tail is what follows the section that ends last, whichever of the three it is. The
    // starts are widened before adding, so the sum is not formed in 32 bits.
    size_t tail = bytes.size() - std::max<size_t>({h.entitiesEnd, size_t(h.blocksStart) + h.blocksSize(),
                                                    size_t(h.extrasStart) + h.extrasSize()});
    EXPECT_EQ(h.trailer.size(), tail);
  }
  // LINE1 leaves room for a second viewport, ACEB10 for two more blocks.
  EXPECT_EQ(readSample("r12/single/entity/line/LINE1.DWG").header.tableSlack[kitVportTable].size(), 253u);
  EXPECT_EQ(readSample("r12/ACEB10.dwg").header.tableSlack[kitBlockTable].size(), 90u);
  EXPECT_EQ(readSample("r12/ACEB10.dwg").header.tableSlack[kitLayerTable].size(), 0u);
}

// A release-12 file whose header holds one variable less (the last one, as
// release 11 writes them): the header ends at the entity section's sentinel.
TEST(DwgKitRead, ShorterRelease12HeaderReads) {
  QOR_NEED_SAMPLES();
  std::vector<uint8_t> b = sample("r12/single/blank/BLANK.DWG");
  ASSERT_GT(b.size(), 0x6BFu);
  const size_t cut = kitVarPlace("VISRETAIN")->fileOffset[4];
  // Takes out the two bytes of the variable. Whatever lay behind it is now two bytes nearer the
  // start, which the addresses corrected next have to reflect.
  b.erase(b.begin() + cut, b.begin() + cut + 2);
  // Lowers a 32-bit address, stored lowest byte first, by the two bytes removed. 0x14 and 0x18 are
  // the start and the end of the entity section.
  auto shift = [&](size_t at) {
    uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
    v -= 2;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (size_t at : {0x14, 0x18, 0x1C, 0x24}) shift(at);
  // The address lies 6 bytes into each table descriptor; the tables are behind the cut, so each
  // moves by the same two bytes.
  for (int k = 0; k < kitTableKinds; ++k) shift(kitTableDescOffset(4, k) + 6);
  b[0x11] = 204;
  // Computed last, because the addresses and the byte at 0x11 just changed lie within the stretch
  // it covers. It is stored right behind that stretch, at the place where the removed variable
  // began.
  uint16_t crc = kitCrc16(std::span<const uint8_t>(b).first(cut), 0xC0C1);
  b[cut] = static_cast<uint8_t>(crc);
  b[cut + 1] = static_cast<uint8_t>(crc >> 8);
  ReadDrawing d = readDrawing(b);
  ASSERT_TRUE(d.headerOk);
  EXPECT_EQ(d.error, "");
  EXPECT_TRUE(d.header.crcOk);
  // The bytes up to the cut and the two bytes of the CRC.
  EXPECT_EQ(d.header.raw.size(), cut + 2);
  EXPECT_EQ(d.header.vars.maxactvp, 16);  // the variables before the cut are all there
  EXPECT_EQ(d.tables[kitLayerTable].size(), 1u);
  EXPECT_EQ(d.tables[kitLayerTable][0].name, "0");
}

namespace {

// Builds a record byte by byte in the file's order, lowest byte first: u16(0x1A2) appends A2 and
// then 01.
struct Bytes {
  std::vector<uint8_t> b;
  void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(int v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void f64(double d) {
    // The double is copied as a bit pattern and written out by shifts, so values such as 1e-300
    // arrive unchanged.
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) u8(static_cast<int>(bits >> (8 * i)) & 0xFF);
  }
};

// Replaces the only entity of an R12 drawing by `entity`, moving every
// section and table address behind it.
std::vector<uint8_t> withOnlyEntity(std::vector<uint8_t> b, std::vector<uint8_t> entity) {
  // Both addresses are read before the bytes are moved; end is needed afterwards to tell which
  // addresses lay behind the old section.
  const uint32_t start = loadU32(&b[0x14]), end = loadU32(&b[0x18]);
  // Signed, because the new entity may be shorter than the old one. An old section of 40 bytes and
  // an entity of 100 give 60, the reverse gives -60.
  const int32_t delta = static_cast<int32_t>(entity.size()) - static_cast<int32_t>(end - start);
  b.erase(b.begin() + start, b.begin() + end);
  b.insert(b.begin() + start, entity.begin(), entity.end());
  auto move = [&](size_t at, bool always) {
    uint32_t v = loadU32(&b[at]);
    // An address in front of the old end stays as it is, which includes 0.
    if (always || v >= end) v += delta;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  move(0x18, true);
  for (size_t at : {0x1C, 0x24}) move(at, false);
  for (int k = 0; k < kitTableKinds; ++k) move(kitTableDescOffset(4, k) + 6, false);
  // Must follow the address changes, since they lie in the 0x6BD bytes it covers. Otherwise the
  // header would count as a CRC error and the test below would fail on that.
  uint16_t crc = kitCrc16(std::span<const uint8_t>(b).first(0x6BD), 0xC0C1);
  b[0x6BD] = static_cast<uint8_t>(crc);
  b[0x6BE] = static_cast<uint8_t>(crc >> 8);
  return b;
}

}  // namespace

TEST(DwgKitRead, EveryExtendedDataCodeDecodes) {
  QOR_NEED_SAMPLES();
  // Each item starts with its code, the group less 1000, followed by data whose form depends on
  // the code: a length and characters for 1000, a length and bytes for 1004, eight bytes for a
  // handle, three doubles for a point.
  Bytes x;  // the extended data items
  x.u8(1), x.u16(0);                           // 1001 application 0
  x.u8(0), x.u8(3), x.b.insert(x.b.end(), {'a', 'b', 'c'});  // 1000 "abc"
  x.u8(2), x.u8(0);                            // 1002 "{"
  x.u8(3), x.u16(0);                           // 1003 layer 0
  x.u8(4), x.u8(2), x.u8(0xDE), x.u8(0xAD);    // 1004 two bytes
  x.u8(5);                                     // 1005 handle 0x1A2
  for (int v : {0, 0, 0, 0, 0, 0, 0x01, 0xA2}) x.u8(v);
  // The first coordinate repeats the code, so points in the wrong order would be noticed.
  for (int c = 10; c <= 13; ++c) x.u8(c), x.f64(c), x.f64(1e-300), x.f64(-2);  // 1010..1013
  for (int c = 40; c <= 42; ++c) x.u8(c), x.f64(c + 0.5);                     // 1040..1042
  // The mask turns -7 into 0xFFF9, stored as F9 FF; the reader has to bring the sign back.
  x.u8(70), x.u16(-7 & 0xFFFF);                // 1070 -7
  x.u8(71), x.u32(123456789);                  // 1071
  x.u8(2), x.u8(1);                            // 1002 "}"
  Bytes e;
  e.u8(etLine), e.u8(kitEfExtra | kitEfHandle | kitEfElevation);
  // Holds the place for the size, which is known once the rest is written.
  e.u16(0);  // size, set below
  e.u16(0), e.u16(0);  // layer, options
  e.u8(kitExXdata), e.u16(static_cast<int>(x.b.size()));
  e.b.insert(e.b.end(), x.b.begin(), x.b.end());
  // One byte of length, then that many bytes of handle.
  e.u8(1), e.u8(0x4C);  // handle
  for (double d : {1.0, 2.0, 3.0, 4.0}) e.f64(d);
  // The size counts the two CRC bytes still to be added. With 163 bytes of extended data the
  // record has 208 bytes here, so 210 is stored as D2 00. It has to be in place before the CRC is
  // taken over it.
  e.b[2] = static_cast<uint8_t>((e.b.size() + 2) & 0xFF);
  e.b[3] = static_cast<uint8_t>((e.b.size() + 2) >> 8);
  e.u16(kitCrc16(e.b, 0xC0C1));

  ReadDrawing d = readDrawing(withOnlyEntity(sample("r12/single/entity/line/LINE1.DWG"), e.b));
  ASSERT_EQ(d.error, "");
  // Confirms that both checksums written by the test are right, the header's and the entity's,
  // before the contents are looked at.
  ASSERT_EQ(d.crcErrors, 0);
  ASSERT_EQ(d.entities.size(), 1u);
  const KitEntity& k = d.entities[0].e;
  EXPECT_EQ(k.xdataSize, x.b.size());
  std::vector<int> groups;
  for (const KitXdataItem& it : k.xdata) groups.push_back(it.group);
  EXPECT_EQ(groups, (std::vector<int>{1001, 1000, 1002, 1003, 1004, 1005, 1010, 1011, 1012, 1013,
                                      1040, 1041, 1042, 1070, 1071, 1002}));
  ASSERT_EQ(k.xdata.size(), 16u);
  EXPECT_EQ(k.xdata[1].text, "abc");
  EXPECT_EQ(k.xdata[4].chunk, (std::vector<uint8_t>{0xDE, 0xAD}));
  // The eight stored bytes are kept in full, while the length counts from the first one that is
  // not zero: 0x1A2 needs two.
  EXPECT_EQ(k.xdata[5].handleLen, 2);
  EXPECT_EQ(k.xdata[5].handle[6], 0x01);
  EXPECT_EQ(k.xdata[5].handle[7], 0xA2);
  EXPECT_EQ(k.xdata[9].point[0], 13.0);
  EXPECT_EQ(k.xdata[9].point[1], 1e-300);  // kept as stored; the 1e-200 rule is the caller's
  EXPECT_EQ(k.xdata[12].real, 42.5);
  EXPECT_EQ(k.xdata[13].i16, -7);
  EXPECT_EQ(k.xdata[14].i32, 123456789);
  EXPECT_EQ(k.xdata[15].brace, 1);
  EXPECT_EQ(k.pt11[1], 4.0);  // the body after the data reads right
  // The walk hands the same items out one by one.
  KitSession kit;
  kitInit(kit);
  ASSERT_TRUE(kitOpenDwgMemory(kit, withOnlyEntity(sample("r12/single/entity/line/LINE1.DWG"), e.b)));
  ASSERT_TRUE(kitReadHeader(kit));
  ASSERT_TRUE(kitNextEntity(kit));
  ASSERT_TRUE(kitReadXdataStart(kit));
  int n = 0;
  while (kitNextXdataItem(kit)) EXPECT_EQ(kit.entity.xd.group, groups[n++]);
  // Guards against a walk that ends early, which the comparisons inside the loop would not show.
  EXPECT_EQ(n, 16);
  // An unknown code makes the entity unreadable rather than misread.
  std::vector<uint8_t> bad = e.b;
  // Behind the prefix come one byte for the extra flags and two for the length, so this is the
  // code of the first item. The entity's CRC no longer fits either, but a mismatch alone sets no
  // error, as CrcMismatchIsCountedNotFatal shows; the error comes from the code.
  bad[kitEntityPrefix + 3] = 99;
  kitCloseDwg(kit);
  ReadDrawing b2 = readDrawing(withOnlyEntity(sample("r12/single/entity/line/LINE1.DWG"), bad));
  EXPECT_NE(b2.error, "");
}
