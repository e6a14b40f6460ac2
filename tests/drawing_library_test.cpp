// Hand-made drawing libraries through the real programs: libraries of the
// forms the compress tool never writes (a member primed by a defjam
// prototype, kind 1, version 29 without flags bytes, a version 1.x layer
// record), built byte by byte, then listed and extracted as release 12,
// release 10 and DXF, and the drawings that come back read with our reader
// and compared with what the hand-made records say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "tests/entity_walk.h"
#include "base/item.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "access/sysvar_store.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tests/archive_harness.h"
#include "tests/dxf_reader.h"
#include "tests/lib_test_support.h"
#include "base/run_settings.h"

namespace {
using namespace archive_harness;

// ---- DJ records written by hand ---------------------------------------------
//
// The writer keeps its own model of the decoder's rings (real, point and text
// rings of a library with "RBUF" 30, "C" and "R" 3), so that it can send
// repeats where a value is already in a ring, as an encoder would.

constexpr int kRealRing = 30, kRealLo = 25;
constexpr int kPointRing = 10, kPointLo = 1;
constexpr int kStringRing = 25, kStringLo = -25;

struct DjBytes {
  Bytes b;
  std::vector<std::optional<double>> reals = std::vector<std::optional<double>>(kRealRing);
  int realPos = 0;
  struct Slots {
    int x = -1, y = -1, z = -1;
  };
  std::vector<Slots> points = std::vector<Slots>(kPointRing);
  int pointPos = 0;
  std::vector<std::optional<std::string>> strings = std::vector<std::optional<std::string>>(kStringRing);
  int stringPos = 0;
  bool oneByteLayerColor = false;  // version 1.x layer records

