// Every drawing of the samples that has a DXF beside it (written by the CAD
// application from the same drawing) is read through the access layer and
// compared with the DXF: every entity of the ENTITIES section and of every
// block definition, in order, item by item, and every header variable the
// DXF lists that the system-variable table knows.
//
// The DXF writer of the CAD application has conventions of its own that are
// not the drawing's content. They are the rules below, and nothing else is
// forgiven:
//   R1  An item the DXF leaves out has its default value there: 0 for numbers
//       (1.0 for scale and width factors, 1 for INSERT column and row
//       counts), "STANDARD" for a text style, "" for a DIMENSION's text,
//       (0, 0, 0) for points. DXFs of releases before 10 leave out every Z
//       coordinate that is 0 (the entity's elevation, group 38, when given).
//   R2  The alignment point (11) of TEXT, ATTDEF and ATTRIB is written only
//       when the text is justified; left out, its value is not compared.
//   R3  Angles (groups 50-59) are degrees in the DXF, radians in the lists.
//   R4  BLOCK entities carry their name in the DXF (groups 2 and 3); the list
//       carries instead the entity's own name (-2). The DXF's 2 is the name
//       the block was found by; 3 is that name without an anonymous block's
//       index digits.
//   R5  A VERTEX's colour (62) is not part of the list; the DXF's is ignored.
//   R6  Extended data starts with -3 in the list, with the first 1001 in the
//       DXF; binary chunks (1004) are hexadecimal text in the DXF.
//   R7  Reals are compared to the digits the DXF gives: half a unit of its
//       last decimal place, where the DXF writes at least 6 decimals and
//       drops trailing zeros ("1.0" stands for 1.000000).
//   R8  SHAPE: the DXF names the shape (from its shape file); the list
//       carries the style's font file and the shape number, "FONT*NUMBER".
//   R9  A DIMENSION text stored as a single space (no text of its own) is an
//       empty text in the DXF; a DIMENSION without a dimension style of its
//       own has an empty style name (3), which the DXF leaves out.
//   R10 A DIMENSION's text middle point (11) has Z 0.0 in the list; the DXF
//       gives the entity's elevation there (the Z of point 10).
//   R11 Header dates: TDUPDATE, TDINDWG and TDUSRTIMER change with every
//       save, and the DWG was saved after the DXF was written: they are not
//       compared; TDCREATE is compared to 1e-6 days.
//   R12 Header: $MENU is MENUNAME, $HANDLING HANDLES, $SNAPSTYLE SNAPSTYL,
//       $UCSXORI and $UCSYORI UCSXDIR and UCSYDIR; $ACADVER is the version
//       text; $CECOLOR is the colour number (256 BYLAYER, 0 BYBLOCK);
//       $HANDSEED is "0" when handles are off, where getVar gives the empty
//       text; a DXF $DIMSTYLE of "*UNNAMED" stands for a drawing without a
//       current dimension style.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "tests/entity_walk.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "platform/console.h"
#include "tests/dxf_reader.h"
#include "tests/test_support.h"
#include "base/run_settings.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A value in DXF form: the list's items flattened to group code / value
// pairs (a point 10 gives 10, 20, 30).
struct Flat {
  int code;
  bool isText;
  std::string text;
  double num;
};

bool isPointCode(int c) {
  return (c >= 10 && c <= 18) || c == 210 || (c >= 1010 && c <= 1013);
}
bool isAngleCode(int c) { return c >= 50 && c <= 59; }

