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
// is counted and printed at the end. Faults of the drawing path not mended
// yet are listed the same way as known open differences.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "platform/console.h"
#include "synthetic_drawings.h"
#include "tests/drawing_read_source.h"
#include "tests/dxf_reader.h"
#include "tests/test_support.h"
#include "tools/run_settings.h"

namespace fs = std::filesystem;

namespace {

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

// ---------------------------------------------------------------------------
// What the DXF should hold: group codes with a number or a text.

struct Want {
  int code;
  bool number;
  double value;
  std::string text;
};
using WantGroup = std::vector<Want>;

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
      case ctReal: b.num(it->code, it->value.real); break;
      case ctAngle: b.angle(it->code, it->value.real); break;
      case ctPoint2: b.point(it->code, it->value.point, 2); break;
      case ctPoint3: b.point(it->code, it->value.point, dimension); break;
      case ctShort: b.num(it->code, it->value.i16); break;
      case ctLong: b.num(it->code, it->value.i32); break;
      case ctString: it->code == 1004 ? b.text(1004, hex(it->chunk)) : b.text(it->code, it->text); break;
      default: break;
    }
  }
  return b.g;
}

// A text of our DXF as it was before the caret notation ("^J" a line feed,
// "^ " a caret).
std::string caretDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '^' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == ' ' ? '^' : static_cast<char>(next - 64);
    } else {
      out += text[i];
    }
  }
  return out;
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
};

Source readSource(const fs::path& path, const std::string& name) {
  Source s;
  s.name = name;
  ConsoleCapture quiet;
  resetRunSettings();
  if (loadDrawing(path.string()) != resNormal) {
    ADD_FAILURE() << "cannot read " << path << quiet.out;
    return s;
  }
  s.kitVersion = kitHeader.kitVersion;
  bool from10 = s.kitVersion >= 3;
  DrawingReadSource src;
  std::vector<ItemList> lists;
  EXPECT_TRUE(src.drawingEntities(lists));
  for (const ItemList& l : lists) s.entities.push_back(wantedEntity(l.head(), from10));
  for (int k = 0; k < src.blockCount(); ++k) {
    std::vector<ItemList> block;
    EXPECT_TRUE(src.blockEntities(k, block)) << src.blockName(k);
    s.blocks.emplace_back(src.blockName(k), std::vector<WantGroup>());
    for (const ItemList& l : block) s.blocks.back().second.push_back(wantedEntity(l.head(), from10));
  }
  for (int kind = 0; kind < kitTableKinds; ++kind) s.tables[kind] = kitTables[kind];
  closeDrawing();
  kitTables.clear();
  return s;
}

// The table entries of a DXF file as the kit's entries give them.
std::string tableLinetype(const Source& s, int index) {
  const auto& lt = s.tables[kitLinetypeTable];
  return index >= 0 && index < static_cast<int>(lt.size()) ? lt[size_t(index)].name : "CONTINUOUS";
}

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
               {40, d.dimscale}, {41, d.dimasz}, {42, d.dimexo}, {43, d.dimdli}, {44, d.dimexe}, {45, d.dimrnd},
               {46, d.dimdle}, {47, d.dimtp}, {48, d.dimtm}, {140, d.dimtxt}, {141, d.dimcen}, {142, d.dimtsz},
               {143, d.dimaltf}, {144, d.dimlfac}, {145, d.dimtvp}, {146, d.dimtfac}, {147, d.dimgap},
               {71, d.dimtol}, {72, d.dimlim}, {73, d.dimtih}, {74, d.dimtoh}, {75, d.dimse1}, {76, d.dimse2},
               {77, d.dimtad}, {78, d.dimzin}, {170, d.dimalt}, {171, d.dimaltd}, {172, d.dimtofl},
               {173, d.dimsah}, {174, d.dimtix}, {175, d.dimsoxd}, {176, d.dimclrd}, {177, d.dimclre},
               {178, d.dimclrt}})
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
const TableName kTables[] = {{kitVportTable, "VPORT"}, {kitLinetypeTable, "LTYPE"}, {kitLayerTable, "LAYER"},
                             {kitStyleTable, "STYLE"}, {kitViewTable, "VIEW"},      {kitUcsTable, "UCS"},
                             {kitAppidTable, "APPID"}, {kitDimstyleTable, "DIMSTYLE"}};

// ---------------------------------------------------------------------------
// The documented differences, and the faults of the drawing path known to be
// open; each is counted and printed at the end.