  // A new block record starts from empty rings.
  void reset() {
    reals.assign(kRealRing, std::nullopt), realPos = 0;
    points.assign(kPointRing, Slots{}), pointPos = 0;
    strings.assign(kStringRing, std::nullopt), stringPos = 0;
  }
  void u8(int v) { b.push_back(uint8_t(v)); }
  void i16(int v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
  void f64(double v) {
    uint8_t raw[8];
    std::memcpy(raw, &v, 8);
    b.insert(b.end(), raw, raw + 8);
  }
  void plainText(const std::string& s) { u8(int(s.size())), b.insert(b.end(), s.begin(), s.end()); }

  int findReal(double v) const {
    for (int i = 0; i < kRealRing && reals[size_t(i)]; ++i)
      if (*reals[size_t(i)] == v) return i;
    return -1;
  }
  // A real record; returns the ring slot that holds the value afterwards.
  int real(double v) {
    if (int slot = findReal(v); slot >= 0) {
      u8(kRealLo + slot);
      return slot;
    }
    int slot = realPos;
    reals[size_t(slot)] = v, realPos = (realPos + 1) % kRealRing;
    if (v == 0.0) {
      u8(1);
    } else if (v == std::trunc(v) && v >= -128 && v <= 127) {
      u8(2), u8(int(v) & 0xFF);
    } else if (v == std::trunc(v) && v >= -32768 && v <= 32767) {
      u8(3), i16(int(v));
    } else if (std::fabs(v) <= 100000 && double(int16_t(v * 256)) / 256 == v) {
      u8(4), i16(int(v * 256));
    } else {
      u8(0), f64(v);
    }
    return slot;
  }
  // A three-coordinate point record: a ring repeat or header 0 with three
  // full real records.
  void point(double x, double y, double z) {
    for (int i = 0; i < kPointRing && points[size_t(i)].x >= 0; ++i) {
      const Slots& s = points[size_t(i)];
      if (*reals[size_t(s.x)] == x && *reals[size_t(s.y)] == y && *reals[size_t(s.z)] == z) {
        u8(kPointLo + i);
        return;
      }
    }
    u8(0);
    Slots s;
    s.x = real(x), s.y = real(y), s.z = real(z);
    points[size_t(pointPos)] = s, pointPos = (pointPos + 1) % kPointRing;
  }
  void text(const std::string& s) {
    for (int i = 0; i < kStringRing && strings[size_t(i)]; ++i)
      if (*strings[size_t(i)] == s) return u8((kStringLo + i) & 0xFF);
    strings[size_t(stringPos)] = s, stringPos = (stringPos + 1) % kStringRing;
    plainText(s);
  }

  // Entity items: group code, then the value by the group's kind.
  DjBytes& t(int code, const std::string& s) { return u8(code), text(s), *this; }
  DjBytes& p(int code, double x, double y, double z) { return u8(code), point(x, y, z), *this; }
  DjBytes& r(int code, double v) { return u8(code), real(v), *this; }
  DjBytes& s(int code, int v) { return u8(code), u8(v), *this; }
  // A full item list: T = 0 and the entity type number.
  DjBytes& full(int type) { return u8(0), u8(type), *this; }
  // An exact duplicate of entity ring slot `slot` (entity codes from 1).
  DjBytes& duplicate(int slot) { return u8(256 - (1 + slot)), *this; }
  // Differences from slot `slot`, items with their group codes.
  DjBytes& differ(int slot) { return u8(1 + slot), *this; }
  DjBytes& end() { return u8(0), *this; }

  // Block header: flags, base point, external-reference path.
  void blockHeader(int flags, double x = 0, double y = 0, double z = 0) {
    u8(flags), point(x, y, z), plainText("");
  }

  // Table records.
  void layer(const std::string& name, int color, int flags, const std::string& linetype) {
    plainText(name);
    if (oneByteLayerColor) {
      u8(color);
    } else {
      i16(color), u8(flags);
    }
    plainText(linetype);
  }
  void linetype(const std::string& name, const std::vector<double>& dashes) {
    plainText(name), i16(int(dashes.size()));
    for (double d : dashes) f64(d);
  }
  void style(const std::string& name, double height, const std::string& font) {
    plainText(name), f64(height), f64(1.0), f64(0.0), i16(0), i16(0), plainText(font), plainText("");
  }
};

// ---- What the hand-made drawing holds ---------------------------------------

struct Expected {
  std::string type;
  std::vector<std::pair<int, std::string>> items;  // group code, value as text
};

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}
std::string pt(double x, double y, double z) { return num(x) + "," + num(y) + "," + num(z); }

// The drawing's own entities, in order.
const std::vector<Expected>& drawingContent() {
  static const std::vector<Expected> e = {
      {"LINE", {{5, "1"}, {8, "WALLS"}, {10, pt(1, 2, 0)}, {11, pt(3, 4, 0)}}},
      {"CIRCLE", {{5, "2"}, {8, "WALLS"}, {6, "DASHED"}, {62, "3"}, {10, pt(5, 5, 0)}, {40, num(2.5)}}},
      {"TEXT", {{5, "3"}, {8, "0"}, {7, "S1"}, {10, pt(0, 10, 0)}, {40, num(1.5)}, {1, "HELLO"}}},
      {"INSERT", {{5, "4"}, {8, "0"}, {2, "B1"}, {10, pt(20, 0, 0)}}},
      {"LINE", {{5, "5"}, {8, "WALLS"}, {10, pt(1, 2, 0)}, {11, pt(3, 4, 0)}}},
      {"LINE", {{5, "6"}, {8, "WALLS"}, {10, pt(1, 2, 0)}, {11, pt(7, 8, 0)}}},
      {"LINE", {{5, "3A"}, {8, "0"}, {10, pt(1, 2, 0)}, {11, pt(7, 8, 0)}}},
      {"POINT", {{5, "3B"}, {8, "0"}, {10, pt(9, 9, 0)}}},
  };
  return e;
}

// The entities of block B1.
const std::vector<Expected>& blockContent() {
  static const std::vector<Expected> e = {
      {"LINE", {{5, "50"}, {8, "0"}, {10, pt(0, 0, 0)}, {11, pt(1, 1, 0)}}},
      {"CIRCLE", {{5, "51"}, {8, "0"}, {10, pt(0, 0, 0)}, {40, num(0.5)}}},
  };
  return e;
}

// The drawing's own record. Entity ring: slot 0 the first LINE.
void drawingRecord(DjBytes& d) {
  d.reset();
  d.blockHeader(0);
  d.full(etLine).t(8, "WALLS").p(10, 1, 2, 0).p(11, 3, 4, 0).end();
  d.full(etCircle).t(8, "WALLS").t(6, "DASHED").s(62, 3).p(10, 5, 5, 0).r(40, 2.5).end();
  d.full(etText).t(8, "0").t(7, "S1").p(10, 0, 10, 0).r(40, 1.5).t(1, "HELLO").end();
  d.full(etInsert).t(8, "0").t(2, "B1").p(10, 20, 0, 0).end();
  d.duplicate(0);
  d.differ(0).p(11, 7, 8, 0).end();
  d.full(etLine).t(5, "3A").t(8, "0").p(10, 1, 2, 0).p(11, 7, 8, 0).end();
  d.full(etPoint).t(8, "0").p(10, 9, 9, 0).end();
  d.full(etEndblk).end();
}

// Block B1's record; `withBlockEntity` for kind 2, which stores the BLOCK.
void blockRecord(DjBytes& d, bool withBlockEntity) {
  d.reset();
  d.blockHeader(0);
  if (withBlockEntity) d.full(etBlock).s(70, 0).p(10, 0, 0, 0).end();
  d.full(etLine).t(5, "50").t(8, "0").p(10, 0, 0, 0).p(11, 1, 1, 0).end();
  d.full(etCircle).t(8, "0").p(10, 0, 0, 0).r(40, 0.5).end();
  d.full(etEndblk).end();
}

// ---- Library assembly -------------------------------------------------------

struct HandLibrary : LibBuilder {
  std::vector<uint32_t> memberOffsets;
  std::vector<std::string> memberNames;

