// The synthetic drawings (synthetic_drawings.h: every entity type and
// optional field, every kind of extended data, odd table entries, long texts,
// extreme reals) stored by qorpak and extracted as DXF by qorunpak (and by
// qorpak -u): every file loads in ezdxf and passes its audit, and holds what
// our reader finds in the source drawing, table by table, block by block and
// entity by entity, numbers as numbers.
//
// The expected DXF is made here from the reader's item lists and table
// entries, not by the DXF writer. Where the way through the library takes
// something away on purpose (groups the encoder leaves out as defaults,
// removed tables), a named rule allows exactly that difference; every rule
// is counted and printed at the end. What is known to be open (outside the
// DXF writer) is listed the same way, marked as such.
//
// QOR_SHOW_DIFFERENCES=1 prints every difference a rule allows, where it
// was met; QOR_KEEP=1 keeps the work directory under /tmp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/run_support.h"
#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "output/dxf_writer.h"
#include "platform/console.h"
#include "synthetic_drawings.h"
#include "tests/drawing_read_source.h"
#include "tests/dxf_reader.h"
#include "tests/test_support.h"
#include "base/run_settings.h"
#include "tools/run_output.h"

namespace fs = std::filesystem;

namespace {

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

struct OptionRun {
  std::string name = {};                  // option set, as the differences name it
  std::vector<std::string> pack = {};     // qorpak options
  const char* program = nullptr;          // the extracting program; none: our DXF writer over the source
  std::vector<std::string> extract = {};  // its options
  bool single = true;                     // reals as single-precision values
  bool shapeFile = false;                 // the shape file is there while extracting
  bool tablesRemoved = false;             // no prototype drawing
  bool purged = false;                    // unused table entries purged
  bool kind0 = false;                     // a kind 0 library: blocks shared by name with earlier drawings
  bool handlesRemoved = false;
  bool xdataRemoved = false;    // extended data and paper space removed
  int quantBits = -1;           // model-space coordinates within half a step of 2^-bits
  int digits = 16;              // decimals of the reals
  bool sysvarsRemoved = false;  // a new drawing's header variables
};

// ---------------------------------------------------------------------------
// What the DXF should hold: group codes with a number or a text.

struct Want {
  int code;
  bool number;
  double value;
  std::string text;
};
using WantGroup = std::vector<Want>;
const char* const kAnyHandle = "*";  // a handle value that any handle matches

struct WantBuilder {
  WantGroup g;
  WantBuilder& text(int code, const std::string& t) {
    g.push_back({code, false, 0, t});
    return *this;
  }
  WantBuilder& num(int code, double v) {
    g.push_back({code, true, v, ""});
    return *this;
  }
  WantBuilder& angle(int code, double radians) { return num(code, radians * kDegrees); }
  WantBuilder& point(int code, const double* p, int dimension) {
    for (int i = 0; i < dimension; ++i) num(code + 10 * i, p[i]);
    return *this;
  }
};

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t c : bytes) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

// An entity's items as DXF groups: angles in degrees, points with 3
// coordinates (2 in files before release 10, but for 3DLINE and 3DFACE),
// binary chunks in hexadecimal; entity names, markers and groups with
// negative codes are not part of a DXF file.
WantGroup wantedEntity(const Item* list, bool from10) {
  WantBuilder b;
  int dimension = from10 ? 3 : 2;
  if (list && (list->text == "3DLINE" || list->text == "3DFACE")) dimension = 3;
  for (const Item* it = list; it; it = it->next) {
    if (it->code < 0) continue;
    switch (ctypeOf(it->code)) {
      case ctReal:
        b.num(it->code, it->value.real);
        break;
      case ctAngle:
        b.angle(it->code, it->value.real);
        break;
      case ctPoint2:
        b.point(it->code, it->value.point, 2);
        break;
      case ctPoint3:
        b.point(it->code, it->value.point, dimension);
        break;
      case ctShort:
        b.num(it->code, it->value.i16);
        break;
      case ctLong:
        b.num(it->code, it->value.i32);
        break;
      case ctString:
        it->code == 1004 ? b.text(1004, hex(it->chunk)) : b.text(it->code, it->text);
        break;
      default:
        break;
    }
  }
  return b.g;
}

// ---------------------------------------------------------------------------
// The source drawing as our reader finds it.

struct Source {
  std::string name;
  int kitVersion = 0;
  std::vector<WantGroup> entities;
  // Blocks in table order: name and entities, BLOCK ... ENDBLK.
  std::vector<std::pair<std::string, std::vector<WantGroup>>> blocks;
  std::vector<KitTableEntry> tables[kitTableKinds];
  // The header variables the reader delivers, by name.
  std::map<std::string, Item> header;
};

Source readSource(const fs::path& path, const std::string& name) {
  Source s;
  s.name = name;
  ConsoleCapture quiet;
  resetRunSettings();
  if (!drawingLoaded(loadDrawing(path.string()))) {
    ADD_FAILURE() << "cannot read " << path << quiet.out;
    return s;
  }
  s.kitVersion = drawingState.kit.header.kitVersion;
  bool from10 = s.kitVersion >= 3;
  DrawingReadSource src;
  src.withViewports = true;
  std::vector<ItemList> lists;
  EXPECT_TRUE(src.drawingEntities(lists));
  for (const ItemList& l : lists) s.entities.push_back(wantedEntity(l.head(), from10));
  for (int k = 0; k < src.blockCount(); ++k) {
    std::vector<ItemList> block;
    EXPECT_TRUE(src.blockEntities(k, block)) << src.blockName(k);
    s.blocks.emplace_back(src.blockName(k), std::vector<WantGroup>());
    for (const ItemList& l : block) s.blocks.back().second.push_back(wantedEntity(l.head(), from10));
    // A DXF names every block in its BLOCK entity.
    WantGroup& head = s.blocks.back().second.front();
    bool named = false;
    for (const Want& w : head) named |= w.code == 2;
    if (!named) head.insert(head.begin() + 1, Want{2, false, 0, src.blockName(k)});
  }
  for (int kind = 0; kind < kitTableKinds; ++kind) s.tables[kind] = drawingState.kit.tables[kind];
  for (const SysVar& v : sysVarTable) {
    Item value;
    if (getVar(v.name, &value) == resNormal) s.header[v.name] = value;
  }
  closeDrawing();
  drawingState.kit.tables.clear();
  return s;
}

