// DXF output through the real programs: the sample drawings are compressed
// by qorpak and extracted as DXF by qorunpak -f (and by qorpak -u -f); every
// file written is loaded and audited by ezdxf, and each drawing that has a
// DXF beside it (written by the CAD application from the same drawing) is
// compared with that DXF value by value: header variables, tables, block
// definitions and entities, numbers as numbers.
//
// Our DXF differs from the application's on purpose in the ways listed in
// `rules` below (each named, counted and printed at the end); a difference
// that no rule explains fails the test. Nothing is skipped: every entity,
// block, table entry and header variable of the reference is looked at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run_support.h"
#include "access/drawing_tables.h"
#include "dwgkit/kit.h"
#include "library/record_access.h"
#include "output/dwg_writer.h"
#include "output/entity_output.h"
#include "output/dxf_writer.h"
#include "output/new_drawing.h"
#include "platform/console.h"
#include "tests/drawing_read_source.h"
#include "tests/dxf_reader.h"
#include "tests/test_support.h"
#include "base/run_settings.h"
#include "tools/run_output.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// The documented differences between our DXF and the application's.

struct Rule {
  const char* what;
  long seen = 0;
};

Rule ruleSessionDates{
    "$TDUPDATE, $TDINDWG, $TDUSRTIMER: the DWG was saved in "
    "a later session than the DXF"};
Rule ruleNotKept{
    "$AXISMODE, $AXISUNIT, $FLATLAND, $PLINEWID, $FASTZOOM: no "
    "header variable of our table in this release"};
Rule ruleViewInVport{
    "view, snap and grid variables of a release before 10: in "
    "the VPORT *ACTIVE entry"};
Rule ruleUcsNames{"$UCSXORI, $UCSYORI of the release-10 DXF: our $UCSXDIR, $UCSYDIR"};
Rule ruleLaterRelease{"variables, tables and groups of a later release than the reference's"};
Rule ruleRelease12Only{"variables and tables of release 12 not written in release 10 output"};
Rule ruleBlockName3{"BLOCK group 3 (the name repeated): not written"};
Rule ruleEncoderDefault{
    "groups the encoder leaves out as defaults (layer of "
    "BLOCK, ENDBLK, SEQEND; ...)"};
Rule ruleDxfDefault{"groups the application leaves out as DXF defaults, written by us"};
Rule ruleOldZ{"Z coordinates a DXF before release 10 leaves out: the elevation in ours"};
Rule ruleFullTurn{"angles a full turn apart"};
Rule ruleOldCreateDate{
    "$TDCREATE of a release-2.6 DXF: a few milliseconds "
    "from the DWG's (compared to 1e-6 days)"};
Rule ruleTablesRemoved{
    "-kt: views, UCSs, viewports and dimension styles are "
    "not kept; *ACTIVE is made from the header"};
Rule ruleAppidSlots{"without a prototype the APPID table counts its 15 reserved slots"};
Rule ruleFlatExtents{"$EXTMIN, $EXTMAX of release 10 output: without Z"};

Rule* const rules[] = {&ruleSessionDates,  &ruleNotKept,       &ruleViewInVport,         &ruleUcsNames,
                       &ruleLaterRelease,  &ruleRelease12Only, &ruleBlockName3,          &ruleEncoderDefault,
                       &ruleDxfDefault,    &ruleOldZ,          &ruleFullTurn,            &ruleOldCreateDate,
                       &ruleFlatExtents,   &ruleTablesRemoved, &ruleAppidSlots};

class RuleReport : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const Rule* r : rules)
      if (r->seen) std::printf("documented difference (applied %ld times): %s\n", r->seen, r->what);
  }
};
const auto* const ruleReport = ::testing::AddGlobalTestEnvironment(new RuleReport);

bool apply(Rule& r) {
  ++r.seen;
  return true;
}

// ---------------------------------------------------------------------------
// Numbers as numbers.

bool isNumber(const std::string& text, double* value) {
  std::string t = dxfTrim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(t.c_str(), &end);
  return *end == '\0';
}

// Half a unit of the last decimal a printed real gives; the application
// writes at least 6 decimals and drops trailing zeros ("1.0" is 1.000000).
double halfUnit(const std::string& text, int minDecimals) {
  std::string t = dxfTrim(text);
  size_t e = t.find_first_of("eE");
  std::string mantissa = e == std::string::npos ? t : t.substr(0, e);
  int exp10 = e == std::string::npos ? 0 : std::atoi(t.c_str() + e + 1);
  size_t dot = mantissa.find('.');
  int decimals = dot == std::string::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  if (e == std::string::npos && dot != std::string::npos) decimals = std::max(decimals, minDecimals);
  double v = std::fabs(std::strtod(t.c_str(), nullptr));
  return std::max(0.5 * std::pow(10.0, exp10 - decimals), v * 1e-15);
}

bool isGroupText(int code) {
  return (code >= 0 && code <= 9) || code == 100 || code == 102 || code == 105 ||
         (code >= 1000 && code <= 1009);
}
bool isAngleGroup(int code) { return (code >= 50 && code <= 58); }

bool sameNumber(int code, const std::string& ref, const std::string& ours) {
  double a, b;
  if (!isNumber(ref, &a) || !isNumber(ours, &b)) return false;
  double tol = (halfUnit(ref, 6) + halfUnit(ours, 0)) * (1 + 1e-9) + 1e-12;
  if (std::fabs(a - b) <= tol) return true;
  if (isAngleGroup(code) && std::fabs(std::fabs(a - b) - 360.0) <= 1e-6) return apply(ruleFullTurn);
  return false;
}

bool sameValue(int code, const std::string& ref, const std::string& ours) {
  if (isGroupText(code)) return ref == ours;
  return sameNumber(code, ref, ours);
}

double numberOf(const DxfGroup& g, int code, double fallback) {
  const DxfPair* p = dxfFind(g, code);
  double v;
  return p && isNumber(p->value, &v) ? v : fallback;
}

bool isTextLike(const std::string& type) { return type == "TEXT" || type == "ATTDEF" || type == "ATTRIB"; }

bool oneOf(const std::string& type, std::initializer_list<const char*> types) {
  for (const char* t : types)
    if (type == t) return true;
  return false;
}