  bool hasFlags() const { return std::stoi(version) >= 30; }
  uint32_t addMember(const Member& m) {
    uint32_t at = member(m);
    memberOffsets.push_back(at), memberNames.push_back(m.name);
    return at;
  }
  // A dependency list: type, name and (kinds 1 and 2) data position of each.
  uint32_t dependencies(const std::vector<std::tuple<int, std::string, uint32_t>>& entries) {
    uint32_t at = here();
    u8(17), u16(uint32_t(entries.size())), u32(heads[4]);
    for (auto& [type, n, position] : entries) {
      u8(uint32_t(type)), name(n);
      if (kind != 0) u32(position), u8(0xFF);
    }
    heads[4] = at;
    return at;
  }
  // A shared table entry of a kind 0 library (raw stream).
  void sharedEntry(int type, const std::string& n, const Bytes& data) {
    int slot = type == 5 ? 1 : type == 4 ? 2 : 3;
    uint32_t at = here();
    u8(uint32_t(type)), name(n), u32(heads[slot]), stream(data, false);
    heads[slot] = at;
  }
  // Builds the name tree over the members (in the order added).
  void linkTree() {
    auto linkField = [&](size_t k, int which) {
      return memberOffsets[k] + 2 + uint32_t(memberNames[k].size()) + (hasFlags() ? 1 : 0) + 4 * uint32_t(which);
    };
    heads[0] = 0;
    for (size_t k = 0; k < memberOffsets.size(); ++k) {
      uint16_t h = hashOf(memberNames[k]);
      if (heads[0] == 0) {
        heads[0] = memberOffsets[k];
        continue;
      }
      size_t at = 0;  // index of the root
      for (size_t j = 0; j < k; ++j)
        if (memberOffsets[j] == heads[0]) at = j;
      for (;;) {
        uint16_t r = hashOf(memberNames[at]);
        int which = r < h ? 0 : r > h ? 1 : 2;
        uint32_t field = linkField(at, which);
        uint32_t link = getU32(b.data() + field);
        if (link == 0) {
          putU32(b.data() + field, memberOffsets[k]);
          break;
        }
        for (size_t j = 0; j < k; ++j)
          if (memberOffsets[j] == link) at = j;
      }
    }
  }
};

// The variants of the whole-drawing library (one member holding every record).
struct Variant {
  const char* what;
  int kind;
  std::string version;
};

uint16_t kDate = dosDate(1994, 3, 15);
uint16_t kTime = dosTime(14, 7, 30);

// The hand-made drawing as one member HAND_DWE with its dependency list
// (layer, linetype, style, block) and the handle-seed property.
struct Built {
  Bytes bytes;
  uint32_t streamLength = 0;  // the member's stored stream length
};

// `seed`: the handle-seed property's value (none when empty).
const Bytes kHandleSeed{0, 0, 0, 0, 0, 0, 1, 0, 4};

Built wholeDrawingLibrary(const Variant& v, const Bytes& seed = kHandleSeed, const Bytes* sysVars = nullptr) {
  HandLibrary lib;
  lib.kind = v.kind;
  lib.version = v.version;
  lib.standardProperties(30, 1, 3);
  DjBytes d;
  d.oneByteLayerColor = v.version[0] <= '1';
  drawingRecord(d);
  uint32_t blockAt = uint32_t(d.b.size());
  blockRecord(d, v.kind == 2);
  uint32_t layerAt = uint32_t(d.b.size());
  d.layer("WALLS", 1, 0, "DASHED");
  uint32_t ltypeAt = uint32_t(d.b.size());
  d.linetype("DASHED", {0.5, -0.25});
  uint32_t styleAt = uint32_t(d.b.size());
  d.style("S1", 0.0, "txt");
  uint32_t depends =
      lib.dependencies({{4, "DASHED", ltypeAt}, {5, "WALLS", layerAt}, {6, "S1", styleAt}, {9, "B1", blockAt}});
  LibBuilder::Member m;
  m.name = "HAND_DWE";
  m.depends = depends;
  m.dateTime = uint32_t(kTime) | (uint32_t(kDate) << 16);
  m.size = 12345;
  m.space = 999;
  m.data = d.b;
  lib.addMember(m);
  lib.linkTree();
  if (!seed.empty()) lib.property("HAND_HSD", seed);
  if (sysVars) {
    lib.property("HAND_SV", {});
    lib.stream(*sysVars, true);
  }
  return {lib.finish(), uint32_t(d.b.size()) + 4};
}

// The system-variable stream of a hand-made "_SV" property: every variable
// of the table in order, laid out by its value kind, with the values of a
// sample drawing except those in `own`.
Bytes sysVarStream(const std::map<std::string, std::string>& own) {
  SysVarValues values{};
  {
    ConsoleCapture quiet;
    resetRunSettings();
    EXPECT_TRUE(drawingLoaded(loadDrawing(samplesDir() + "/r12/entities-2d.dwg")));
    captureSysVars(values);
    closeDrawing();
  }
  DjBytes out;
  for (size_t i = 0; i < sysVarTable.size(); ++i) {
    const SysVar& v = sysVarTable[i];
    const ItemValue& stored = values[i].value;
    auto mine = own.find(v.name);
    switch (v.ctype) {
      case ctReal: out.f64(mine != own.end() ? std::stod(mine->second) : stored.real); break;
      case ctPoint2: out.f64(stored.point[0]), out.f64(stored.point[1]); break;
      case ctPoint3: out.f64(stored.point[0]), out.f64(stored.point[1]), out.f64(stored.point[2]); break;
      case ctShort: out.i16(mine != own.end() ? std::stoi(mine->second) : stored.i16); break;
      case ctFlag: out.u8(mine != own.end() ? std::stoi(mine->second) : stored.i16); break;
      case ctString: out.plainText(mine != own.end() ? mine->second : values[i].text); break;
      default: ADD_FAILURE() << v.name << " has no stream layout";
    }
  }
  return out.b;
}

// ---- Reading what comes back --------------------------------------------------

struct ReadBack {
  std::string error;
  int kitVersion = -1;
  std::vector<ItemList> entities;
  std::map<std::string, std::vector<ItemList>> blocks;
  std::map<std::string, std::string> layers, linetypes, styles;
};

std::string valueText(const Item* it) {
  switch (ctypeOf(it->code)) {
    case ctReal:
    case ctAngle: return num(it->value.real);
    case ctPoint2:
    case ctPoint3: return pt(it->value.point[0], it->value.point[1], it->value.point[2]);
    case ctShort: return std::to_string(it->value.i16);
    case ctLong: return std::to_string(it->value.i32);
    default: return it->text;
  }
}

bool walkEntities(EntityName name, std::vector<ItemList>& out) {
  for (;;) {
    Item* list = getEntity(&name, nullptr);
    if (!list) return false;
    out.emplace_back(list);
    EntityName next;
    if (nextEntity(&name, &next) != resNormal) return true;
    name = next;
  }
}

ReadBack readBack(const fs::path& path) {
  ReadBack rb;
  resetRunSettings();
  ConsoleCapture quiet;
  try {
    if (!drawingLoaded(loadDrawing(path.string()))) {
      rb.error = "cannot load: " + quiet.out;
      return rb;
    }
  } catch (const RunExit&) {
    rb.error = "cannot load: " + quiet.out;
    return rb;
  }
  rb.kitVersion = drawingState.kit.header.kitVersion;
  EntityName first;
  if (nextEntity(nullptr, &first) == resNormal && !walkEntities(first, rb.entities)) rb.error = "entity walk failed";
  for (const BlockEntry& b : drawingState.blocks) {
    if (b.deleted) continue;
    Item* block = findBlock(b.name);
    if (!block) continue;
    Item* self = findItem(block, -2);
    const bool walkable = self != nullptr;
    EntityName name = self ? self->value.name : EntityName{};
    freeItemList(block);
    EntityName next;
    std::vector<ItemList>& out = rb.blocks[b.name];
    if (walkable && nextEntity(&name, &next) == resNormal) walkEntities(next, out);
    // The walk ends with the ENDBLK.
    if (!out.empty() && out.back().head()->text == "ENDBLK") out.pop_back();
  }
  for (const KitTableEntry& e : drawingState.kit.tables[kitLayerTable])
    if (!e.deleted) rb.layers[e.name] = std::to_string(e.color) + " " + ltypeName(e.linetype);
  for (const KitTableEntry& e : drawingState.kit.tables[kitLinetypeTable]) {
    if (e.deleted) continue;
    std::string dashes;
    for (int i = 0; i < e.dashCount; ++i) dashes += num(e.dashes[size_t(i)]) + " ";
    rb.linetypes[e.name] = dashes;
  }
  for (const KitTableEntry& e : drawingState.kit.tables[kitStyleTable])
    if (!e.deleted) rb.styles[e.name] = e.fontFile;
  closeDrawing();
  return rb;
}

// Each expected entity in turn: its type and every expected item (the first
// item of that group); handles only when `handles`.
// `handleShift` moves the regenerated handles before the first explicit one.
std::string compareEntities(const std::vector<ItemList>& got, const std::vector<Expected>& want, bool handles,
                            int handleShift = 0) {
  std::string report;
  if (got.size() != want.size())
    report += std::to_string(got.size()) + " entities, expected " + std::to_string(want.size()) + "; ";
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    Item* head = got[i].head();
    if (head->text != want[i].type) {
      report += "#" + std::to_string(i) + " is " + head->text + "; ";
      continue;
    }
    for (const auto& item : want[i].items) {
      const int code = item.first;
      if (code == 5 && !handles) {
        if (findItem(head, 5)) report += "#" + std::to_string(i) + " has a handle; ";
        continue;
      }
      const Item* it = findItem(head, code);
      std::string have = it ? valueText(it) : "(none)";
      std::string value = code == 5 && item.second.size() == 1 ? std::to_string(std::stoi(item.second) + handleShift)
                                                               : item.second;
      if (have != value)
        report += "#" + std::to_string(i) + " " + want[i].type + " group " + std::to_string(code) + ": " + have +
                  " != " + value + "; ";
    }
  }
  return report;
}