// The name of a linetype of the source's table.
std::string tableLinetype(const Source& s, int index) {
  const auto& lt = s.tables[kitLinetypeTable];
  return index >= 0 && index < static_cast<int>(lt.size()) ? lt[size_t(index)].name : "CONTINUOUS";
}

// A table entry in its DXF form: the groups of each table as the DXF
// standard gives them (the low seven bits of the flags).
WantGroup wantedEntry(const Source& s, int kind, const KitTableEntry& e, bool from10) {
  WantBuilder b;
  int dim = from10 ? 3 : 2;
  int flags = e.flags & 0x7F;
  switch (kind) {
    case kitLinetypeTable:
      b.text(0, "LTYPE").text(2, e.name).num(70, flags).text(3, e.description).num(72, e.alignment ? e.alignment : 'A');
      b.num(73, e.dashCount).num(40, e.patternLength);
      for (int i = 0; i < e.dashCount; ++i) b.num(49, e.dashes[size_t(i)]);
      break;
    case kitLayerTable:
      b.text(0, "LAYER").text(2, e.name).num(70, flags);
      b.num(62, e.color == 0 ? 256 : e.color == -1 ? 0 : e.color).text(6, tableLinetype(s, e.linetype));
      break;
    case kitStyleTable:
      b.text(0, "STYLE").text(2, (e.flags & 1) ? "" : e.name).num(70, flags).num(40, e.height);
      b.num(41, e.widthFactor).angle(50, e.oblique).num(71, e.generation).num(42, e.lastHeight);
      b.text(3, e.fontFile).text(4, e.bigFontFile);
      break;
    case kitViewTable:
      b.text(0, "VIEW").text(2, e.name).num(70, flags).num(40, e.viewHeight).num(41, e.viewWidth);
      b.point(10, e.viewCenter, 2).point(11, e.viewDir, dim).point(12, e.target, dim).num(42, e.lensLength);
      b.num(43, e.frontZ).num(44, e.backZ).angle(50, e.twist).num(71, e.viewMode);
      break;
    case kitUcsTable:
      b.text(0, "UCS").text(2, e.name).num(70, flags);
      b.point(10, e.ucsOrigin, dim).point(11, e.ucsXDir, dim).point(12, e.ucsYDir, dim);
      break;
    case kitVportTable:
      b.text(0, "VPORT").text(2, e.name).num(70, flags).point(10, e.vpLowerLeft, 2).point(11, e.vpUpperRight, 2);
      b.point(12, e.vpCenter, 2).point(13, e.vpSnapBase, 2).point(14, e.vpSnapUnit, 2).point(15, e.vpGridUnit, 2);
      b.point(16, e.viewDir, 3).point(17, e.target, 3).num(40, e.vpViewSize).num(41, e.vpAspect);
      b.num(42, e.lensLength).num(43, e.frontZ).num(44, e.backZ).angle(50, e.vpSnapAngle).angle(51, e.twist);
      b.num(71, e.viewMode).num(72, e.vpCircleZoom).num(73, e.vpFastZoom).num(74, e.vpUcsIcon);
      b.num(75, e.vpSnapMode).num(76, e.vpGridMode).num(77, e.vpSnapStyle).num(78, e.vpSnapIsoPair);
      break;
    case kitAppidTable:
      b.text(0, "APPID").text(2, e.name).num(70, flags);
      break;
    case kitDimstyleTable: {
      const KitTableEntry::Dim& d = e.dim;
      b.text(0, "DIMSTYLE").text(2, e.name).num(70, flags).text(3, d.dimpost).text(4, d.dimapost);
      b.text(5, d.dimblk).text(6, d.dimblk1).text(7, d.dimblk2);
      for (auto [code, v] : std::initializer_list<std::pair<int, double>>{
               {40, d.dimscale}, {41, d.dimasz},   {42, d.dimexo},   {43, d.dimdli},   {44, d.dimexe},  {45, d.dimrnd},
               {46, d.dimdle},   {47, d.dimtp},    {48, d.dimtm},    {140, d.dimtxt},  {141, d.dimcen}, {142, d.dimtsz},
               {143, d.dimaltf}, {144, d.dimlfac}, {145, d.dimtvp},  {146, d.dimtfac}, {147, d.dimgap}, {71, d.dimtol},
               {72, d.dimlim},   {73, d.dimtih},   {74, d.dimtoh},   {75, d.dimse1},   {76, d.dimse2},  {77, d.dimtad},
               {78, d.dimzin},   {170, d.dimalt},  {171, d.dimaltd}, {172, d.dimtofl}, {173, d.dimsah}, {174, d.dimtix},
               {175, d.dimsoxd}, {176, d.dimclrd}, {177, d.dimclre}, {178, d.dimclrt}})
        b.num(code, v);
      break;
    }
    default:
      break;
  }
  return b.g;
}

struct TableName {
  int kind;
  const char* name;
};
const TableName kTables[] = {{kitVportTable, "VPORT"}, {kitLinetypeTable, "LTYPE"},   {kitLayerTable, "LAYER"},
                             {kitStyleTable, "STYLE"}, {kitViewTable, "VIEW"},        {kitUcsTable, "UCS"},
                             {kitAppidTable, "APPID"}, {kitDimstyleTable, "DIMSTYLE"}};