// What both files are, and what the entity walk has seen so far.
struct Context {
  std::string refVersion, ourVersion;  // "AC1003" ... "AC1009"
  double polylineStart = 0,
         polylineEnd = 0;      // widths of the reference's last POLYLINE
  bool tablesRemoved = false;  // compressed with -kt: no prototype drawing
};

// A group of the reference that our file does not have, left out by the
// encoder because it holds the value the output side assumes.
bool leftOutByEncoder(const std::string& type, int code, const std::string& value, const DxfGroup& ref,
                      const Context& cx) {
  double v = 0;
  bool num = isNumber(value, &v);
  auto is = [&](double want) { return num && v == want; };
  bool ok = false;
  switch (code) {
    case 3:
      ok = type == "DIMENSION";
      break;
    case 6:
      ok = oneOf(type, {"VERTEX", "POINT", "SEQEND", "ENDBLK"});
      break;
    case 7:
      ok = isTextLike(type) && value == "STANDARD";
      break;
    case 8:
      ok = oneOf(type, {"SEQEND", "ENDBLK", "BLOCK"});
      break;
    case 10:
    case 20:
    case 30:
      ok = type == "POLYLINE" && numberOf(ref, 30, 0) == 0;
      break;
    case 11:
    case 21:
    case 31:
      ok = isTextLike(type) && numberOf(ref, 72, 0) == 0 && numberOf(ref, type == "TEXT" ? 73 : 74, 0) == 0;
      break;
    case 38:
    case 39:
      ok = is(0);
      break;
    case 40:
      ok = (type == "POLYLINE" && is(0)) || (type == "VERTEX" && is(cx.polylineStart));
      break;
    case 41:
      ok = (oneOf(type, {"TEXT", "SHAPE", "INSERT", "ATTDEF", "ATTRIB"}) && is(1)) ||
           (type == "POLYLINE" && is(0)) || (type == "VERTEX" && is(cx.polylineEnd));
      break;
    case 42:
      ok = (type == "INSERT" && is(1)) || (type == "VERTEX" && is(0));
      break;
    case 43:
      ok = type == "INSERT" && is(1);
      break;
    case 44:
    case 45:
      ok = type == "INSERT" && is(0);
      break;
    case 50:
      ok = oneOf(type, {"POINT", "TEXT", "SHAPE", "INSERT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0);
      break;
    case 51:
      ok = oneOf(type, {"TEXT", "SHAPE", "ATTDEF", "ATTRIB"}) && is(0);
      break;
    case 62:
      ok = type == "VERTEX";
      break;
    case 66:
      ok = type == "INSERT" && is(0);
      break;
    case 70:
      ok = (type == "INSERT" && (is(0) || is(1))) || (oneOf(type, {"POLYLINE", "VERTEX", "3DFACE"}) && is(0));
      break;
    case 71:
      ok = (type == "INSERT" && (is(0) || is(1))) ||
           (oneOf(type, {"POLYLINE", "TEXT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0));
      break;
    case 72:
    case 73:
      ok = oneOf(type, {"POLYLINE", "TEXT", "ATTDEF", "ATTRIB", "VERTEX"}) && is(0);
      break;
    case 74:
      ok = oneOf(type, {"POLYLINE", "VERTEX", "ATTDEF", "ATTRIB"}) && is(0);
      break;
    case 75:
      ok = type == "POLYLINE" && is(0);
      break;
    case 210:
    case 220:
      ok = is(0);
      break;
    case 230:
      ok = is(1);
      break;
    default:
      break;
  }
  return ok && apply(ruleEncoderDefault);
}

// A group of ours that the reference does not have: the value a DXF reader
// assumes for an absent group, or a Z coordinate of a release before 10.
bool absentInReference(const std::string& type, int code, const std::string& value, const DxfGroup& ref,
                       const Context& cx) {
  double v = 0;
  bool num = isNumber(value, &v);
  if (code >= 30 && code <= 37 && cx.refVersion < "AC1006") {
    // A header point or a view has no elevation: its Z is the drawing's,
    // unknown to the reference.
    if (type[0] == '$' || type == "VIEW" || (num && v == numberOf(ref, 38, 0))) return apply(ruleOldZ);
  }
  bool ok = false;
  if (code == 7)
    ok = value == "STANDARD";
  else if (code == 1 || code == 3)
    ok = value.empty();
  else if (isGroupText(code))
    ok = false;
  else if (!num)
    ok = false;
  else if (code == 230)
    ok = v == 1;
  else if ((code == 41 || code == 42 || code == 43) && type == "INSERT")
    ok = v == 1;
  else if (code == 41 && (isTextLike(type) || type == "SHAPE"))
    ok = v == 1;
  else if ((code == 70 || code == 71) && type == "INSERT")
    ok = v == 1 || v == 0;
  else
    ok = v == 0;
  return ok && apply(ruleDxfDefault);
}

// Differences found by name: documented ones of the -kt path (what a new
// drawing and the stored table records hold by design), and faults of other
// parts of the system not yet mended (`open`). Each matches only the
// differences it names; all are counted and printed at the end.
struct KnownOpen {
  bool open;
  const char* what;
  bool (*matches)(const Context&, const std::string& where, const std::string& fault);
  long seen = 0;
};

bool withoutTables(const Context& cx) { return cx.tablesRemoved; }

KnownOpen knownOpen[] = {
    {false,
     "-kt: layer 0, linetype CONTINUOUS and style STANDARD are the new drawing's (no records for them)",
     [](const Context& cx, const std::string& where, const std::string& f) {
       return withoutTables(cx) &&
              (((where == "LTYPE CONTINUOUS" || where == "LAYER 0") && f.rfind("group 70 ", 0) == 0) ||
               (where == "STYLE STANDARD" && f == "group 3 is 'TXT', expected 'txt'"));
     }},
    {false, "-kt: a style record carries no last height (42)",
     [](const Context& cx, const std::string& where, const std::string& f) {
       return withoutTables(cx) && where.rfind("STYLE ", 0) == 0 && f.rfind("group 42 is '0.0'", 0) == 0;
     }},
    {false, "-kt: a SHAPE brings its own style record (\"*\" and the font file), a second shape-file style",
     [](const Context& cx, const std::string& where, const std::string& f) {
       return withoutTables(cx) && ((where == "table STYLE" && f.rfind("count ", 0) == 0) ||
                                    (where == "STYLE " && f == "not in the reference"));
     }},
};

class KnownOpenReport : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const KnownOpen& k : knownOpen)
      if (k.seen)
        std::printf("%s (%ld times): %s\n", k.open ? "known open fault tolerated" : "documented difference",
                    k.seen, k.what);
  }
};
const auto* const knownOpenReport = ::testing::AddGlobalTestEnvironment(new KnownOpenReport);

struct Comparison {
  Context cx;
  std::vector<std::string> faults;

  void fault(const std::string& where, const std::string& what) {
    for (KnownOpen& k : knownOpen) {
      if (k.matches(cx, where, what)) {
        ++k.seen;
        return;
      }
    }
    faults.push_back(where + ": " + what);
  }

  // One entity, table entry or header variable: the k-th value of each group
  // code against our k-th; extended data (1000 and above) in order.
  void group(const DxfGroup& ref, const DxfGroup& ours, const std::string& type, const std::string& where) {
    std::map<int, std::vector<std::string>> r, o;
    DxfGroup refXd, ourXd;
    for (const DxfPair& p : ref) (p.code >= 1000 ? refXd.push_back(p) : r[p.code].push_back(p.value));
    for (const DxfPair& p : ours) (p.code >= 1000 ? ourXd.push_back(p) : o[p.code].push_back(p.value));
    for (const auto& [code, values] : r) {
      const std::vector<std::string>& mine = o[code];
      for (size_t k = 0; k < values.size(); ++k) {
        if (k >= mine.size()) {
          if (type == "BLOCK" && code == 3 && dxfTrim(values[k]) == blockBaseName(ref)) {
            apply(ruleBlockName3);
          } else if (!leftOutByEncoder(type, code, values[k], ref, cx)) {
            fault(where, "group " + std::to_string(code) + " (" + values[k] + ") missing");
          }
          continue;
        }
        if (sameValue(code, values[k], mine[k])) continue;
        fault(where, "group " + std::to_string(code) + " is '" + mine[k] + "', expected '" + values[k] + "'");
      }
    }
    for (const auto& [code, values] : o) {
      size_t have = r.count(code) ? r[code].size() : 0;
      for (size_t k = have; k < values.size(); ++k) {
        if (!absentInReference(type, code, values[k], ref, cx)) {
          fault(where, "extra group " + std::to_string(code) + " (" + values[k] + ")");
        }
      }
    }
    if (refXd.size() != ourXd.size()) {
      fault(where, "extended data of " + std::to_string(ourXd.size()) + " items, expected " +
                       std::to_string(refXd.size()));
      return;
    }
    for (size_t i = 0; i < refXd.size(); ++i) {
      if (refXd[i].code != ourXd[i].code || !sameValue(refXd[i].code, refXd[i].value, ourXd[i].value)) {
        fault(where, "extended data item " + std::to_string(i) + " is " + std::to_string(ourXd[i].code) +
                         " '" + ourXd[i].value + "', expected " + std::to_string(refXd[i].code) + " '" +
                         refXd[i].value + "'");
      }
    }
  }

  // The name of a BLOCK without an anonymous block's index digits.
  static std::string blockBaseName(const DxfGroup& block) {
    const DxfPair* n = dxfFind(block, 2);
    std::string name = n ? dxfTrim(n->value) : std::string();
    if (!name.empty() && name[0] == '*') {
      while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
    }
    return name;
  }

  void entities(const std::vector<DxfGroup>& ref, const std::vector<DxfGroup>& ours,
                const std::string& where) {
    if (ref.size() != ours.size()) {
      fault(where, std::to_string(ours.size()) + " entities, expected " + std::to_string(ref.size()));
    }
    for (size_t i = 0; i < ref.size() && i < ours.size(); ++i) {
      std::string type = dxfTrim(ref[i][0].value);
      std::string at = where + " entity " + std::to_string(i) + " " + type;
      if (dxfTrim(ours[i][0].value) != type) {
        fault(at, "is a " + ours[i][0].value);
        continue;
      }
      group(ref[i], ours[i], type, at);
      if (type == "POLYLINE") {
        cx.polylineStart = numberOf(ref[i], 40, 0);
        cx.polylineEnd = numberOf(ref[i], 41, 0);
      }
    }
  }

  void blocks(const DxfFile& ref, const DxfFile& ours) {
    std::map<std::string, const DxfBlock*> mine;
    for (const DxfBlock& b : ours.blocks) {
      const DxfPair* n = dxfFind(b.block, 2);
      mine[n ? dxfTrim(n->value) : std::string()] = &b;
    }
    for (const DxfBlock& b : ref.blocks) {
      const DxfPair* n = dxfFind(b.block, 2);
      std::string name = n ? dxfTrim(n->value) : std::string();
      auto it = mine.find(name);
      if (it == mine.end()) {
        fault("BLOCK " + name, "missing");
        continue;
      }
      std::vector<DxfGroup> want{b.block}, have{it->second->block};
      want.insert(want.end(), b.members.begin(), b.members.end());
      have.insert(have.end(), it->second->members.begin(), it->second->members.end());
      want.push_back(b.endblk);
      have.push_back(it->second->endblk);
      entities(want, have, "BLOCK " + name);
      mine.erase(it);
    }
    for (const auto& [name, b] : mine) fault("BLOCK " + name, "not in the reference");
  }

  // ---- header

  // Where our file keeps a view variable of the reference from release 10
  // on: its groups in the VPORT *ACTIVE entry, in the variable's own order.
  static const std::map<std::string, std::vector<int>>& viewFields() {
    static const std::map<std::string, std::vector<int>> m = {
        {"$VIEWCTR", {12, 22}},  {"$VIEWSIZE", {40}},     {"$SNAPMODE", {75}},        {"$SNAPUNIT", {14, 24}},
        {"$SNAPBASE", {13, 23}}, {"$SNAPANG", {50}},      {"$SNAPSTYLE", {77}},       {"$SNAPISOPAIR", {78}},
        {"$GRIDMODE", {76}},     {"$GRIDUNIT", {15, 25}}, {"$VIEWDIR", {16, 26, 36}}, {"$FASTZOOM", {73}}};
    return m;
  }

  static const DxfGroup* activeViewport(const DxfFile& f) {
    for (const DxfTable& t : f.tables) {
      if (t.name != "VPORT") continue;
      for (const DxfGroup& e : t.entries) {
        const DxfPair* n = dxfFind(e, 2);
        if (n && dxfTrim(n->value) == "*ACTIVE") return &e;
      }
    }
    return nullptr;
  }

  void viewVariable(const std::string& name, const std::vector<DxfPair>& ref, const DxfFile& ours) {
    const DxfGroup* vport = activeViewport(ours);
    if (!vport) {
      fault(name, "missing, and no VPORT *ACTIVE entry");
      return;
    }
    const std::vector<int>& fields = viewFields().at(name);
    for (size_t i = 0; i < ref.size() && i < fields.size(); ++i) {
      const DxfPair* mine = dxfFind(*vport, fields[i]);
      if (!mine || !sameValue(fields[i], ref[i].value, mine->value)) {
        fault(name, "VPORT *ACTIVE group " + std::to_string(fields[i]) + " is '" +
                        (mine ? mine->value : std::string("none")) + "', expected '" + ref[i].value + "'");
      }
    }
    apply(ruleViewInVport);
  }

  void header(const DxfFile& ref, const DxfFile& ours) {
    static const std::set<std::string> notKept = {"$AXISMODE", "$AXISUNIT", "$FLATLAND", "$PLINEWID",
                                                  "$FASTZOOM"};
    static const std::set<std::string> otherSession = {"$TDUPDATE", "$TDINDWG", "$TDUSRTIMER"};
    // Release 12 only (not in release 10 output).
    static const std::set<std::string> release12 = {
        "$DIMSTYLE",   "$DIMCLRD",  "$DIMCLRE",  "$DIMCLRT",  "$DIMTFAC",   "$DIMGAP",
        "$PELEVATION", "$PUCSNAME", "$PUCSORG",  "$PUCSXDIR", "$PUCSYDIR",  "$SHADEDGE",
        "$SHADEDIF",   "$TILEMODE", "$MAXACTVP", "$PINSBASE", "$PLIMCHECK", "$PEXTMIN",
        "$PEXTMAX",    "$PLIMMIN",  "$PLIMMAX",  "$UNITMODE", "$VISRETAIN"};
    static const std::map<std::string, std::string> release10Names = {{"$UCSXORI", "$UCSXDIR"},
                                                                      {"$UCSYORI", "$UCSYDIR"}};
    std::set<std::string> matched;
    for (const std::string& name : ref.headerOrder) {
      const std::vector<DxfPair>& pairs = ref.header.at(name);
      std::string ourName = name;
      if (auto r = release10Names.find(name); r != release10Names.end()) {
        ourName = r->second;
        apply(ruleUcsNames);
      }
      auto it = ours.header.find(ourName);
      if (otherSession.count(name)) {
        apply(ruleSessionDates);
        matched.insert(ourName);
        continue;
      }
      if (name == "$ACADVER") {
        matched.insert(name);
        continue;  // compared by the caller: the release of our output
      }
      if (it == ours.header.end()) {
        if (viewFields().count(name) && cx.ourVersion >= "AC1006") {
          viewVariable(name, pairs, ours);
        } else if (notKept.count(name)) {
          apply(ruleNotKept);
        } else if (cx.ourVersion < "AC1009" && release12.count(name)) {
          apply(ruleRelease12Only);
        } else {
          fault(name, "missing");
        }
        continue;
      }
      matched.insert(ourName);
      const DxfPair* theirs = pairs.empty() ? nullptr : &pairs[0];
      const DxfPair* mine = it->second.empty() ? nullptr : &it->second[0];
      if (name == "$TDCREATE" && cx.refVersion < "AC1004" && theirs && mine) {
        double a, b;
        if (isNumber(theirs->value, &a) && isNumber(mine->value, &b) && std::fabs(a - b) <= 1e-6) {
          apply(ruleOldCreateDate);
          continue;
        }
      }
      if ((name == "$EXTMIN" || name == "$EXTMAX") && cx.ourVersion < "AC1009" && cx.refVersion == "AC1009") {
        DxfGroup flat;
        for (const DxfPair& p : pairs)
          if (p.code != 30) flat.push_back(p);
        if (flat.size() < pairs.size()) apply(ruleFlatExtents);
        group(flat, it->second, name, name);
        continue;
      }
      group(pairs, it->second, name, name);
    }
    for (const std::string& name : ours.headerOrder) {
      if (matched.count(name)) continue;
      if (cx.refVersion < cx.ourVersion) {
        apply(ruleLaterRelease);
      } else if (name == "$WORLDVIEW" && cx.refVersion == "AC1006") {
        apply(ruleLaterRelease);  // the application's release-10 writer leaves
                                  // it out
      } else {
        fault(name, "not in the reference");
      }
    }
  }

  // ---- tables

  // The release from which a table exists.
  static std::string tableRelease(const std::string& table) {
    if (table == "VPORT" || table == "UCS") return "AC1006";
    if (table == "APPID" || table == "DIMSTYLE") return "AC1009";
    return "AC1002";
  }

  void tables(const DxfFile& ref, const DxfFile& ours) {
    std::map<std::string, const DxfTable*> mine;
    for (const DxfTable& t : ours.tables) mine[t.name] = &t;
    for (const DxfTable& t : ref.tables) {
      auto it = mine.find(t.name);
      if (it == mine.end()) {
        if (cx.ourVersion < tableRelease(t.name))
          apply(ruleRelease12Only);
        else
          fault("table " + t.name, "missing");
        continue;
      }
      const DxfTable& o = *it->second;
      // With tables removed only the layers, linetypes and styles are kept.
      bool removed = cx.tablesRemoved &&
                     (t.name == "VIEW" || t.name == "UCS" || t.name == "DIMSTYLE" || t.name == "VPORT");
      if (o.count != t.count) {
        if (removed)
          apply(ruleTablesRemoved);
        else if (cx.tablesRemoved && t.name == "APPID" && o.count == 15)
          apply(ruleAppidSlots);
        else
          fault("table " + t.name,
                "count " + std::to_string(o.count) + ", expected " + std::to_string(t.count));
      }
      // Entries by name (the k-th of a name against our k-th).
      std::map<std::string, std::vector<const DxfGroup*>> byName;
      for (const DxfGroup& e : o.entries) {
        const DxfPair* n = dxfFind(e, 2);
        byName[n ? n->value : ""].push_back(&e);
      }
      std::map<std::string, size_t> used;
      for (const DxfGroup& e : t.entries) {
        const DxfPair* n = dxfFind(e, 2);
        std::string name = n ? n->value : "";
        size_t k = used[name]++;
        std::string where = t.name + " " + name;
        bool made = removed && t.name == "VPORT" && dxfTrim(name) == "*ACTIVE" && k == 0;
        if (k >= byName[name].size()) {
          if (removed && !made)
            apply(ruleTablesRemoved);
          else
            fault(where, "missing");
          continue;
        }
        if (made) {
          // The window's corners and aspect ratio are no header variables.
          DxfGroup known;
          for (const DxfPair& p : e)
            if (p.code != 10 && p.code != 20 && p.code != 11 && p.code != 21 && p.code != 41)
              known.push_back(p);
          apply(ruleTablesRemoved);
          DxfGroup mine;
          for (const DxfPair& p : *byName[name][k])
            if (p.code != 10 && p.code != 20 && p.code != 11 && p.code != 21 && p.code != 41)
              mine.push_back(p);
          group(known, mine, t.name, where);
          continue;
        }
        group(e, *byName[name][k], t.name, where);
      }
      for (const auto& [name, entries] : byName) {
        if (entries.size() > used[name]) fault(t.name + " " + name, "not in the reference");
      }
      mine.erase(it);
    }
    for (const auto& [name, t] : mine) {
      if (cx.refVersion < tableRelease(name))
        apply(ruleLaterRelease);
      else
        fault("table " + name, "not in the reference");
    }
  }

  void all(const DxfFile& ref, const DxfFile& ours) {
    header(ref, ours);
    tables(ref, ours);
    blocks(ref, ours);
    entities(ref.entities, ours.entities, "ENTITIES");
  }
};

std::string versionOf(const DxfFile& f) {
  auto it = f.header.find("$ACADVER");
  return it == f.header.end() || it->second.empty() ? std::string() : dxfTrim(it->second[0].value);
}

// ---------------------------------------------------------------------------
// The drawings and the runs, made once for all tests.

struct Sample {
  const char* source;  // under the samples, without extension
  const char* name;    // in the work directory
  bool hasDxf;
};

const Sample kSamples[] = {
    {"r2.6/dim", "DIM26", true},        {"r2.6/entities", "ENT26", true},
    {"r9/entities", "ENT9", true},      {"r10/entities", "ENT10", true},
    {"r12/entities-2d", "ENT2D", true}, {"r12/entities-3d", "ENT3D", true},
    {"r12/ACEB10", "ACEB10", false},    {"r12/single/header/tree_depth/TD1", "TD1", false},
};

// The shape the samples' SHAPE entity uses (number 131 of the style whose
// font file is ES), under the name the application's DXFs give it.
const char* const kShapeName = "DIODE";

class DxfPrograms : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveSamples()) return;
    scratch_ = std::make_unique<TempDir>("qordxfprog_");
    ASSERT_FALSE(scratch_->path().empty());
    root_ = scratch_->path();
    for (const Sample& s : kSamples) {
      fs::path from = samplesDir() + "/" + s.source + ".dwg";
      if (!fs::exists(from)) from = samplesDir() + "/" + s.source + ".DWG";
      fs::copy_file(from, root_ / (std::string(s.name) + ".DWG"));
    }
    ProgramRun r = runProgram(root_, "qorpak", {"LIB", "-r8", "*.DWG"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Without prototype drawings: tables removed (-kt), and system variables
    // removed too (-k).
    r = runProgram(root_, "qorpak", {"NOTAB", "-r8", "-kt", "*.DWG"});
    ASSERT_EQ(r.status, 0) << r.out;
    r = runProgram(root_, "qorpak", {"NOVAR", "-r8", "-k", "*.DWG"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The shape file is there only while extracting: the DXF names the shape
    // from it.
    std::ofstream(root_ / "ES.SHX", std::ios::binary) << shxFile(131, kShapeName);
    extract("OUT", "qorunpak", {"-f16"});
    extract("UOUT", "qorpak", {"-u", "-f16"});
    extract("OUT10", "qorunpak", {"-t", "-f16"});
    extract("UOUT10", "qorpak", {"-u", "-t", "-f16"});
    extract("OUT6", "qorunpak", {"-f"});
    extract("OUT1", "qorunpak", {"-f1"});
    extract("KT", "qorunpak", {"-f16"}, "NOTAB");
    extract("K6", "qorunpak", {"-f"}, "NOVAR");
    extract("K1", "qorunpak", {"-f1"}, "NOVAR");
    // Every sample drawing, through both programs.
    fs::create_directories(root_ / "ALL" / "OUT");
    int n = 0;
    all_ = sampleFiles();
    for (const std::string& p : all_) {
      char name[32];
      std::snprintf(name, sizeof name, "D%03d.DWG", n++);
      fs::copy_file(p, root_ / "ALL" / name);
    }
    r = runProgram(root_ / "ALL", "qorpak", {"LIB", "-r8", "*.DWG"});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    std::ofstream(root_ / "ALL" / "ES.SHX", std::ios::binary) << shxFile(131, kShapeName);
    r = runProgram(root_ / "ALL", "qorunpak", {"LIB", "-f16", "OUT\\"});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  }
  static void TearDownTestSuite() {
    scratch_.reset();
    root_.clear();
  }
  void SetUp() override {
    QOR_NEED_SAMPLES();
    ASSERT_FALSE(root_.empty()) << "the suite's scratch tree could not be made";
  }

  static void extract(const std::string& dir, const char* program, std::vector<std::string> options,
                      const char* library = "LIB") {
    fs::create_directories(root_ / dir);
    std::vector<std::string> args{library};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir + "\\");
    ProgramRun r = runProgram(root_, program, args);
    ASSERT_EQ(r.status, 0) << program << " " << dir << ": " << r.out;
  }

  static fs::path output(const std::string& dir, const Sample& s) {
    return root_ / dir / (std::string(s.name) + ".DXF");
  }

  static DxfFile parsed(const fs::path& p) {
    DxfFile f;
    EXPECT_TRUE(readDxf(p.string(), &f)) << p;
    return f;
  }

  static std::unique_ptr<TempDir> scratch_;
  static fs::path root_;
  static std::vector<std::string> all_;  // every sample drawing, in the order of ALL/Dnnn.DWG
};
std::unique_ptr<TempDir> DxfPrograms::scratch_;
fs::path DxfPrograms::root_;
std::vector<std::string> DxfPrograms::all_;

// Every file the runs wrote loads in ezdxf and passes its audit, and keeps
// the line structure of a DXF file.
TEST_F(DxfPrograms, EveryFileWrittenPassesTheEzdxfAudit) {
  std::vector<fs::path> files;
  for (const char* dir : {"OUT", "UOUT", "OUT10", "UOUT10", "OUT6", "OUT1", "KT", "K6", "K1"}) {
    for (const Sample& s : kSamples) {
      EXPECT_TRUE(fs::exists(output(dir, s))) << output(dir, s);
      files.push_back(output(dir, s));
    }
  }
  expectEzdxfClean(files);
  // (Those of every sample drawing are audited with the comparison below.)
  for (const auto& e : fs::directory_iterator(root_ / "ALL" / "OUT")) files.push_back(e.path());
  for (const fs::path& f : files) EXPECT_EQ(lineStructureFault(readAll(f)), "") << f;
}

// Compressed with -r8 and extracted with -f16: the same header variables,
// tables, blocks and entities as the application's DXF.
TEST_F(DxfPrograms, MatchTheApplicationsDxf) {
  for (const Sample& s : kSamples) {
    if (!s.hasDxf) continue;
    SCOPED_TRACE(s.source);
    DxfFile ref = parsed(samplesDir() + "/" + s.source + ".dxf");
    DxfFile ours = parsed(output("OUT", s));
    Comparison c;
    c.cx.refVersion = versionOf(ref);
    c.cx.ourVersion = versionOf(ours);
    // Release 10 drawings stay release 10; all others come out as release 12.
    EXPECT_EQ(c.cx.ourVersion, c.cx.refVersion == "AC1006" ? "AC1006" : "AC1009");
    c.all(ref, ours);
    std::string all;
    for (const std::string& f : c.faults) all += "  " + f + "\n";
    EXPECT_TRUE(c.faults.empty()) << c.faults.size() << " differences:\n" << all;
  }
}

// -t: release 10 files, still holding everything of the reference that
// release 10 can hold.
TEST_F(DxfPrograms, Release10OutputMatchesTheApplicationsDxf) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.source);
    DxfFile ours = parsed(output("OUT10", s));
    EXPECT_EQ(versionOf(ours), "AC1006");
    for (const DxfTable& t : ours.tables) {
      EXPECT_TRUE(t.name != "APPID" && t.name != "DIMSTYLE") << t.name;
    }
    if (!s.hasDxf) continue;
    DxfFile ref = parsed(samplesDir() + "/" + s.source + ".dxf");
    Comparison c;
    c.cx.refVersion = versionOf(ref);
    c.cx.ourVersion = "AC1006";
    c.all(ref, ours);
    std::string all;
    for (const std::string& f : c.faults) all += "  " + f + "\n";
    EXPECT_TRUE(c.faults.empty()) << c.faults.size() << " differences:\n" << all;
  }
}