// `blockSeed`, when not 0: B1's entities are numbered from it, as those of a
// block that was in the library before the drawing.
void expectHandMadeDrawing(const fs::path& path, int kitVersion, bool handles = true, int handleShift = 0,
                           int blockSeed = 0) {
  SCOPED_TRACE(path.string());
  ReadBack rb = readBack(path);
  ASSERT_EQ(rb.error, "");
  EXPECT_EQ(rb.kitVersion, kitVersion);
  EXPECT_EQ(compareEntities(rb.entities, drawingContent(), handles, handleShift), "");
  ASSERT_TRUE(rb.blocks.count("B1")) << "block B1 missing";
  std::vector<Expected> block = blockContent();
  int next = blockSeed;
  for (Expected& e : block)
    for (auto& item : e.items)
      if (item.first == 5 && blockSeed) {
        char hex[20];
        std::snprintf(hex, sizeof hex, "%X", next++);
        item.second = hex;
      }
  EXPECT_EQ(compareEntities(rb.blocks["B1"], block, handles), "");
  EXPECT_EQ(rb.layers["WALLS"], "1 DASHED");
  EXPECT_EQ(rb.linetypes["DASHED"], "0.5 -0.25 ");
  EXPECT_EQ(rb.styles["S1"], "txt");
}