// A header variable in its DXF form.
WantGroup wantedVariable(const std::string& name, const Item& value, int versionCode) {
  WantBuilder b;
  int dimension = versionCode > 9 ? 3 : 2;
  switch (value.code) {
    case ctReal:
      if (name == "ANGBASE" || name == "SNAPANG")
        b.angle(50, value.value.real);
      else
        b.num(40, value.value.real);
      break;
    case ctPoint2:
      b.point(10, value.value.point, 2);
      break;
    case ctPoint3:
      b.point(10, value.value.point, versionCode < 11 && name.rfind("EXT", 0) == 0 ? 2 : dimension);
      break;
    case ctShort:
    case ctFlag:
      b.num(70, value.value.i16);
      break;
    case ctString: {
      static const std::map<std::string, int> groups = {{"CELTYPE", 6},   {"CLAYER", 8},   {"HANDSEED", 5},
                                                        {"TEXTSTYLE", 7}, {"DIMSTYLE", 2}, {"PUCSNAME", 2},
                                                        {"UCSNAME", 2}};
      auto g = groups.find(name);
      if (name == "CECOLOR")
        b.num(62, value.text == "BYLAYER" ? 256 : std::atoi(value.text.c_str()));
      else if (name == "ACADVER")
        b.text(1, versionCode == 10 ? "AC1006" : "AC1009");
      else
        b.text(g == groups.end() ? 1 : g->second, value.text);
      break;
    }
    default:
      break;
  }
  return b.g;
}

// ---------------------------------------------------------------------------
// The documented differences, and what is known to be open; each is counted
// and printed at the end.

struct Where {
  const OptionRun& run;
  const std::string& type;  // entity type or table name
  int code;                 // the group concerned (0 for the entity as a whole)
  const Want* want;         // the expected value, when there is one
  const WantGroup* entity;  // the expected entity, when there is one
  const std::string& fault;
  const std::string& got;             // our value, when there is one
  double polylineStart, polylineEnd;  // widths of the last POLYLINE
  bool upgraded;                      // a drawing of an older release written as release 12
};

struct Difference {
  bool open;  // a fault of the drawing path, to be mended
  const char* what;
  bool (*matches)(const Where&);
  long seen = 0;
};

bool missing(const Where& w) { return w.fault == "missing"; }
bool oneOf(const std::string& type, std::initializer_list<const char*> types) {
  for (const char* t : types)
    if (type == t) return true;
  return false;
}
bool textLike(const std::string& type) { return oneOf(type, {"TEXT", "ATTDEF", "ATTRIB"}); }

// The value of the first group with the code, or `fallback`.
double wantNumber(const WantGroup& g, int code, double fallback) {
  for (const Want& w : g)
    if (w.code == code && w.number) return w.value;
  return fallback;
}