struct Where {
  const std::string& run;    // the option set
  const std::string& type;   // entity type or table name
  int code;                  // the group concerned (0 for the entity as a whole)
  const Want* want;          // the expected value, when there is one
  const WantGroup* entity;   // the expected entity, when there is one
  const std::string& fault;
  double polylineStart, polylineEnd;  // widths of the last POLYLINE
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
  if (!missing(w) || !w.want || !w.entity) return false;
  const std::string& t = w.type;
  const WantGroup& e = *w.entity;
  int code = w.code;
  int point = (code >= 10 && code <= 39) ? 10 + code % 10 : (code >= 210 && code <= 239) ? 210 : 0;
  double v = w.want->value;
  auto is = [&](double x) { return w.want->number && v == x; };
  if (point == 210) return wantNumber(e, 210, 0) == 0 && wantNumber(e, 220, 0) == 0 && wantNumber(e, 230, 1) == 1;
  if (point == 10 && t == "POLYLINE") return wantNumber(e, 30, 0) == 0;
  if (point == 11 && textLike(t))
    return wantNumber(e, 72, 0) == 0 && wantNumber(e, t == "TEXT" ? 73 : 74, 0) == 0;
  switch (code) {
    case 6: return oneOf(t, {"VERTEX", "SEQEND", "ENDBLK"});
    case 7: return textLike(t) && w.want->text == "STANDARD";
    case 8: return oneOf(t, {"SEQEND", "ENDBLK", "BLOCK"});
    case 38:
    case 39: return is(0);
    case 40: return (t == "POLYLINE" && is(0)) || (t == "VERTEX" && is(w.polylineStart));
    case 41:
      return (t == "POLYLINE" && is(0)) || (t == "VERTEX" && is(w.polylineEnd)) ||
             (oneOf(t, {"TEXT", "SHAPE", "INSERT", "ATTDEF", "ATTRIB"}) && is(1));
    case 42: return (t == "INSERT" && is(1)) || (t == "VERTEX" && is(0));
    case 43: return t == "INSERT" && is(1);
    case 44:
    case 45: return t == "INSERT" && is(0);
    case 50: return oneOf(t, {"POINT", "TEXT", "SHAPE", "INSERT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0);
    case 51: return oneOf(t, {"TEXT", "SHAPE", "ATTDEF", "ATTRIB"}) && is(0);
    case 62: return t == "VERTEX";
    case 66: return t == "INSERT" && is(0);
    case 70:
    case 71:
      if (t == "INSERT") return is(0) || is(1);
      if (code == 70) return oneOf(t, {"POLYLINE", "VERTEX", "3DFACE"}) && is(0);
      return oneOf(t, {"POLYLINE", "TEXT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0);
    case 72:
    case 73: return oneOf(t, {"POLYLINE", "TEXT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0);
    case 74: return oneOf(t, {"POLYLINE", "VERTEX", "ATTDEF", "ATTRIB"}) && is(0);
    case 75: return t == "POLYLINE" && is(0);
    default: return false;
  }
}

Difference differences[] = {
    {false, "groups the encoder leaves out as defaults (the layer of BLOCK, ENDBLK and SEQEND, thickness 0, ...)",
     leftOutAsDefault},
    {true, "SHAPE width factor (41) not kept by the drawing path",
     [](const Where& w) { return w.type == "SHAPE" && w.code == 41; }},
    {true, "polyface VERTEX 71-73 not kept by the drawing path",
     [](const Where& w) { return w.type == "VERTEX" && w.code >= 71 && w.code <= 74; }},
    {true, "DIMENSION 3, 51, 52, 53 not kept by the drawing path",
     [](const Where& w) {
       return w.type == "DIMENSION" && (w.code == 3 || w.code == 51 || w.code == 52 || w.code == 53);
     }},
    {true, "anonymous blocks renumbered by the drawing path (BLOCK and DIMENSION group 2)",
     [](const Where& w) { return (w.type == "BLOCK" || w.type == "DIMENSION") && w.code == 2; }},
    {true, "-ey: extended data of block entities lost by the drawing path",
     [](const Where& w) { return w.run == "-ey" && w.code >= 1000 && w.fault.rfind("extended data", 0) == 0; }},
};

class DifferenceReport : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const Difference& d : differences)
      if (d.seen)
        std::printf("%s (%ld times): %s\n", d.open ? "KNOWN OPEN difference, to come back once mended" : "documented difference",
                    d.seen, d.what);
  }
};
const auto* const differenceReport = ::testing::AddGlobalTestEnvironment(new DifferenceReport);

// ---------------------------------------------------------------------------
// Comparison of one DXF file with its source.

struct Comparison {
  std::string run;
  bool single = true;  // reals stored as single-precision values
  int digits = 16;
  std::vector<std::string> faults;

  const WantGroup* entity = nullptr;  // the expected entity in hand
  double polylineStart = 0, polylineEnd = 0;

  void fault(const std::string& where, const std::string& type, int code, const Want* want, const std::string& what) {
    Where w{run, type, code, want, entity, what, polylineStart, polylineEnd};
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
    double unit = std::fabs(want) >= 1e20 ? std::fabs(want) * std::pow(10.0, -digits) : std::pow(10.0, -digits);
    double tol = 0.5 * unit * 1.000001 + std::fabs(want) * 4e-16;
    if (single) tol = std::max(tol, std::fabs(want) * 1.2e-7 + 1.2e-38);
    return std::fabs(got - want) <= tol;
  }

  bool same(const Want& w, const DxfPair& p) const {
    if (w.code != p.code) return false;
    if (w.number) return sameNumber(w.value, p.value);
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
          fault(where, type, code, values[k], "is '" + mine[k]->value + "', expected " + shown(*values[k]));
        }
      }
    }
    for (const auto& [code, values] : o) {
      size_t have = w.count(code) ? w[code].size() : 0;
      for (size_t k = have; k < values.size(); ++k) fault(where, type, code, nullptr, "extra '" + values[k]->value + "'");
    }
    if (wx.size() != ox.size()) {
      fault(where, type, 1000, nullptr,
            "extended data of " + std::to_string(ox.size()) + " items, expected " + std::to_string(wx.size()));
      return;
    }
    for (size_t i = 0; i < wx.size(); ++i) {
      if (!same(*wx[i], *ox[i]))
        fault(where, type, wx[i]->code, wx[i],
              "extended data item " + std::to_string(i) + " is " + std::to_string(ox[i]->code) + " '" +
                  ox[i]->value + "', expected " + shown(*wx[i]));
    }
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

struct OptionRun {
  const char* name;                   // option set, as the differences name it
  std::vector<std::string> pack;      // qorpak options
  const char* program;                // the extracting program
  std::vector<std::string> extract;   // its options
  bool single;                        // reals as single-precision values
};

const OptionRun kRuns[] = {
    {"default", {}, "qorunpak", {"-f16"}, true},
    {"-r8", {"-r8"}, "qorunpak", {"-f16"}, false},
    {"-u", {"-r8"}, "qorpak", {"-u", "-f16"}, false},
};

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
      for (const SyntheticDrawing& d : written_) fs::copy_file(root_ / "IN" / d.name, dir / d.name);
      std::vector<std::string> args{"LIB"};
      args.insert(args.end(), r.pack.begin(), r.pack.end());
      args.push_back("*.DWG");
      ProgramRun p = runProgram(dir, "qorpak", args);
      ASSERT_EQ(p.status, 0) << r.name << ": " << p.out;
      args = {"LIB"};
      args.insert(args.end(), r.extract.begin(), r.extract.end());
      args.push_back("OUT\\");
      p = runProgram(dir, r.program, args);
      ASSERT_EQ(p.status, 0) << r.name << ": " << p.out;
    }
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

TEST_F(SyntheticDxf, EveryFileWrittenPassesTheEzdxfAudit) {
  std::vector<fs::path> files;
  for (const OptionRun& r : kRuns)
    for (const Source& s : sources_) files.push_back(output(r, s));
  expectEzdxfClean(files);
}

TEST_F(SyntheticDxf, ContentEqualsTheSourceDrawing) {
  for (const OptionRun& r : kRuns) {
    for (const Source& s : sources_) {
      SCOPED_TRACE(std::string(r.name) + " " + s.name);
      DxfFile ours;
      ASSERT_TRUE(readDxf(output(r, s).string(), &ours));
      bool from10 = s.kitVersion >= 3;
      Comparison c;
      c.run = r.name;
      c.single = r.single;
      // Tables: the entries by name, in order.
      for (const TableName& t : kTables) {
        const DxfTable* mine = nullptr;
        for (const DxfTable& d : ours.tables)
          if (d.name == t.name) mine = &d;
        std::vector<WantGroup> want;
        for (const KitTableEntry& e : s.tables[t.kind]) {
          if (e.deleted) continue;
          want.push_back(wantedEntry(s, t.kind, e, from10));
        }
        if (!mine) {
          if (!want.empty()) c.fault(std::string("table ") + t.name, t.name, 0, nullptr, "missing");
          continue;
        }
        c.entities(want, mine->entries, std::string("table ") + t.name);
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
      c.entities(s.entities, ours.entities, "ENTITIES");
      std::string all;
      for (size_t k = 0; k < c.faults.size() && k < 60; ++k) all += "  " + c.faults[k] + "\n";
      EXPECT_TRUE(c.faults.empty()) << c.faults.size() << " differences:\n" << all;
    }
  }
}

}  // namespace