// The DXF: the same entity types in order, with the expected texts, layers
// and coordinates.
void expectHandMadeDxf(const fs::path& path) {
  SCOPED_TRACE(path.string());
  DxfFile dxf;
  ASSERT_TRUE(readDxf(path.string(), &dxf));
  ASSERT_EQ(dxf.entities.size(), drawingContent().size());
  for (size_t i = 0; i < dxf.entities.size(); ++i) {
    const Expected& want = drawingContent()[i];
    EXPECT_EQ(dxfTrim(dxf.entities[i][0].value), want.type) << i;
    for (auto& [code, value] : want.items) {
      if (code == 5 || code >= 10) continue;
      const DxfPair* p = dxfFind(dxf.entities[i], code);
      ASSERT_NE(p, nullptr) << i << " group " << code;
      EXPECT_EQ(dxfTrim(p->value), value) << i << " group " << code;
    }
    if (want.type == "LINE") {
      const DxfPair* x = dxfFind(dxf.entities[i], 11);
      ASSERT_NE(x, nullptr);
      std::string wantX = want.items.back().second.substr(0, want.items.back().second.find(','));
      EXPECT_EQ(std::stod(x->value), std::stod(wantX)) << i;
    }
  }
  bool found = false;
  for (const DxfBlock& b : dxf.blocks) {
    const DxfPair* n = dxfFind(b.block, 2);
    if (!n || dxfTrim(n->value) != "B1") continue;
    found = true;
    ASSERT_EQ(b.members.size(), 2u);
    EXPECT_EQ(dxfTrim(b.members[0][0].value), "LINE");
    EXPECT_EQ(dxfTrim(b.members[1][0].value), "CIRCLE");
  }
  EXPECT_TRUE(found) << "block B1 missing from the DXF";
}