void checkAppidSlots(const std::string& text);

// Every sample drawing extracted through the programs against the DXF our
// writer makes of the original drawing as it is read: the codec on the way
// may leave out only what the output side takes as the default (the
// paper-space viewports, from the prototype drawing, included).
TEST_F(DxfPrograms, EverySampleDrawingMatchesItsDxfBeforeCompression) {
  std::string cwd = fs::current_path();
  ASSERT_EQ(chdir((root_ / "ALL").c_str()), 0);  // the shape file for the shapes' names
  std::vector<fs::path> written;
  for (size_t i = 0; i < all_.size(); ++i) {
    SCOPED_TRACE(all_[i]);
    char name[32];
    std::snprintf(name, sizeof name, "D%03zu", i);
    fs::path ours = root_ / "ALL" / "OUT" / (std::string(name) + ".DXF");
    fs::path before = root_ / "ALL" / (std::string(name) + ".DXF");
    written.push_back(ours);
    {
      ConsoleCapture quiet;
      resetRunSettings();
      runSettings.dxfDigits = 16;
      runSettings.extractTool = true;
      runSettings.xdataApps.append(newItem(ctString))->text = "*";
      ASSERT_TRUE(drawingLoaded(loadDrawing(all_[i], accessOptionsOf(runSettings))));
      // Written as release 12, an older drawing takes a new drawing's values
      // for the variables its release does not store, as on extraction.
      takeNewDrawingValues(drawingState.kit.header, drawingState.kit.header.kitVersion, drawingState.kit.header.kitVersion == 3 ? 3 : 4);
      DrawingReadSource source;
      ASSERT_TRUE(writeDxf(outputFor(testRun().output, runSettings), before.string(), true, source).isOk());
      closeDrawing();
      drawingState.kit.tables.clear();
      resetRunSettings();
    }
    DxfFile ref = parsed(before), mine = parsed(ours);
    Comparison c;
    c.cx.refVersion = versionOf(ref);
    c.cx.ourVersion = versionOf(mine);
    c.all(ref, mine);
    std::string all;
    for (size_t k = 0; k < c.faults.size() && k < 40; ++k) all += "  " + c.faults[k] + "\n";
    EXPECT_TRUE(c.faults.empty()) << c.faults.size() << " differences:\n" << all;
  }
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  expectEzdxfClean(written);
}