std::string hexText(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

std::vector<Flat> flatten(const Item* list) {
  std::vector<Flat> out;
  for (const Item* it = list; it; it = it->next) {
    int c = it->code;
    if (c == -3 || c == -2) continue;
    if (isPointCode(c)) {
      for (int k = 0; k < 3; ++k) out.push_back({c + k * 10, false, {}, it->value.point[k]});
      continue;
    }
    switch (ctypeOf(c)) {
      case ctString:
        out.push_back({c, true, c == 1004 ? hexText(it->chunk) : it->text, 0});
        break;
      case ctReal:
        out.push_back({c, false, {}, it->value.real});
        break;
      case ctAngle:
        out.push_back({c, false, {}, it->value.real * 180.0 / kPi});
        break;
      case ctShort:
        out.push_back({c, false, {}, static_cast<double>(it->value.i16)});
        break;
      case ctLong:
        out.push_back({c, false, {}, static_cast<double>(it->value.i32)});
        break;
      default:
        out.push_back({c, true, "?", 0});
        break;
    }
  }
  return out;
}

// Half a unit of the last decimal place the DXF text gives (R7).
double tolerance(const std::string& text) {
  std::string t = dxfTrim(text);
  size_t e = t.find_first_of("eE");
  std::string mant = e == std::string::npos ? t : t.substr(0, e);
  int exp10 = e == std::string::npos ? 0 : std::atoi(t.c_str() + e + 1);
  size_t dot = mant.find('.');
  int decimals = dot == std::string::npos ? 0 : static_cast<int>(mant.size() - dot - 1);
  if (e == std::string::npos) decimals = std::max(decimals, 6);
  double half = 0.5 * std::pow(10.0, exp10 - decimals) * (1 + 1e-9) + 1e-12;
  // Digits beyond a double's precision do not count.
  double v = std::fabs(std::strtod(t.c_str(), nullptr));
  return std::max(half, v * 1e-15);
}

bool numbersMatch(double ours, const std::string& dxfText, double* dxfValue) {
  *dxfValue = std::strtod(dxfTrim(dxfText).c_str(), nullptr);
  double diff = std::fabs(ours - *dxfValue);
  if (diff <= tolerance(dxfText)) return true;
  return false;
}

bool isTextLike(const std::string& type) {
  return type == "TEXT" || type == "ATTDEF" || type == "ATTRIB";
}

// R1: the value an item the DXF leaves out must have; null text for "any".
struct Default {
  bool any = false;
  bool isText = false;
  std::string text;
  double num = 0;
};

Default defaultFor(const std::string& type, int code, double elevation) {
  Default d;
  if (code == 11 || code == 21 || code == 31) {
    if (isTextLike(type)) d.any = true;  // R2
  }
  if (code >= 30 && code <= 37) d.num = elevation;
  if ((code == 41 || code == 42 || code == 43) && type == "INSERT") d.num = 1;
  if (code == 41 && (isTextLike(type) || type == "SHAPE")) d.num = 1;
  if ((code == 70 || code == 71) && type == "INSERT") d.num = 1;
  if (code == 7) {
    d.isText = true;
    d.text = "STANDARD";
  }
  if ((code == 1 || code == 3) && type == "DIMENSION") d.isText = true;  // R9
  return d;
}

struct Compare {
  std::string where;
  std::vector<std::string> faults;

  void fault(const std::string& s) { faults.push_back(where + ": " + s); }

  void entity(const Item* list, const DxfGroup& dxf, const std::string& foundBy) {
    std::vector<Flat> ours = flatten(list);
    std::string type = dxfTrim(dxf[0].value);
    if (ours.empty() || ours[0].text != type) {
      fault("type " + (ours.empty() ? std::string("none") : ours[0].text) + " vs DXF " + type);
      return;
    }
    // Split both at the start of extended data (R6).
    std::vector<Flat> oursXd, oursMain;
    for (const Flat& f : ours) (f.code >= 1000 ? oursXd : oursMain).push_back(f);
    DxfGroup dxfMain, dxfXd;
    for (const DxfPair& p : dxf) (p.code >= 1000 ? dxfXd : dxfMain).push_back(p);

    double elevation = 0;
    if (const DxfPair* e = dxfFind(dxf, 38)) elevation = std::strtod(e->value.c_str(), nullptr);

    std::map<int, std::vector<const Flat*>> mine;
    std::map<int, std::vector<const DxfPair*>> theirs;
    for (const Flat& f : oursMain) mine[f.code].push_back(&f);
    for (const DxfPair& p : dxfMain) theirs[p.code].push_back(&p);

    for (auto& [code, dxfVals] : theirs) {
      if (code == 38) continue;                                    // R1: elevation as Z
      if (type == "BLOCK" && (code == 2 || code == 3)) {           // R4
        std::string want = foundBy;
        if (code == 3 && !want.empty() && want[0] == '*') {
          while (!want.empty() && std::isdigit(static_cast<unsigned char>(want.back()))) {
            want.pop_back();
          }
        }
        if (dxfTrim(dxfVals[0]->value) != want) {
          fault("BLOCK " + std::to_string(code) + " " + dxfVals[0]->value + " vs " + want);
        }
        continue;
      }
      if (type == "VERTEX" && code == 62) continue;  // R5
      if (type == "SHAPE" && code == 2) {             // R8
        auto m = mine.find(2);
        if (m == mine.end() || m->second[0]->text.find('*') == std::string::npos) {
          fault("SHAPE without its FONT*NUMBER name");
        }
        continue;
      }
      if (type == "DIMENSION" && code == 1 && dxfVals[0]->value.empty()) {  // R9
        auto m = mine.find(1);
        if (m != mine.end() && m->second[0]->text == " ") continue;
      }
      if (code == 31 && type == "DIMENSION") {  // R10
        auto m = mine.find(31);
        if (m != mine.end() && m->second[0]->num == 0.0) {
          double z = std::strtod(dxfVals[0]->value.c_str(), nullptr);
          auto z10 = mine.find(30);
          if (z10 != mine.end() && std::fabs(z10->second[0]->num - z) <= tolerance(dxfVals[0]->value)) {
            continue;
          }
        }
      }
      auto m = mine.find(code);
      if (m == mine.end()) {
        fault("group " + std::to_string(code) + " = '" + dxfVals[0]->value + "' missing");
        continue;
      }
      if (m->second.size() != dxfVals.size()) {
        fault("group " + std::to_string(code) + " count differs");
        continue;
      }
      for (size_t i = 0; i < dxfVals.size(); ++i) value(code, *m->second[i], *dxfVals[i]);
    }
    for (auto& [code, vals] : mine) {
      if (code == 0 || theirs.count(code)) continue;
      Default d = defaultFor(type, code, elevation);
      if (d.any) continue;
      for (const Flat* f : vals) {
        if (f->isText != d.isText || (f->isText ? f->text != d.text : f->num != d.num)) {
          fault("group " + std::to_string(code) + " = " +
                (f->isText ? "'" + f->text + "'" : std::to_string(f->num)) +
                " not in the DXF, whose default differs");
        }
      }
    }
    // Extended data, in order.
    if (oursXd.size() != dxfXd.size()) {
      fault("extended data: " + std::to_string(oursXd.size()) + " items vs DXF " +
            std::to_string(dxfXd.size()));
      return;
    }
    for (size_t i = 0; i < dxfXd.size(); ++i) {
      if (oursXd[i].code != dxfXd[i].code) {
        fault("extended data item " + std::to_string(i) + ": group " +
              std::to_string(oursXd[i].code) + " vs " + std::to_string(dxfXd[i].code));
        continue;
      }
      value(dxfXd[i].code, oursXd[i], dxfXd[i]);
    }
  }

  void value(int code, const Flat& ours, const DxfPair& dxf) {
    if (ours.isText) {
      if (ours.text != dxf.value) {
        fault("group " + std::to_string(code) + " '" + ours.text + "' vs DXF '" + dxf.value + "'");
      }
      return;
    }
    double theirs = 0;
    if (!numbersMatch(ours.num, dxf.value, &theirs)) {
      // R3: a full turn is the same angle.
      if (isAngleCode(code) && std::fabs(std::fabs(ours.num - theirs) - 360.0) <= 1e-6) return;
      std::ostringstream s;
      s.precision(17);
      s << "group " << code << " " << ours.num << " vs DXF " << dxf.value;
      fault(s.str());
    }
  }
};

// Reads every entity of a walk that starts with `first`, up to the walk's end.
std::vector<ItemList> walk(EntityName name) {
  std::vector<ItemList> lists;
  for (;;) {
    Item* list = getEntity(&name, runSettings.xdataApps.head());
    if (!list) break;
    lists.emplace_back(list);
    EntityName next;
    if (nextEntity(&name, &next) != resNormal) break;
    name = next;
  }
  return lists;
}

void compareWalk(Compare& cmp, const std::vector<ItemList>& lists,
                 const std::vector<DxfGroup>& dxf, const std::string& where,
                 const std::string& foundBy) {
  if (lists.size() != dxf.size()) {
    cmp.where = where;
    cmp.fault(std::to_string(lists.size()) + " entities vs DXF " + std::to_string(dxf.size()));
  }
  for (size_t i = 0; i < lists.size() && i < dxf.size(); ++i) {
    cmp.where = where + " entity " + std::to_string(i) + " " + dxfTrim(dxf[i][0].value);
    cmp.entity(lists[i].head(), dxf[i], foundBy);
  }
}

std::string headerValueText(const std::vector<DxfPair>& pairs, int code) {
  for (const DxfPair& p : pairs) {
    if (p.code == code) return p.value;
  }
  return {};
}

void compareHeader(Compare& cmp, const DxfFile& dxf) {
  for (const std::string& var : dxf.headerOrder) {
    std::string name = var.substr(1);
    // R12: the DXF's own names of a few variables.
    static const std::map<std::string, std::string> kDxfNames = {
        {"MENU", "MENUNAME"},   {"HANDLING", "HANDLES"}, {"SNAPSTYLE", "SNAPSTYL"},
        {"UCSXORI", "UCSXDIR"}, {"UCSYORI", "UCSYDIR"}};
    if (auto it = kDxfNames.find(name); it != kDxfNames.end()) name = it->second;
    if (sysVarIndex(name) < 0) continue;
    const std::vector<DxfPair>& pairs = dxf.header.at(var);
    if (pairs.empty()) continue;
    Item v;
    cmp.where = "header " + var;
    if (getVar(name, &v) != resNormal) {
      cmp.fault("getVar failed");
      continue;
    }
    if (name == "TDUPDATE" || name == "TDINDWG" || name == "TDUSRTIMER") continue;  // R11
    if (name == "TDCREATE") {
      if (v.code != ctReal ||
          std::fabs(v.value.real - std::strtod(pairs[0].value.c_str(), nullptr)) > 1e-6) {
        cmp.fault("TDCREATE " + std::to_string(v.value.real) + " vs DXF " + pairs[0].value);
      }
      continue;
    }
    if (name == "ACADVER") {
      if (drawingState.kit.header.versionText != dxfTrim(pairs[0].value)) cmp.fault(pairs[0].value);
      continue;
    }
    std::vector<Flat> ours;
    switch (v.code) {
      case ctString: {
        std::string text = v.text;
        std::string theirs = pairs[0].value;
        if (name == "CECOLOR") {  // R12
          int c = std::atoi(theirs.c_str());
          theirs = c == 256 ? "BYLAYER" : c == 0 ? "BYBLOCK" : std::to_string(c);
        }
        if (name == "HANDSEED" && text.empty() && dxfTrim(theirs) == "0") continue;
        if (name == "DIMSTYLE" && dxfTrim(theirs) == "*UNNAMED" && text.empty()) continue;
        if (text != theirs) cmp.fault("'" + text + "' vs DXF '" + theirs + "'");
        continue;
      }
      case ctPoint2:
      case ctPoint3:
        for (int k = 0; k < (v.code == ctPoint2 ? 2 : 3); ++k) {
          ours.push_back({10 + 10 * k, false, {}, v.value.point[k]});
        }
        break;
      case ctShort:
        ours.push_back({pairs[0].code, false, {}, static_cast<double>(v.value.i16)});
        break;
      default:
        ours.push_back({pairs[0].code, false, {}, v.value.real});
        break;
    }
    for (const Flat& f : ours) {
      std::string t = v.code == ctPoint2 || v.code == ctPoint3 ? headerValueText(pairs, f.code)
                                                               : pairs[0].value;
      if (t.empty()) continue;  // a DXF 2D point for a 3D value (R1)
      double theirs;
      if (!numbersMatch(f.num, t, &theirs)) {
        std::ostringstream s;
        s.precision(17);
        s << "group " << f.code << " " << f.num << " vs DXF " << t;
        cmp.fault(s.str());
      }
    }
  }
}

class DxfOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(DxfOracle, DrawingMatchesItsDxf) {
  QOR_NEED_SAMPLES();
  std::string base = samplesDir() + "/" + GetParam();
  DxfFile dxf;
  ASSERT_TRUE(readDxf(base + ".dxf", &dxf)) << base;
  resetRunSettings();
  runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');
  ConsoleCapture cap;
  ASSERT_TRUE(drawingLoaded(loadDrawing(base + ".dwg", accessOptionsOf(runSettings)))) << base << cap.out;

  Compare cmp;
  compareHeader(cmp, dxf);

  std::vector<ItemList> entities;
  EntityName first;
  if (nextEntity(nullptr, &first) == resNormal) entities = walk(first);
  compareWalk(cmp, entities, dxf.entities, "ENTITIES", "");

  for (const DxfBlock& b : dxf.blocks) {
    const DxfPair* name = dxfFind(b.block, 2);
    ASSERT_TRUE(name);
    std::string blockName = dxfTrim(name->value);
    Item* block = findBlock(blockName);
    if (!block) {
      cmp.where = "BLOCK " + blockName;
      cmp.fault("not found");
      continue;
    }
    std::vector<ItemList> lists;
    lists.emplace_back(block);
    EntityName self = findItem(block, -2)->value.name, next;
    if (nextEntity(&self, &next) == resNormal) {
      for (ItemList& l : walk(next)) lists.push_back(std::move(l));
    }
    std::vector<DxfGroup> want{b.block};
    want.insert(want.end(), b.members.begin(), b.members.end());
    want.push_back(b.endblk);
    compareWalk(cmp, lists, want, "BLOCK " + blockName, blockName);
  }
  // Every live block of the drawing is defined in the DXF.
  for (const BlockEntry& b : drawingState.blocks) {
    if (b.deleted) continue;
    bool found = false;
    for (const DxfBlock& d : dxf.blocks) {
      const DxfPair* n = dxfFind(d.block, 2);
      found = found || (n && dxfTrim(n->value) == b.name);
    }
    if (!found) {
      cmp.where = "BLOCK " + b.name;
      cmp.fault("not in the DXF");
    }
  }
  closeDrawing();
  std::string all;
  for (const std::string& f : cmp.faults) all += f + "\n";
  EXPECT_TRUE(cmp.faults.empty()) << base << ":\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Samples, DxfOracle,
                         ::testing::Values("r2.6/dim", "r2.6/entities", "r9/entities",
                                           "r10/entities", "r12/entities-2d",
                                           "r12/entities-3d"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

TEST(DxfOracleRules, TolerancesFollowTheGivenDigits) {
  EXPECT_DOUBLE_EQ(tolerance("0.860128"), 0.5e-6 * (1 + 1e-9) + 1e-12);
  double v;
  EXPECT_TRUE(numbersMatch(0.8601284, "0.860128", &v));
  EXPECT_FALSE(numbersMatch(0.8601290, "0.860128", &v));
  EXPECT_TRUE(numbersMatch(2459714.4381152771, "2459714.438115277", &v));
  EXPECT_FALSE(numbersMatch(2459714.43811, "2459714.438115277", &v));
  EXPECT_TRUE(numbersMatch(1.04e-8, "1.0E-08", &v));
  EXPECT_FALSE(numbersMatch(1.06e-8, "1.0E-08", &v));
  EXPECT_TRUE(numbersMatch(3.0, "     3", &v));
  EXPECT_TRUE(numbersMatch(1.0000004, "1.0", &v));
  EXPECT_FALSE(numbersMatch(1.00001, "1.0", &v));
}

}  // namespace