std::string listingLine(const std::string& out, const std::string& name) {
  size_t at = out.find(name);
  if (at == std::string::npos) return "";
  size_t from = out.rfind('\r', at);
  size_t to = out.find('\n', at);
  return out.substr(from == std::string::npos ? 0 : from, to - from + 1);
}

// ---- Tests ----------------------------------------------------------------

// Runs qorunpak (or qorpak) into a fresh output directory.
RunResult extractInto(const Scratch& s, const std::string& program, std::vector<std::string> args,
                      const std::string& dir) {
  fs::remove_all(s / dir);
  fs::create_directories(s / dir);
  args.push_back(dir + "\\");
  return run(s, program, args);
}

class HandMadeLibraryTest : public ::testing::Test {
 protected:
  Scratch s;
};

// One member holding the whole drawing, in a kind 2 library, a kind 1
// library (no dates, sizes or spaces), a version 29 library (no flags
// bytes) and a version 1.x library (one-byte layer colours, no layer flags):
// listed by both programs, extracted as release 12, release 10 (-t) and
// DXF (-f), and every entity, block, layer, linetype and style comes back as
// the records say, with the handles regenerated from the sequence.
TEST_F(HandMadeLibraryTest, WholeDrawingMembersOfEveryForm) {
  const Variant variants[] = {
      {"kind 2", 2, "30"}, {"kind 1", 1, "30"}, {"version 29", 2, "29"}, {"version 1.x", 2, "15"}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    fs::remove_all(s.work);
    fs::create_directories(s.work);
    Built built = wholeDrawingLibrary(v);
    writeAll(s / "HAND.QOR", std::string(built.bytes.begin(), built.bytes.end()));
    setMtime(s / "HAND.QOR", localStamp(2001, 6, 7, 8, 9, 10));

    for (const char* program : {"qorunpak", "qorpak"}) {
      RunResult list = run(s, program, {"HAND", "-v"});
      ASSERT_EQ(list.status, 0) << describe(list);
      // Kind 1 records carry no date, size or space: the library file's
      // date, and an estimate from the stored stream length.
      std::string expected = v.kind == 2
                                 ? memberLine(12345, 999, "03-15-94", "14:07", "normal", "HAND.DWG")
                                 : memberLine(0, built.streamLength, "06-07-01", "08:09", "normal", "HAND.DWG", true);
      EXPECT_EQ(listingLine(list.out, "HAND.DWG"), expected) << program << list.out;
    }

    RunResult r12 = extractInto(s, "qorunpak", {"HAND"}, "R12");
    ASSERT_EQ(r12.status, 0) << describe(r12);
    expectHandMadeDrawing(s / "R12/HAND.DWG", 4);
    if (v.kind == 2) EXPECT_EQ(mtimeOf(s / "R12/HAND.DWG"), localStamp(1994, 3, 15, 14, 7, 30));
    else EXPECT_EQ(mtimeOf(s / "R12/HAND.DWG"), localStamp(2001, 6, 7, 8, 9, 10));

    RunResult r10 = extractInto(s, "qorunpak", {"HAND", "-t"}, "R10");
    ASSERT_EQ(r10.status, 0) << describe(r10);
    expectHandMadeDrawing(s / "R10/HAND.DWG", 3);

    RunResult dxf = extractInto(s, "qorunpak", {"HAND", "-f"}, "DXF");
    ASSERT_EQ(dxf.status, 0) << describe(dxf);
    expectHandMadeDxf(s / "DXF/HAND.DXF");

    RunResult u = extractInto(s, "qorpak", {"HAND", "-u"}, "U");
    ASSERT_EQ(u.status, 0) << describe(u);
    expectHandMadeDrawing(s / "U/HAND.DWG", 4);
    expectNoTempFiles(s);
  }
}