// Without a prototype drawing (-kt): the same, with the rules of removed
// tables; the APPID table holds the 15 reserved slots, the application ids
// in the first of them.
TEST_F(DxfPrograms, WithoutPrototypeMatchTheApplicationsDxf) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.source);
    std::string text = readAll(output("KT", s));
    bool release10 = text.find("$ACADVER\r\n  1\r\nAC1006\r\n") != std::string::npos;
    EXPECT_EQ(release10, std::string(s.source) == "r10/entities");
    if (release10) {
      EXPECT_EQ(text.find("APPID"), std::string::npos);
    } else {
      checkAppidSlots(text);
    }
    if (!s.hasDxf) continue;
    DxfFile ref = parsed(samplesDir() + "/" + s.source + ".dxf");
    DxfFile ours = parsed(output("KT", s));
    Comparison c;
    c.cx.refVersion = versionOf(ref);
    c.cx.ourVersion = versionOf(ours);
    c.cx.tablesRemoved = true;
    c.all(ref, ours);
    std::string all;
    for (const std::string& f : c.faults) all += "  " + f + "\n";
    EXPECT_TRUE(c.faults.empty()) << c.faults.size() << " differences:\n" << all;
  }
}

void checkAppidSlots(const std::string& text) {
  const std::string table = "  0\r\nTABLE\r\n  2\r\nAPPID\r\n  70\r\n    15\r\n";
  size_t at = text.find(table);
  ASSERT_NE(at, std::string::npos);
  size_t first = at + table.size();
  EXPECT_EQ(text.substr(first, 64),
            "  0\r\nAPPID\r\n  2\r\nACAD\r\n 70\r\n   64" + std::string(29, ' ') + "\r\n");
  EXPECT_EQ(text.substr(first + 15 * 64, 13), "  0\r\nENDTAB\r\n");
  for (int i = 0; i < 15; ++i) {
    std::string slot = text.substr(first + 64 * i, 64);
    EXPECT_TRUE(slot.rfind("  0\r\nAPPID\r\n  2\r\n", 0) == 0 ||
                slot == "999\r\nAppid slot" + std::string(47, ' ') + "\r\n")
        << "slot " << i << ": " << slot;
  }
}