// A group the encoder leaves out because it holds the value the output side
// assumes for it (a point is looked at as a whole).
bool leftOutAsDefault(const Where& w) {
  if (!w.run.program || !missing(w) || !w.want || !w.entity) return false;
  const std::string& t = w.type;
  const WantGroup& e = *w.entity;
  int code = w.code;
  int point = (code >= 10 && code <= 39) ? 10 + code % 10 : (code >= 210 && code <= 239) ? 210 : 0;
  double v = w.want->value;
  auto is = [&](double x) { return w.want->number && v == x; };
  if (point == 210) return wantNumber(e, 210, 0) == 0 && wantNumber(e, 220, 0) == 0 && wantNumber(e, 230, 1) == 1;
  if (point == 10 && t == "POLYLINE") return wantNumber(e, 30, 0) == 0;
  if (point == 11 && textLike(t)) return wantNumber(e, 72, 0) == 0 && wantNumber(e, t == "TEXT" ? 73 : 74, 0) == 0;
  switch (code) {
    case 6:
      return oneOf(t, {"VERTEX", "SEQEND", "ENDBLK"});
    case 7:
      return textLike(t) && w.want->text == "STANDARD";
    case 8:
      return oneOf(t, {"SEQEND", "ENDBLK", "BLOCK"});
    case 38:
    case 39:
      return is(0);
    case 40:
      return (t == "POLYLINE" && is(0)) || (t == "VERTEX" && is(w.polylineStart));
    case 41:
      return (t == "POLYLINE" && is(0)) || (t == "VERTEX" && is(w.polylineEnd)) ||
             (oneOf(t, {"TEXT", "SHAPE", "INSERT", "ATTDEF", "ATTRIB"}) && is(1));
    case 42:
      return (t == "INSERT" && is(1)) || (t == "VERTEX" && is(0));
    case 43:
      return t == "INSERT" && is(1);
    case 44:
    case 45:
      return t == "INSERT" && is(0);
    case 50:
      return oneOf(t, {"POINT", "TEXT", "SHAPE", "INSERT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0);
    case 51:
      return oneOf(t, {"TEXT", "SHAPE", "ATTDEF", "ATTRIB"}) && is(0);
    case 62:
      return t == "VERTEX";
    case 66:
      return t == "INSERT" && is(0);
    case 70:
    case 71:
      if (t == "INSERT") return is(0) || is(1);
      if (code == 70) return oneOf(t, {"POLYLINE", "VERTEX", "3DFACE"}) && is(0);
      return oneOf(t, {"POLYLINE", "TEXT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0);
    case 72:
    case 73:
      return oneOf(t, {"POLYLINE", "TEXT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0);
    case 74:
      return oneOf(t, {"POLYLINE", "VERTEX", "ATTDEF", "ATTRIB"}) && is(0);
    case 75:
      return t == "POLYLINE" && is(0);
    default:
      return false;
  }
}

// A zero group of a DIMENSION whose type has no such group. The groups of
// each type by the DXF reference and the CAD application's files: 13 and 14
// of linear, angular and ordinate dimensions; 15 of diameters, radii and
// angles; 16 of two-line angles; 40 of diameters and radii; 50 of rotated and
// 52 of linear (rotated and aligned) dimensions.
bool notOfTheDimensionsType(const Where& w) {
  if (w.type != "DIMENSION" || !missing(w) || !w.entity) return false;
  const int group = (w.code >= 10 && w.code < 40) ? 10 + w.code % 10 : w.code;
  const int type = static_cast<int>(wantNumber(*w.entity, 70, 0)) & 0x1F;
  const std::map<int, std::set<int>> typesOf{{13, {0, 1, 2, 5, 6}}, {14, {0, 1, 2, 5, 6}}, {15, {2, 3, 4, 5}},
                                             {16, {2}},             {40, {3, 4}},          {50, {0}},
                                             {52, {0, 1}}};
  auto of = typesOf.find(group);
  if (of == typesOf.end() || of->second.count(type)) return false;
  const int coordinates = group < 40 ? 3 : 1;
  for (int k = 0; k < coordinates; ++k)
    if (wantNumber(*w.entity, group + 10 * k, 0) != 0) return false;
  return true;
}

// The name an expected table entry or entity gives in group 2.
std::string wantName(const Where& w) {
  if (w.entity)
    for (const Want& x : *w.entity)
      if (x.code == 2 && !x.number) return x.text;
  return "";
}

Difference differences[] = {
    {false, "without a prototype: $DIMSTYLE and $UCSNAME name entries of the tables not kept (none, *UNNAMED)",
     [](const Where& w) {
       return w.run.tablesRemoved &&
              ((w.type == "$DIMSTYLE" && w.got == "*UNNAMED") || (w.type == "$UCSNAME" && w.got.empty()));
     }},
    {false, "without a prototype: a release 10 drawing stores no $WORLDVIEW, a new drawing's 1 stays",
     [](const Where& w) { return w.run.tablesRemoved && w.type == "$WORLDVIEW" && w.got == "1"; }},
    {false, "-kx: paper space not kept, the prototype drawing's TILEMODE is 1",
     [](const Where& w) { return w.run.xdataRemoved && w.type == "$TILEMODE" && w.got == "1"; }},
    {false,
     "without system variables or handle seed stored, an older drawing comes out as release 12, with a new "
     "drawing's application id ACAD",
     [](const Where& w) { return w.upgraded && w.type == "APPID" && w.fault == "not in the source"; }},
    {false,
     "a kind 0 library keeps no BLOCK entities: rebuilt from the block record (no handle, the path text as group 1)",
     [](const Where& w) {
       return w.run.kind0 && w.type == "BLOCK" &&
              ((w.code == 5 && missing(w)) || (w.code == 1 && w.fault.rfind("extra", 0) == 0 && w.got.empty()));
     }},
    {false, "without a prototype: a linetype record keeps no description (the name stands for it) and is flagged 64",
     [](const Where& w) {
       return w.run.tablesRemoved && w.type == "LTYPE" &&
              ((w.code == 3 && w.got == wantName(w)) || (w.code == 70 && w.got == "64"));
     }},
    {false, "without a prototype: a style record keeps no last height (42)",
     [](const Where& w) { return w.run.tablesRemoved && w.type == "STYLE" && w.code == 42 && w.got == "0.0"; }},
    {false, "without a prototype: application ids in the reserved APPID slots are flagged 64",
     [](const Where& w) { return w.run.tablesRemoved && w.type == "APPID" && w.code == 70 && w.got == "64"; }},
    {false, "groups the encoder leaves out as defaults (the layer of BLOCK, ENDBLK and SEQEND, thickness 0, ...)",
     leftOutAsDefault},
    {false,
     "a DIMENSION's groups that its type does not have (13, 14, 15, 16, 40, 50, 52), zero in the drawing: left "
     "out as in the CAD application's files",
     notOfTheDimensionsType},
};

// Documented differences of whole entities or tables.
Difference appidSlots{false, "without a prototype the APPID table counts its 15 reserved slots", nullptr};
Difference tablesRemoved{
    false,
    "without a prototype: views, UCSs, viewports and dimension styles are not kept; the VPORT *ACTIVE entry is "
    "made from the header (the window's corners and aspect ratio a new drawing's)",
    nullptr};

extern Difference bareViewports;
Difference handlesLeftOut{false, "handles removed (-kh)", nullptr};
Difference xdataLeftOut{false, "-kx: extended data and paper space removed", nullptr};
Difference newHeader{false, "system variables removed: a new drawing's header (not compared)", nullptr};
Difference release12Tables{false, "release 10 output: no APPID and DIMSTYLE tables", nullptr};
Difference sharedBlocks{
    false, "-ey: a named block stored by an earlier drawing of the library stands for this drawing's, its "
    "entities with handles of this drawing", nullptr};
Difference purgedEntries{false, "-ey: layers, linetypes and styles that no entity refers to are purged", nullptr};

class DifferenceReport : public ::testing::Environment {
 public:
  void TearDown() override {
    std::vector<const Difference*> all{&appidSlots,   &tablesRemoved,   &newHeader,
                                       &handlesLeftOut,   &xdataLeftOut, &release12Tables, &sharedBlocks,
                                       &bareViewports,    &purgedEntries};
    for (const Difference& d : differences) all.push_back(&d);
    for (const Difference* p : all)
      if (const Difference& d = *p; d.seen)
        std::printf("%s (%ld times): %s\n",
                    d.open ? "KNOWN OPEN difference, to go once mended" : "documented difference", d.seen, d.what);
  }
};
const auto* const differenceReport = ::testing::AddGlobalTestEnvironment(new DifferenceReport);

// ---------------------------------------------------------------------------
// Comparison of one DXF file with its source.

struct Comparison {
  OptionRun run;
  bool upgraded = false;  // a drawing of an older release written as release 12
  std::vector<std::string> faults;

  // Where the comparison is.
  const WantGroup* entity = nullptr;  // the expected entity or table entry in hand
  bool inTables = false;
  bool coordinate = false;  // the value compared is a model-space coordinate
  double polylineStart = 0, polylineEnd = 0;

  void fault(const std::string& where, const std::string& type, int code, const Want* want, const std::string& what,
             const std::string& got = "") {
    Where w{run, type, code, want, entity, what, got, polylineStart, polylineEnd, upgraded};
    for (Difference& d : differences) {
      if (d.matches(w)) {
        ++d.seen;
        if (std::getenv("QOR_SHOW_DIFFERENCES"))
          std::printf("%s: %s: group %d %s\n", d.what, where.c_str(), code, what.c_str());
        return;
      }
    }
    faults.push_back(where + ": group " + std::to_string(code) + " " + what);
  }

  bool sameNumber(double want, const std::string& text) const {
    std::string t = dxfTrim(text);
    char* end = nullptr;
    double got = std::strtod(t.c_str(), &end);
    if (t.empty() || *end) return false;
    // Printed with `digits` decimals (relative to the mantissa from 1e20
    // on), read back to the nearest double.
    double unit = std::pow(10.0, -run.digits) * (std::fabs(want) >= 1e20 ? std::fabs(want) : 1.0);
    double tol = 0.5 * unit * 1.000001 + std::fabs(want) * 4e-16;
    if (run.single) tol = std::max(tol, std::fabs(want) * 1.2e-7 + 1.2e-38);
    if (coordinate && run.quantBits >= 0) tol += 0.5 * std::ldexp(1.0, -run.quantBits) * (1 + 1e-6);
    return std::fabs(got - want) <= tol;
  }

  bool same(const Want& w, const DxfPair& p) {
    if (w.code != p.code) return false;
    int c = w.code;
    bool point = (c >= 10 && c <= 37) || (c >= 1010 && c <= 1033 && c % 10 <= 3);
    coordinate = point && !inTables && entity && wantNumber(*entity, 67, 0) != 1;
    if (w.number) return sameNumber(w.value, p.value);
    if (w.code == 5 && w.text == kAnyHandle) return !dxfTrim(p.value).empty();
    if (w.code == 1004) return p.value == w.text;
    return caretDecoded(p.value) == w.text;
  }

  static std::string shown(const Want& w) {
    if (!w.number) return "'" + w.text + "'";
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", w.value);
    return b;
  }

  // The k-th group of each code against our k-th; extended data in order.
  void group(const WantGroup& want, const DxfGroup& ours, const std::string& type, const std::string& where) {
    std::map<int, std::vector<const Want*>> w;
    std::map<int, std::vector<const DxfPair*>> o;
    std::vector<const Want*> wx;
    std::vector<const DxfPair*> ox;
    for (const Want& x : want) (x.code >= 1000 ? wx.push_back(&x) : w[x.code].push_back(&x));
    for (const DxfPair& p : ours) (p.code >= 1000 ? ox.push_back(&p) : o[p.code].push_back(&p));
    for (const auto& [code, values] : w) {
      const auto& mine = o[code];
      for (size_t k = 0; k < values.size(); ++k) {
        if (k >= mine.size()) {
          fault(where, type, code, values[k], "missing");
        } else if (!same(*values[k], *mine[k])) {
          fault(where, type, code, values[k], "is '" + mine[k]->value + "', expected " + shown(*values[k]),
                dxfTrim(mine[k]->value));
        }
      }
    }
    for (const auto& [code, values] : o) {
      size_t have = w.count(code) ? w[code].size() : 0;
      for (size_t k = have; k < values.size(); ++k)
        fault(where, type, code, nullptr, "extra '" + values[k]->value + "'", dxfTrim(values[k]->value));
    }
    if (wx.size() != ox.size()) {
      fault(where, type, 1000, nullptr,
            "extended data of " + std::to_string(ox.size()) + " items, expected " + std::to_string(wx.size()));
      return;
    }
    for (size_t i = 0; i < wx.size(); ++i) {
      if (!same(*wx[i], *ox[i]))
        fault(where, type, wx[i]->code, wx[i],
              "extended data item " + std::to_string(i) + " is " + std::to_string(ox[i]->code) + " '" + ox[i]->value +
                  "', expected " + shown(*wx[i]));
    }
  }

  // A table entry's key: its name, or for a shape file's style (which has
  // none) "*" and the file.
  template <class G>
  static std::string entryKey(const G& g) {
    std::string name, file;
    for (const auto& p : g) {
      if constexpr (std::is_same_v<G, WantGroup>) {
        if (p.code == 2) name = p.text;
        if (p.code == 3) file = p.text;
      } else {
        if (p.code == 2) name = p.value;
        if (p.code == 3) file = p.value;
      }
    }
    return name.empty() ? "*" + file : name;
  }

  // Table entries by key.
  void entries(const std::vector<WantGroup>& want, const std::vector<DxfGroup>& ours, const std::string& table) {
    inTables = true;
    std::map<std::string, const DxfGroup*> mine;
    for (const DxfGroup& g : ours)
      if (!mine.emplace(entryKey(g), &g).second) fault(table + " " + entryKey(g), table, 2, nullptr, "twice");
    for (const WantGroup& w : want) {
      std::string key = entryKey(w), where = table + " " + key;
      auto it = mine.find(key);
      entity = &w;
      if (it == mine.end()) {
        fault(where, table, 0, nullptr, "missing");
      } else {
        group(w, *it->second, table, where);
        mine.erase(it);
      }
      entity = nullptr;
    }
    for (const auto& [key, g] : mine) fault(table + " " + key, table, 0, nullptr, "not in the source");
    inTables = false;
  }

  void entities(const std::vector<WantGroup>& want, const std::vector<DxfGroup>& ours, const std::string& where) {
    if (want.size() != ours.size())
      fault(where, "", 0, nullptr, std::to_string(ours.size()) + " entities, expected " + std::to_string(want.size()));
    for (size_t i = 0; i < want.size() && i < ours.size(); ++i) {
      const std::string& type = want[i][0].text;
      std::string at = where + " entity " + std::to_string(i) + " " + type;
      if (dxfTrim(ours[i][0].value) != type) {
        fault(at, type, 0, nullptr, "is a " + ours[i][0].value);
        continue;
      }
      entity = &want[i];
      group(want[i], ours[i], type, at);
      entity = nullptr;
      if (type == "POLYLINE") {
        polylineStart = wantNumber(want[i], 40, 0);
        polylineEnd = wantNumber(want[i], 41, 0);
      }
    }
  }
};

// ---------------------------------------------------------------------------
// The runs, made once for all tests.

const OptionRun kRuns[] = {
    // The writer alone, on everything the reader finds, before any encoding.
    {.name = "writer", .program = nullptr, .single = false},
    {.name = "default", .pack = {}, .program = "qorunpak", .extract = {"-f16"}, .shapeFile = true},
    {.name = "-r8", .pack = {"-r8"}, .program = "qorunpak", .extract = {"-f16"}, .single = false},
    {.name = "-f", .pack = {"-r8"}, .program = "qorunpak", .extract = {"-f"}, .single = false, .digits = 6},
    {.name = "-u", .pack = {"-r8"}, .program = "qorpak", .extract = {"-u", "-f16"}, .single = false},
    {.name = "-kt",
     .pack = {"-r8", "-kt"},
     .program = "qorunpak",
     .extract = {"-f16"},
     .single = false,
     .shapeFile = true,
     .tablesRemoved = true},
    {.name = "-ex", .pack = {"-ex"}, .program = "qorunpak", .extract = {"-f16"}},
    {.name = "-t", .pack = {"-r8"}, .program = "qorunpak", .extract = {"-t", "-f16"}, .single = false},
    {.name = "-k",
     .pack = {"-r8", "-k"},
     .program = "qorunpak",
     .extract = {"-f16"},
     .single = false,
     .tablesRemoved = true,
     .sysvarsRemoved = true},
    {.name = "-ey",
     .pack = {"-r8", "-ey"},
     .program = "qorunpak",
     .extract = {"-f16"},
     .single = false,
     .tablesRemoved = true,
     .purged = true,
     .kind0 = true,
     .sysvarsRemoved = true},
    {.name = "-kx",
     .pack = {"-r8", "-kx"},
     .program = "qorunpak",
     .extract = {"-f16"},
     .single = false,
     .xdataRemoved = true},
    {.name = "-ex -q4 -khst",
     .pack = {"-ex", "-q4", "-khst"},
     .program = "qorunpak",
     .extract = {"-f16"},
     .tablesRemoved = true,
     .handlesRemoved = true,
     .quantBits = 4,
     .sysvarsRemoved = true},
};

// The shape of the synthetic drawings' shape style: number 3 of SYNSHP.SHX.
const char* const kShapeName = "SYNTHETIC3";

class SyntheticDxf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qorsyndxf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "IN");
    {
      ConsoleCapture quiet;
      written_ = writeSyntheticDrawings(root_ / "IN");
    }
    for (const SyntheticDrawing& d : written_) sources_.push_back(readSource(root_ / "IN" / d.name, d.name));
    for (const OptionRun& r : kRuns) {
      fs::path dir = root_ / runDir(r);
      fs::create_directories(dir / "OUT");
      if (!r.program) {
        for (const Source& s : sources_) writeDirectly(s, output(r, s));
        continue;
      }
      for (const SyntheticDrawing& d : written_) fs::copy_file(root_ / "IN" / d.name, dir / d.name);
      if (r.shapeFile) std::ofstream(dir / "SYNSHP.SHX", std::ios::binary) << shxFile(3, kShapeName);
      std::vector<std::string> args{"LIB"};
      args.insert(args.end(), r.pack.begin(), r.pack.end());
      // In this order, so that a kind 0 library shares the first drawing's
      // blocks with the second.
      for (const SyntheticDrawing& d : written_) args.push_back(d.name);
      ProgramRun p = runProgram(dir, "qorpak", args);
      ASSERT_EQ(p.status, 0) << r.name << ": " << p.out;
      args = {"LIB"};
      args.insert(args.end(), r.extract.begin(), r.extract.end());
      args.push_back("OUT\\");
      p = runProgram(dir, r.program, args);
      ASSERT_EQ(p.status, 0) << r.name << ": " << p.out;
    }
  }
  static void writeDirectly(const Source& s, const fs::path& out) {
    ConsoleCapture quiet;
    resetRunSettings();
    runSettings.dxfDigits = 16;
    runSettings.extractTool = true;
    ASSERT_TRUE(drawingLoaded(loadDrawing((root_ / "IN" / s.name).string())));
    DrawingReadSource source;
    EXPECT_TRUE(writeDxf(outputFor(testRun().output, runSettings), out.string(), true, source).isOk());
    closeDrawing();
    drawingState.kit.tables.clear();
    resetRunSettings();
  }
  static void TearDownTestSuite() {
    if (!root_.empty() && !std::getenv("QOR_KEEP")) fs::remove_all(root_);
    sources_.clear();
    written_.clear();
  }

  static std::string runDir(const OptionRun& r) {
    std::string d;
    for (char c : std::string(r.name)) d += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return d;
  }
  static fs::path output(const OptionRun& r, const Source& s) {
    return root_ / runDir(r) / "OUT" / (s.name.substr(0, s.name.size() - 4) + ".DXF");
  }

  static fs::path root_;
  static std::vector<SyntheticDrawing> written_;
  static std::vector<Source> sources_;
};
fs::path SyntheticDxf::root_;
std::vector<SyntheticDrawing> SyntheticDxf::written_;
std::vector<Source> SyntheticDxf::sources_;

Difference bareViewports{true,
                         "the synthetic drawings' VIEWPORTs carry no ACAD extended data (those of the CAD "
                         "application always do), and ezdxf cannot load a VIEWPORT without it: audited without them",
                         nullptr};

// The file with its VIEWPORT entities that have no extended data left out
// (written beside it), or the file itself when it has none.
fs::path withoutBareViewports(const fs::path& file) {
  std::string text = readAll(file), kept;
  size_t at = 0;
  bool cut = false;
  const std::string head = "  0\r\nVIEWPORT\r\n";
  for (size_t v = text.find(head); v != std::string::npos; v = text.find(head, v + 1)) {
    size_t end = text.find("\r\n  0\r\n", v + head.size());
    if (end == std::string::npos) break;
    end += 2;
    if (text.substr(v, end - v).find("\r\n1001\r\n") != std::string::npos) continue;
    kept += text.substr(at, v - at);
    at = end;
    cut = true;
    ++bareViewports.seen;
  }
  if (!cut) return file;
  fs::path copy = file.string() + ".AUDIT.DXF";
  std::ofstream(copy, std::ios::binary) << kept << text.substr(at);
  return copy;
}

// Every file loads in ezdxf and passes its audit, and keeps the line
// structure of a DXF file (every real a finite number in fixed or exponent
// form).
TEST_F(SyntheticDxf, EveryFileWrittenPassesTheEzdxfAudit) {
  std::vector<fs::path> files;
  for (const OptionRun& r : kRuns)
    for (const Source& s : sources_) {
      files.push_back(withoutBareViewports(output(r, s)));
      EXPECT_EQ(lineStructureFault(readAll(output(r, s))), "") << r.name << " " << s.name;
    }
  expectEzdxfClean(files);
}

// Stored without encoding, a drawing cannot become a DXF file: the notice
// for each, and no file; as DWG both come back byte for byte.
TEST_F(SyntheticDxf, StreamStoredDrawingsGiveTheNotice) {
  fs::path dir = root_ / "ES";
  fs::create_directories(dir / "OUT");
  fs::create_directories(dir / "DWG");
  std::vector<std::string> args{"LIB", "-es"};
  for (const SyntheticDrawing& d : written_) {
    fs::copy_file(root_ / "IN" / d.name, dir / d.name);
    args.push_back(d.name);
  }
  ProgramRun p = runProgram(dir, "qorpak", args);
  ASSERT_EQ(p.status, 0) << p.out;
  p = runProgram(dir, "qorunpak", {"LIB", "-f16", "OUT\\"});
  EXPECT_EQ(p.status, 1) << p.out;  // only notices: "No files created"
  for (const SyntheticDrawing& d : written_) {
    std::string dxf = "OUT\\" + d.name.substr(0, d.name.size() - 4) + ".DXF";
    EXPECT_NE(p.out.find("\rNotice: -es used to compress, cannot create " + dxf + "\n"), std::string::npos) << p.out;
  }
  EXPECT_TRUE(fs::is_empty(dir / "OUT"));
  p = runProgram(dir, "qorunpak", {"LIB", "DWG\\"});
  EXPECT_EQ(p.status, 0) << p.out;
  for (const SyntheticDrawing& d : written_)
    EXPECT_TRUE(fileBytes(dir / "DWG" / d.name) == fileBytes(root_ / "IN" / d.name)) << d.name;
}

// The layers, linetypes and styles that a drawing's entities refer to, as
// purging keeps them (a used layer keeps its linetype).
std::set<std::string> referenced(const Source& s, int kind) {
  std::set<std::string> layers, linetypes, styles;
  auto visit = [&](const WantGroup& e) {
    for (const Want& w : e) {
      if (w.number) continue;
      if (w.code == 8 || w.code == 1003) layers.insert(w.text);
      if (w.code == 6) linetypes.insert(w.text);
      if (w.code == 7) styles.insert(w.text);
      if (w.code == 2 && e[0].text == "SHAPE") styles.insert("*" + w.text.substr(0, w.text.find('*')));
    }
  };
  for (const WantGroup& e : s.entities) visit(e);
  for (const auto& [name, list] : s.blocks)
    for (const WantGroup& e : list) visit(e);
  for (const KitTableEntry& e : s.tables[kitLayerTable])
    if (layers.count(e.name)) linetypes.insert(tableLinetype(s, e.linetype));
  return kind == kitLayerTable ? layers : kind == kitLinetypeTable ? linetypes : styles;
}

// The DXF of one run against its source drawing (and, in a kind 0 library,
// the drawing stored before it); the differences found.
std::vector<std::string> compare(const OptionRun& r, const Source& source, const DxfFile& ours,
                                 const Source* storedBefore) {
  Source s = source;
  if (r.kind0 && storedBefore) {
    // Named blocks are shared by name: an earlier drawing's block stands for
    // this drawing's.
    for (auto& [name, list] : s.blocks) {
      if (name[0] == '*') continue;
      for (const auto& [earlier, theirs] : storedBefore->blocks)
        if (earlier == name) {
          list = theirs, ++sharedBlocks.seen;
          // Its entities are numbered from this drawing's handle seed: any
          // handle will do.
          for (WantGroup& e : list)
            for (Want& w : e)
              if (w.code == 5) w.text = kAnyHandle;
        }
    }
  }
  bool from10 = s.kitVersion >= 3;
  for (WantGroup& e : s.entities) {
    if (r.shapeFile && e[0].text == "SHAPE")
      for (Want& w : e)
        if (w.code == 2 && w.text == "SYNSHP*3") w.text = kShapeName;
  }
  auto removeFrom = [](std::vector<WantGroup>& list, const OptionRun& r) {
    for (WantGroup& e : list) {
      handlesLeftOut.seen += std::erase_if(e, [&](const Want& w) { return r.handlesRemoved && w.code == 5; });
      xdataLeftOut.seen += std::erase_if(e, [&](const Want& w) { return r.xdataRemoved && w.code >= 1000; });
    }
  };
  if (r.handlesRemoved || r.xdataRemoved) {
    removeFrom(s.entities, r);
    for (auto& [name, list] : s.blocks) removeFrom(list, r);
  }
  if (r.xdataRemoved) {
    size_t before = s.entities.size();
    std::erase_if(s.entities, [](const WantGroup& e) { return e[0].text == "VIEWPORT" || wantNumber(e, 67, 0) == 1; });
    xdataLeftOut.seen += static_cast<long>(before - s.entities.size());
  }
  auto version = ours.header.find("$ACADVER");
  bool release10Output =
      version != ours.header.end() && !version->second.empty() && dxfTrim(version->second[0].value) == "AC1006";
  Comparison c;
  c.run = r;
  c.upgraded = s.kitVersion < 4 && version != ours.header.end() && !version->second.empty() &&
               dxfTrim(version->second[0].value) == "AC1009";
  // The header: every variable of the output's release that the source has,
  // in its DXF form.
  int versionCode = release10Output ? 10 : 11;
  if (r.sysvarsRemoved) {
    ++newHeader.seen;
  } else {
    std::set<std::string> expected;
    for (const SysVar& v : sysVarTable) {
      auto found = s.header.find(v.name);
      if (found == s.header.end() || (v.flags & (svNoDxf | svNoDxfHeader)) || (versionCode > 9 && (v.flags & svView)) ||
          (versionCode < 11 && (v.flags & svFrom11)) || (versionCode < 10 && (v.flags & svFrom10)))
        continue;
      std::string name = std::strcmp(v.name, "MENUNAME") == 0  ? "$MENU"
                         : std::strcmp(v.name, "HANDLES") == 0 ? "$HANDLING"
                                                               : std::string("$") + v.name;
      expected.insert(name);
      auto mine = ours.header.find(name);
      if (mine == ours.header.end()) {
        c.fault(name, name, 9, nullptr, "missing");
        continue;
      }
      c.group(wantedVariable(v.name, found->second, versionCode), mine->second, name, name);
    }
    for (const std::string& name : ours.headerOrder)
      if (!expected.count(name)) c.fault(name, name, 9, nullptr, "not in the source");
  }
  // Tables: their counts, and the entries in order.
  for (const TableName& t : kTables) {
    const DxfTable* mine = nullptr;
    for (const DxfTable& d : ours.tables)
      if (d.name == t.name) mine = &d;
    std::vector<WantGroup> want;
    std::set<std::string> used;
    if (r.purged) used = referenced(s, t.kind);
    for (const KitTableEntry& e : s.tables[t.kind]) {
      if (e.deleted) continue;
      bool purgeable = t.kind == kitLayerTable || t.kind == kitLinetypeTable || t.kind == kitStyleTable;
      std::string key = t.kind == kitStyleTable && e.name.empty() ? "*" + e.fontFile : e.name;
      if (r.purged && purgeable && !used.count(key) && key != "0" && key != "CONTINUOUS" && key != "STANDARD") {
        ++purgedEntries.seen;
        continue;
      }
      want.push_back(wantedEntry(s, t.kind, e, from10));
    }
    std::string where = std::string("table ") + t.name;
    if (release10Output && (t.kind == kitAppidTable || t.kind == kitDimstyleTable)) {
      release12Tables.seen += !want.empty();
      want.clear();
    }
    if (r.tablesRemoved &&
        (t.kind == kitViewTable || t.kind == kitUcsTable || t.kind == kitDimstyleTable || t.kind == kitVportTable)) {
      // Only the *ACTIVE viewport, without the window's corners and aspect.
      std::vector<WantGroup> kept;
      for (WantGroup& e : want) {
        if (t.kind == kitVportTable && kept.empty() && e[1].text == "*ACTIVE") {
          std::erase_if(e, [](const Want& x) { return oneOf(std::to_string(x.code), {"10", "20", "11", "21", "41"}); });
          kept.push_back(e);
        }
      }
      tablesRemoved.seen += static_cast<long>(want.size() - kept.size()) + (t.kind == kitVportTable);
      want = std::move(kept);
      if (t.kind == kitVportTable && mine) {
        DxfTable cut = *mine;
        for (DxfGroup& g : cut.entries)
          std::erase_if(g, [](const DxfPair& p) {
            return oneOf(std::to_string(p.code), {"10", "20", "11", "21", "41"});
          });
        if (cut.count != static_cast<int>(want.size()))
          c.fault(where, t.name, 70, nullptr, "count " + std::to_string(cut.count) + ", expected 1");
        c.entries(want, cut.entries, t.name);
        continue;
      }
    }
    if (!mine) {
      if (!want.empty()) c.fault(where, t.name, 0, nullptr, "missing");
      continue;
    }
    if (mine->count != static_cast<int>(want.size())) {
      if (r.tablesRemoved && t.kind == kitAppidTable && mine->count == 15)
        ++appidSlots.seen;
      else
        c.fault(where, t.name, 70, nullptr,
                "count " + std::to_string(mine->count) + ", expected " + std::to_string(want.size()));
    }
    c.entries(want, mine->entries, t.name);
  }
  // Blocks by name.
  for (const auto& [name, want] : s.blocks) {
    const DxfBlock* mine = nullptr;
    for (const DxfBlock& b : ours.blocks) {
      const DxfPair* n = dxfFind(b.block, 2);
      if (n && dxfTrim(n->value) == name) mine = &b;
    }
    if (!mine) {
      c.fault("BLOCK " + name, "BLOCK", 2, nullptr, "missing");
      continue;
    }
    std::vector<DxfGroup> have{mine->block};
    have.insert(have.end(), mine->members.begin(), mine->members.end());
    have.push_back(mine->endblk);
    c.entities(want, have, "BLOCK " + name);
  }
  if (ours.blocks.size() != s.blocks.size())
    c.fault("BLOCKS", "", 0, nullptr,
            std::to_string(ours.blocks.size()) + " blocks, expected " + std::to_string(s.blocks.size()));
  c.entities(s.entities, ours.entities, "ENTITIES");
  return c.faults;
}

TEST_F(SyntheticDxf, ContentEqualsTheSourceDrawing) {
  for (const OptionRun& r : kRuns) {
    for (const Source& s : sources_) {
      SCOPED_TRACE(std::string(r.name) + " " + s.name);
      DxfFile ours;
      ASSERT_TRUE(readDxf(output(r, s).string(), &ours));
      const Source* before = &s == &sources_.front() ? nullptr : &sources_.front();
      std::vector<std::string> faults = compare(r, s, ours, before);
      std::string all;
      for (size_t k = 0; k < faults.size() && k < 60; ++k) all += "  " + faults[k] + "\n";
      EXPECT_TRUE(faults.empty()) << faults.size() << " differences:\n" << all;
    }
  }
}

}  // namespace