// The handle-seed property decides handles and release: a seed starting
// with 255 means no handles, the last byte is the release stored; without
// the property the drawing is release 12 without handles.
TEST_F(HandMadeLibraryTest, HandleSeedPropertySetsHandlesAndRelease) {
  struct Row {
    const char* what;
    Bytes seed;
    bool handles;
    int kitVersion;
  } rows[] = {
      {"no handles", {255, 255, 255, 255, 255, 255, 255, 255, 4}, false, 4},
      {"release 10", {0, 0, 0, 0, 0, 0, 1, 0, 3}, true, 3},
      {"no property", {}, false, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes lib = wholeDrawingLibrary({"kind 2", 2, "30"}, row.seed).bytes;
    writeAll(s / "HAND.QOR", std::string(lib.begin(), lib.end()));
    RunResult r = extractInto(s, "qorunpak", {"HAND"}, "OUT");
    ASSERT_EQ(r.status, 0) << describe(r);
    expectHandMadeDrawing(s / "OUT/HAND.DWG", row.kitVersion, row.handles);
  }
}

// Stored system variables ("_SV") instead of a handle seed: the drawing
// comes back with their values, as release 12 or, with -t, release 10.
TEST_F(HandMadeLibraryTest, StoredSystemVariablesComeBack) {
  QOR_NEED_SAMPLES();
  const std::map<std::string, std::string> own = {
      {"LTSCALE", "2.5"}, {"TEXTSIZE", "0.3"}, {"CLAYER", "WALLS"}, {"USERI1", "4242"}, {"USERR1", "12.75"},
      {"HANDLES", "1"}, {"ORTHOMODE", "1"}};
  Bytes vars = sysVarStream(own);
  Bytes lib = wholeDrawingLibrary({"kind 2", 2, "30"}, {}, &vars).bytes;
  writeAll(s / "HAND.QOR", std::string(lib.begin(), lib.end()));
  for (bool release10 : {false, true}) {
    SCOPED_TRACE(release10 ? "-t" : "release 12");
    RunResult r = extractInto(s, "qorunpak", release10 ? std::vector<std::string>{"HAND", "-t"}
                                                       : std::vector<std::string>{"HAND"}, "OUT");
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out.find("Could not set"), std::string::npos) << r.out;
    expectHandMadeDrawing(s / "OUT/HAND.DWG", release10 ? 3 : 4);
    ConsoleCapture quiet;
    resetRunSettings();
    ASSERT_TRUE(drawingLoaded(loadDrawing((s / "OUT/HAND.DWG").string())));
    for (auto& [name, value] : own) {
      Item got;
      ASSERT_EQ(getVar(name, &got), resNormal) << name;
      std::string text = got.code == ctReal ? num(got.value.real) : got.code == ctShort ? std::to_string(got.value.i16)
                                                                                         : got.text;
      EXPECT_EQ(text, value) << name;
    }
    closeDrawing();
  }
}