// Without system variables (-k) the drawing's extents are those of a new
// drawing, 1e20, in exponent form with the digits asked for.
TEST_F(DxfPrograms, NewDrawingExtentsInExponentForm) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    EXPECT_NE(readAll(output("K6", s))
                  .find("  9\r\n$EXTMIN\r\n 10\r\n1.000000E+020\r\n 20\r\n"
                        "1.000000E+020\r\n"),
              std::string::npos);
    EXPECT_NE(readAll(output("K1", s)).find("  9\r\n$EXTMIN\r\n 10\r\n1.0E+020\r\n 20\r\n1.0E+020\r\n"),
              std::string::npos);
  }
}

// Both programs write the prototype drawing's entities (the paper-space
// viewports) after the decoded ones, so that their files are the same byte
// for byte. The viewports are those of a release 12 DXF: in paper space,
// status (68) before id (69), the ACAD extended data with the view settings.
TEST_F(DxfPrograms, BothProgramsWriteThePaperSpaceViewports) {
  int withViewports = 0;
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    for (auto [extracted, compressTool] : {std::pair{"OUT", "UOUT"}, std::pair{"OUT10", "UOUT10"}})
      EXPECT_EQ(readAll(output(extracted, s)), readAll(output(compressTool, s))) << compressTool;
    DxfFile f = parsed(output("OUT", s));
    int viewports = 0;
    for (const DxfGroup& e : f.entities) {
      if (dxfTrim(e[0].value) != "VIEWPORT") continue;
      ++viewports;
      ASSERT_TRUE(dxfFind(e, 67));
      EXPECT_EQ(dxfTrim(dxfFind(e, 67)->value), "1");
      std::vector<int> codes;
      for (const DxfPair& p : e) codes.push_back(p.code);
      auto at = [&](int code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
      EXPECT_LT(at(40), at(41));
      EXPECT_LT(at(41), at(68));
      EXPECT_LT(at(68), at(69));
      EXPECT_LT(at(69), at(1001));
      EXPECT_LT(at(1001), static_cast<long>(codes.size()));
      EXPECT_EQ(dxfFind(e, 1001)->value, "ACAD");
      ASSERT_TRUE(dxfFind(e, 1000));
      EXPECT_EQ(dxfFind(e, 1000)->value, "MVIEW");
    }
    withViewports += viewports > 0;
  }
  EXPECT_EQ(withViewports, 2);  // ACEB10 and TD1 have a paper-space viewport
}

// -f and -f1: the same file as with -f16 but for the digits of the reals
// (dates always with nine). A release 12 file with 6 digits starts as the
// CAD application's do.
TEST_F(DxfPrograms, DigitsOfTheReals) {
  EXPECT_EQ(readAll(root_ / "OUT6" / "ENT2D.DXF").substr(0, 105),
            "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n  1\r\nAC1009\r\n"
            "  9\r\n$INSBASE\r\n 10\r\n0.0\r\n 20\r\n0.0\r\n 30\r\n0.0\r\n  9\r\n");
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    std::vector<DxfPair> full, six, one;
    ASSERT_TRUE(readDxfPairs(output("OUT", s).string(), &full));
    ASSERT_TRUE(readDxfPairs(output("OUT6", s).string(), &six));
    ASSERT_TRUE(readDxfPairs(output("OUT1", s).string(), &one));
    for (auto [digits, pairs] : {std::pair{6, &six}, std::pair{1, &one}}) {
      ASSERT_EQ(pairs->size(), full.size()) << digits;
      std::string variable;
      int faults = 0;
      for (size_t i = 0; i < full.size() && faults < 10; ++i) {
        const DxfPair &f = full[i], &p = (*pairs)[i];
        if (f.code == 9) variable = f.value;
        bool real = !isGroupText(f.code) && f.value.find_first_of(".E") != std::string::npos;
        if (p.code != f.code || (!real && p.value != f.value)) {
          ADD_FAILURE() << "pair " << i << ": " << p.code << " '" << p.value << "' vs -f16 " << f.code << " '"
                        << f.value << "'";
          ++faults;
          continue;
        }
        if (!real) continue;
        int want = variable.rfind("$TD", 0) == 0 ? 9 : digits;
        double a, b;
        ASSERT_TRUE(isNumber(f.value, &a) && isNumber(p.value, &b)) << p.value;
        std::string text = dxfTrim(p.value);
        size_t dot = text.find('.'), e = text.find('E');
        size_t decimals = (e == std::string::npos ? text.size() : e) - dot - 1;
        bool ok = dot != std::string::npos &&
                  std::fabs(a - b) <= 0.5 * std::pow(10.0, -want) * 1.000001 + std::fabs(a) * 1e-15;
        if (e != std::string::npos) {
          ok = ok && decimals == size_t(want) && text.size() - e == 5;  // "E+020"
        } else {
          ok = ok && decimals >= 1 && decimals <= size_t(want) &&
               (decimals == 1 || want == 1 || text.back() != '0');
        }
        if (!ok) {
          ADD_FAILURE() << variable << " group " << f.code << ": '" << p.value << "' with " << digits
                        << " digits, -f16 gives '" << f.value << "'";
          ++faults;
        }
      }
    }
  }
}