// A kind 0 library whose drawing member names a defjam prototype: the
// prototype block's record primes the rings, and the drawing's record uses
// them from its first byte on (a real, a point, a text and whole entities
// that only the prototype sent). Blocks, layers, linetypes and styles are
// shared records of their own.
TEST_F(HandMadeLibraryTest, DefjamPrototypePrimesTheDrawingRecord) {
  HandLibrary lib;
  lib.kind = 0;
  lib.standardProperties(30, 1, 3);

  // The prototype: two entities that the drawing repeats and varies.
  DjBytes proto;
  proto.reset();
  proto.blockHeader(0);
  proto.full(etLine).t(8, "WALLS").p(10, 1, 2, 0).p(11, 3, 4, 0).end();
  proto.full(etCircle).t(8, "WALLS").t(6, "DASHED").s(62, 3).p(10, 5, 5, 0).r(40, 2.5).end();
  proto.full(etEndblk).end();

  // The drawing's record continues from the primed rings: its header, then
  // entities coded against the prototype's (entity ring slots 0, 1; slot 2
  // is the prototype's ENDBLK).
  DjBytes d = proto;
  d.b.clear();
  d.blockHeader(0);
  const size_t headerLength = d.b.size();
  d.duplicate(0);                                             // LINE 1,2 - 3,4 on WALLS
  d.duplicate(1);                                             // the CIRCLE
  d.full(etText).t(8, "0").t(7, "S1").p(10, 0, 10, 0).r(40, 1.5).t(1, "HELLO").end();
  d.full(etInsert).t(8, "0").t(2, "B1").p(10, 20, 0, 0).end();
  d.duplicate(0);
  d.differ(0).p(11, 7, 8, 0).end();
  d.full(etLine).t(5, "3A").t(8, "0").p(10, 1, 2, 0).p(11, 7, 8, 0).end();
  d.full(etPoint).t(8, "0").p(10, 9, 9, 0).end();
  d.full(etEndblk).end();
  // The ring codes really are in use: the header's base point repeats the
  // prototype's, and the first LINE is one byte.
  ASSERT_EQ(headerLength, 3u);
  ASSERT_EQ(d.b[headerLength], 255);

  DjBytes block;
  blockRecord(block, false);
  DjBytes table;
  table.layer("WALLS", 1, 0, "DASHED");
  lib.sharedEntry(5, "WALLS", table.b);
  table.b.clear();
  table.linetype("DASHED", {0.5, -0.25});
  lib.sharedEntry(4, "DASHED", table.b);
  table.b.clear();
  table.style("S1", 0.0, "txt");
  lib.sharedEntry(6, "S1", table.b);

  uint32_t depends = lib.dependencies({{9, "B1", 0}, {5, "WALLS", 0}, {4, "DASHED", 0}, {6, "S1", 0}});
  LibBuilder::Member pm;
  pm.name = "PROTO";
  pm.data = proto.b;
  uint32_t protoAt = lib.addMember(pm);
  LibBuilder::Member bm;
  bm.name = "B1";
  bm.data = block.b;
  lib.addMember(bm);
  LibBuilder::Member dm;
  dm.name = "HAND_DWE";
  dm.depends = depends;
  dm.prototype = protoAt;
  dm.data = d.b;
  lib.addMember(dm);
  lib.linkTree();
  lib.property("HAND_HSD", kHandleSeed);
  Bytes bytes = lib.finish();
  writeAll(s / "HAND.QOR", std::string(bytes.begin(), bytes.end()));

  RunResult list = run(s, "qorunpak", {"HAND", "-v", "*.*"});
  ASSERT_EQ(list.status, 0) << describe(list);
  EXPECT_NE(listingLine(list.out, "HAND.DWG"), "") << list.out;
  EXPECT_EQ(list.out.find("PROTO"), std::string::npos) << "block records are no files\n" << list.out;

  RunResult r12 = extractInto(s, "qorunpak", {"HAND"}, "R12");
  ASSERT_EQ(r12.status, 0) << describe(r12);
  // The handle sequence runs on through the prototype's three entity records
  // (its ENDBLK included), so the drawing's first regenerated handle is 4.
  // B1, stored before the drawing's member record, gets handles from the
  // drawing's seed (100).
  expectHandMadeDrawing(s / "R12/HAND.DWG", 4, true, 3, 0x100);
  RunResult r10 = extractInto(s, "qorunpak", {"HAND", "-t"}, "R10");
  ASSERT_EQ(r10.status, 0) << describe(r10);
  expectHandMadeDrawing(s / "R10/HAND.DWG", 3, true, 3, 0x100);
  RunResult dxf = extractInto(s, "qorunpak", {"HAND", "-f"}, "DXF");
  ASSERT_EQ(dxf.status, 0) << describe(dxf);
  expectHandMadeDxf(s / "DXF/HAND.DXF");

  // The prototype's offset naming no member record: the decoder's message,
  // status 255 and no output file.
  Bytes broken = bytes;
  uint32_t field = lib.memberOffsets[2] + 2 + 8 + 1 + 20;
  putU32(broken.data() + field, protoAt + 1);
  writeAll(s / "BAD.QOR", std::string(broken.begin(), broken.end()));
  RunResult bad = extractInto(s, "qorunpak", {"BAD"}, "BAD");
  EXPECT_EQ(bad.status, 255) << describe(bad);
  EXPECT_NE(bad.out.find("\nCorrupted library file."), std::string::npos) << bad.out;
  EXPECT_FALSE(fs::exists(s / "BAD/HAND.DWG"));
}

}  // namespace