// A drawing stored without encoding cannot become a DXF file: the notice,
// and no file, from both tools.
TEST_F(DxfPrograms, StreamStoredDrawingGivesTheNotice) {
  fs::path dir = root_ / "ES";
  fs::create_directories(dir);
  fs::copy_file(root_ / "ENT2D.DWG", dir / "PLAN.DWG");
  ProgramRun pack = runProgram(dir, "qorpak", {"LIB", "-es", "PLAN.DWG"});
  ASSERT_EQ(pack.status, 0) << pack.out;
  struct Case {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {"qorunpak", {"LIB", "-f", "X\\"}},
      {"qorunpak", {"LIB", "-f16", "X\\", "PLAN"}},
      {"qorpak", {"LIB", "-u", "-f", "X\\"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir / "X");
    fs::create_directories(dir / "X");
    ProgramRun r = runProgram(dir, c.program, c.args);
    EXPECT_EQ(r.status, 1) << r.out;  // "No files created"
    EXPECT_NE(r.out.find("\rNotice: -es used to compress, cannot create X\\PLAN.DXF\n"), std::string::npos)
        << c.program << ": " << r.out;
    EXPECT_TRUE(fs::is_empty(dir / "X")) << c.program;
  }
}

// A drawing with what the sample drawings lack, through both programs:
// texts with control characters, carets, bytes above 127 and 250
// characters; an empty block; extended data of every kind; coordinates that
// are no number or infinite, as a damaged drawing holds them. The DXF files
// keep their line structure (every real a finite number), load in ezdxf and
// give back every text.
TEST_F(DxfPrograms, UnusualContentKeepsTheFileReadable) {
  fs::path dir = root_ / "UNUSUAL";
  fs::create_directories(dir);
  const std::vector<std::string> texts = {
      "ctl\x01\x1f\x7f end", "caret ^J ^ ^^ ^@ end^", "\xe4\xf6\xfc \x81\x8d\x9d \xff", std::string(250, 'W'),
      " lead and trail ", "%%c%%d%%p"};
  auto items = [](std::initializer_list<std::pair<int, std::string>> t) {
    ItemList l;
    for (const auto& [code, text] : t) l.append(newItem(code))->text = text;
    return l;
  };
  auto point = [](ItemList& l, int code, double x, double y, double z) {
    Item* it = l.append(newItem(code));
    it->value.point[0] = x, it->value.point[1] = y, it->value.point[2] = z;
  };
  auto real = [](ItemList& l, int code, double v) { l.append(newItem(code))->value.real = v; };
  {
    ConsoleCapture quiet;
    resetRunSettings();
    newDrawingDefaults(testRun().output.state);
    ListDrawingSource src;
    for (size_t i = 0; i < texts.size(); ++i) {
      ItemList t = items({{0, "TEXT"}, {8, "0"}, {1, texts[i]}, {7, "STANDARD"}});
      point(t, 10, 0, static_cast<double>(i), 0);
      real(t, 40, 1);
      src.entities.push_back(std::move(t));
    }
    src.blocks.push_back({0, "EMPTY", {}});
    src.blocks[0].entities.push_back(items({{0, "BLOCK"}, {8, "0"}}));
    src.blocks[0].entities.push_back(items({{0, "ENDBLK"}, {8, "0"}}));
    src.entities.push_back(items({{0, "INSERT"}, {8, "0"}, {2, "EMPTY"}}));
    registerAppId("MYAPP");
    ItemList x = items({{0, "LINE"}, {8, "0"}, {-3, ""}, {1001, "MYAPP"}, {1000, "a^b"}, {1002, "{"}, {1003, "0"}});
    x.append(newItem(1004))->chunk = {0x00, 0x0A, 0xFF};
    x.append(newItem(1005))->text = "1A";
    for (int code : {1010, 1011, 1012, 1013}) point(x, code, 1, 2, 3);
    for (int code : {1040, 1041, 1042}) real(x, code, 0.5);
    x.append(newItem(1070))->value.i16 = -5;
    x.append(newItem(1071))->value.i32 = 100000;
    x.append(newItem(1002))->text = "}";
    src.entities.push_back(std::move(x));
    for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300}) {
      ItemList c = items({{0, "CIRCLE"}, {8, "0"}});
      point(c, 10, v, 0, 0);
      real(c, 40, v);
      src.entities.push_back(std::move(c));
    }
    freeRecordList();
    addRecordItem(9, "DRAWING");
    addRecordItem(9, "EMPTY");
    ASSERT_TRUE(writeDwg(outputFor(testRun().output, runSettings), (dir / "UNUSUAL.DWG").string(), false, src).isOk());
    freeRecordList();
    drawingState.kit.tables.clear();
    resetRunSettings();
  }
  std::vector<fs::path> files;
  for (const char* option : {"-r8", "-q4", "-kt"}) {
    fs::path run = dir / (option + 1);
    fs::create_directories(run / "OUT");
    fs::copy_file(dir / "UNUSUAL.DWG", run / "UNUSUAL.DWG");
    ASSERT_EQ(runProgram(run, "qorpak", {"LIB", option, "UNUSUAL.DWG"}).status, 0) << option;
    ProgramRun r = runProgram(run, "qorunpak", {"LIB", "-f16", "OUT\\"});
    ASSERT_EQ(r.status, 0) << option << r.out;
    fs::path out = run / "OUT" / "UNUSUAL.DXF";
    files.push_back(out);
    EXPECT_EQ(lineStructureFault(readAll(out)), "") << option;
    DxfFile f = parsed(out);
    std::vector<std::string> got;
    for (const DxfGroup& g : f.entities) {
      if (const DxfPair* p = dxfTrim(g[0].value) == "TEXT" ? dxfFind(g, 1) : nullptr) got.push_back(caretDecoded(p->value));
    }
    EXPECT_EQ(got, texts) << option;
    EXPECT_EQ(f.blocks.size(), 1u) << option;
  }
  expectEzdxfClean(files);
}

}  // namespace
