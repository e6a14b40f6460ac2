#include "synthetic_drawings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "output/entity_output.h"
#include "output/new_drawing.h"
#include "tools/run_settings.h"

namespace {

// Builds one entity's item list.
struct L {
  ItemList list;
  explicit L(const char* type) { s(0, type); }
  L& s(int code, const std::string& text) {
    list.append(newItem(code))->text = text;
    return *this;
  }
  L& r(int code, double v) {
    list.append(newItem(code))->value.real = v;
    return *this;
  }
  L& i(int code, int v) {
    list.append(newItem(code))->value.i16 = static_cast<int16_t>(v);
    return *this;
  }
  L& l(int code, int32_t v) {
    list.append(newItem(code))->value.i32 = v;
    return *this;
  }
  L& p(int code, double x, double y, double z = 0) {
    Item* it = list.append(newItem(code));
    it->value.point[0] = x, it->value.point[1] = y, it->value.point[2] = z;
    return *this;
  }
  L& chunk(std::vector<uint8_t> bytes) {
    list.append(newItem(1004))->chunk = std::move(bytes);
    return *this;
  }
};

struct Maker {
  int version = 4;
  unsigned next = 0x20;  // next handle
  std::vector<ItemList>* out = nullptr;
  bool r12() const { return version >= 4; }

  // An entity with a handle and a layer; the caller adds the rest.
  L start(const char* type, const char* layer = "0") {
    L e(type);
    char h[20];
    std::snprintf(h, sizeof h, "%X", next++);
    e.s(5, h).s(8, layer);
    return e;
  }
  void put(L& e) { out->push_back(std::move(e.list)); }

  // Extended data with every group, of two applications.
  void xdata(L& e, int variant) {
    if (!r12()) return;
    std::vector<uint8_t> bytes;
    for (int k = 0; k < 127; ++k) bytes.push_back(static_cast<uint8_t>(k * 2 + variant));
    e.i(-3, 0).s(1001, "SYNAPP").s(1000, "").s(1000, std::string(250, 'x') + "\xE9\xFC")
        .s(1002, "{").s(1003, "WALLS").s(1000, "^J%%c\x01\x7F").chunk(bytes).chunk({0xFF})
        .s(1005, "1F").p(1010, 1.5, -2.25, 1e-199).p(1011, 1e15, -1e15, 0.125)
        .p(1012, -0.0, 0, 1).p(1013, 0.6, 0.8, 0).r(1040, 1e308).r(1041, -0.0)
        .r(1042, 4.9406564584124654e-324).i(1070, -32768).i(1070, variant).l(1071, -2147483647 - 1)
        .l(1071, 123456789).s(1002, "{").s(1002, "}").s(1002, "}");
    e.s(1001, "ACAD").s(1000, "DESIGN").i(1070, 1);
  }

  void text(const char* type, const std::string& value, int h, int v, int gen, const char* style,
            double x, double y) {
    L e = start(type, "WALLS");
    e.p(10, x, y, 0.75).r(40, 2.5).s(1, value).r(50, 0.7).r(41, 0.8).r(51, -0.25)
        .s(7, style).i(71, gen).i(72, h);
    // Left-aligned text goes without its alignment point.
    if (h != 0 || (v != 0 && r12())) e.p(11, x + 10, y + 1, 0.75);
    if (!std::string(type).compare("TEXT")) {
      if (r12()) e.i(73, v);
    } else {
      e.s(2, "TAG" + std::to_string(x)).i(70, gen == 0 ? 1 : gen == 2 ? 2 : gen == 4 ? 4 : 8);
      if (!std::string(type).compare("ATTDEF")) e.s(3, "Prompt ^? \xB0");
      if (r12()) e.i(74, v);
    }
    e.r(39, 0.5).i(62, 3);
    put(e);
  }

  void polyline(int flags, double elevation, std::vector<std::vector<double>> vertices,
                std::vector<int> vertexFlags, int i71 = 0, int i72 = 0, int i75 = 0,
                double w0 = 0, double w1 = 0, bool vertexXdata = false) {
    L p = start("POLYLINE", "WALLS");
    p.s(6, "DASHED").i(62, 0).i(66, 1).p(10, 0, 0, elevation).i(70, flags);
    if (w0 || w1) p.r(40, w0).r(41, w1);
    if (i71) p.i(71, i71).i(72, i72);
    if (flags & 16) p.i(73, 4).i(74, 5);
    if (i75) p.i(75, i75);
    if (!(flags & (8 | 16 | 64))) p.r(39, 1.25).p(210, 0, 0, -1);
    put(p);
    for (size_t k = 0; k < vertices.size(); ++k) {
      const std::vector<double>& v = vertices[k];
      L e = start("VERTEX", "WALLS");
      e.s(6, "DASHED").p(10, v[0], v[1], v[2]).i(70, vertexFlags[k % vertexFlags.size()]);
      if (v.size() > 3) e.r(40, v[3]).r(41, v[4]).r(42, v[5]);
      if (v.size() > 6) e.r(50, v[6]);
      if (v.size() > 7) {
        e.i(71, int(v[7])).i(72, int(v[8])).i(73, int(v[9]));
        if (v[10] != 0) e.i(74, int(v[10]));
      }
      if (k == 1 && vertexXdata) xdata(e, 3);
      put(e);
    }
    L end = start("SEQEND", "WALLS");
    end.s(6, "DASHED");
    put(end);
  }

  void dimension(int type, const std::string& block, int k) {
    const int f = 0;
    L e = start("DIMENSION", "DIMS");
    double x = 100 + 30 * k;
    e.s(2, block).p(10, x, 50, 0).p(11, x + 5, 55).i(70, type);
    if (!(f & 1)) e.s(1, k % 2 ? "<> mm" : "");
    // The points each type has: diameter and radius dimensions a point on
    // the curve (15) and a leader length, no extension lines.
    int base = type & 7;
    const bool radial = base == 3 || base == 4;
    if (!(f & 2) && !radial) e.p(13, x - 10, 40, 0).p(14, x + 10, 40, 0);
    if (!(f & 4) && (base == 2 || base == 5 || radial)) e.p(15, x, 30, 0);
    if (!(f & 4) && (base == 2 || base == 5)) e.p(16, x + 3, 60);
    if (!(f & 8) && radial) e.r(40, 7.5);
    if (!(f & 16) && base == 0) e.r(50, 0.5236);
    if (!(f & 32) && k == 0) e.p(12, 1, 2, 0);
    // Release 10 keeps no oblique angle, text rotation or style. Only
    // rotated dimensions have their extension lines obliqued.
    if (!(f & 64) && r12()) {
      if (base == 0) e.r(52, 0.3);
      e.r(53, 0.2).s(3, "SYNDIM");
    }
    put(e);
  }
};

double denormal() { return std::numeric_limits<double>::denorm_min() * 3; }

void tables(int version) {
  newDrawingDefaults();
  kitHeader.kitVersion = version;
  kitHeader.versionText = kitVersionTexts[version];
  kitHeader.vars.handles = 1;
  kitHeader.vars.handseed[6] = 0x10;  // beyond every handle given
  auto own = [&](KitTableEntry e) {
    e.link = version >= 4 ? -1 : 0;
    kitTables[e.kind].push_back(e);
  };
  KitTableEntry lt = newDrawingEntry(kitLinetypeTable);
  lt.name = "DASHED";
  lt.description = "__ __ __";
  lt.alignment = 'A';
  lt.dashCount = 2;
  lt.dashes[0] = 0.5, lt.dashes[1] = -0.25;
  lt.patternLength = 0.75;
  own(lt);
  lt.name = "MANYDASH";
  lt.description = std::string(47, '.');
  lt.dashCount = 12;
  lt.patternLength = 0;
  for (int k = 0; k < 12; ++k) {
    lt.dashes[size_t(k)] = k % 2 ? -0.125 * k : (k == 0 ? 0.0 : 0.0625 * k);
    lt.patternLength += std::fabs(lt.dashes[size_t(k)]);
  }
  own(lt);
  struct Layer {
    const char* name;
    int color, flags;
    const char* linetype;
  };
  std::vector<Layer> layers{{"WALLS", 5, 0, "DASHED"}, {"OFFLAYER", -3, 0, "CONTINUOUS"},
                            {"FROZEN", 250, 1, "MANYDASH"}, {"DIMS", 2, 0, "CONTINUOUS"},
                            {"A-VERY-LONG-LAYER-NAME-OF-31-CH", 7, 0, "CONTINUOUS"}};
  if (version >= 4) layers.push_back({"LOCKED", -255, 4, "DASHED"});
  for (const Layer& l : layers) {
    KitTableEntry e = newDrawingEntry(kitLayerTable);
    e.name = l.name;
    e.color = static_cast<int16_t>(l.color);
    e.flags = static_cast<uint8_t>(l.flags);
    e.linetype = static_cast<int16_t>(l.linetype[0] == 'D' ? 1 : l.linetype[0] == 'M' ? 2 : 0);
    // CONTINUOUS is the first linetype, DASHED and MANYDASH follow it.
    for (size_t k = 0; k < kitTables[kitLinetypeTable].size(); ++k)
      if (kitTables[kitLinetypeTable][k].name == l.linetype) e.linetype = static_cast<int16_t>(k);
    own(e);
  }
  KitTableEntry st = newDrawingEntry(kitStyleTable);
  st.name = "VERT";
  st.flags = 4;  // vertical
  st.height = 2.5;
  st.widthFactor = 0.75;
  st.oblique = 0.2617993877991494;
  st.lastHeight = 2.5;
  st.fontFile = "ROMANS";
  own(st);
  st.name = "BACKUP";
  st.flags = 0;
  st.generation = 6;  // backwards and upside down
  st.height = 0;
  st.widthFactor = 1.5;
  st.oblique = -0.1;
  st.fontFile = "ITALIC";
  st.bigFontFile = "BIGFONT";
  own(st);
  KitTableEntry shapes = newDrawingEntry(kitStyleTable);
  shapes.name = "";
  shapes.flags = 1;  // a shape file
  shapes.fontFile = "SYNSHP";
  shapes.widthFactor = 1;
  own(shapes);
  KitTableEntry view = newDrawingEntry(kitViewTable);
  view.name = "FRONT";
  view.viewHeight = 123.5;
  view.viewCenter[0] = -50, view.viewCenter[1] = 1e6;
  view.viewWidth = 200.25;
  view.viewDir[0] = 0.3, view.viewDir[1] = -0.4, view.viewDir[2] = 0.866;
  if (version >= 2) {
    view.target[0] = 1, view.target[1] = 2, view.target[2] = 3;
    view.viewMode = 3;
    view.lensLength = 35;
    view.frontZ = 1.5;
    view.backZ = -2.5;
    view.twist = 0.4;
  }
  own(view);
  KitTableEntry ucs = newDrawingEntry(kitUcsTable);
  ucs.name = "TILTED";
  ucs.ucsOrigin[0] = 10, ucs.ucsOrigin[1] = -20, ucs.ucsOrigin[2] = 30;
  ucs.ucsXDir[0] = 0.6, ucs.ucsXDir[1] = 0.8;
  ucs.ucsYDir[0] = -0.8, ucs.ucsYDir[1] = 0.6;
  own(ucs);
  KitTableEntry vp = kitTables[kitVportTable].empty() ? newDrawingEntry(kitVportTable) : kitTables[kitVportTable][0];
  vp.name = "SPLIT";
  vp.vpLowerLeft[0] = 0.5, vp.vpUpperRight[0] = 1, vp.vpUpperRight[1] = 1;
  vp.vpCenter[0] = 12.5, vp.vpCenter[1] = -7.25;
  vp.vpViewSize = 42;
  vp.vpAspect = 1.75;
  vp.vpSnapAngle = 0.5;
  vp.vpSnapMode = 1;
  vp.vpGridMode = 1;
  vp.vpSnapUnit[0] = 0.25, vp.vpSnapUnit[1] = 0.5;
  vp.vpGridUnit[0] = 2, vp.vpGridUnit[1] = 3;
  vp.twist = 0.1;
  own(vp);
  if (version >= 4) {
    KitTableEntry app = newDrawingEntry(kitAppidTable);
    app.name = "SYNAPP";
    app.flags = 0;
    own(app);
    KitTableEntry ds = newDrawingEntry(kitDimstyleTable);
    ds.name = "SYNDIM";
    ds.dim.dimscale = 2, ds.dim.dimasz = 0.18, ds.dim.dimexo = 0.0625, ds.dim.dimdli = 0.38;
    ds.dim.dimexe = 0.18, ds.dim.dimtxt = 0.2, ds.dim.dimcen = -0.09, ds.dim.dimaltf = 25.4;
    ds.dim.dimlfac = 1, ds.dim.dimtfac = 1, ds.dim.dimgap = 0.09, ds.dim.dimtp = 0.01;
    ds.dim.dimtol = 1, ds.dim.dimtad = 1, ds.dim.dimalt = 1, ds.dim.dimaltd = 3, ds.dim.dimtix = 1;
    ds.dim.dimpost = "<> mm", ds.dim.dimapost = "[]\"", ds.dim.dimblk = "DOT";
    ds.dim.dimclrd = 1, ds.dim.dimclre = 2, ds.dim.dimclrt = 3;
    own(ds);
  }
}

SyntheticDrawing make(const std::string& name, int version) {
  SyntheticDrawing d;
  d.name = name;
  d.kitVersion = version;
  tables(version);
  Maker m;
  m.version = version;
  const bool r12 = version >= 4;

  // Blocks: INNER, OUTER (inserting INNER, with attribute definitions) and
  // one anonymous block per dimension, each known by its place.
  std::vector<std::pair<std::string, uint8_t>> blockNames{{"INNER", 0}, {"OUTER", 2}};
  const int dimTypes[] = {0, 1, 2, 3, 4, 5, 6, 6 | 64, 0 | 128};
  for (size_t k = 0; k < std::size(dimTypes); ++k)
    blockNames.push_back({"*D" + std::to_string(blockNames.size()), 1});
  for (const auto& [blockName, flags] : blockNames) {
    KitTableEntry b;
    b.kind = kitBlockTable;
    b.name = blockName[0] == '*' ? "*D" : blockName;
    b.flags = flags;
    kitTables[kitBlockTable].push_back(b);
  }
  clearLookupCaches();
  outputState = OutputState{};

  ListDrawingSource src;
  for (const auto& [blockName, flags] : blockNames) {
    ListDrawingSource::Block b;
    b.name = blockName;
    b.flags = flags;
    m.out = &b.entities;
    L head = m.start("BLOCK");
    head.i(70, flags).p(10, 1.5, -2.5, blockName == "OUTER" ? 0.25 : 0);
    m.put(head);
    if (blockName == "INNER") {
      L c = m.start("CIRCLE");
      c.s(6, "BYBLOCK").i(62, 0).p(10, 0, 0, 0).r(40, 1);
      m.put(c);
      L line = m.start("LINE", "WALLS");
      line.p(10, -1, -1, 0).p(11, 1, 1, 0.5);
      m.xdata(line, 1);
      m.put(line);
    } else if (blockName == "OUTER") {
      L ins = m.start("INSERT");
      ins.s(2, "INNER").p(10, 3, 3, 0).r(41, 0.5).r(42, 0.5).r(43, 0.5).r(50, 3.14159);
      m.put(ins);
      m.text("ATTDEF", "DEFAULT", 0, 0, 0, "STANDARD", 0, 0);
      m.text("ATTDEF", "", 1, 2, 2, "VERT", 0, 5);
      m.text("ATTDEF", "V\xE4lue", 4, 0, 4, "BACKUP", 0, 10);
    } else {
      L line = m.start("LINE", "DIMS");
      line.p(10, 0, 0, 0).p(11, 10, 0, 0).i(62, 0);
      m.put(line);
      L t = m.start("TEXT", "DIMS");
      t.p(10, 5, 1, 0).r(40, 0.18).s(1, "10.00");
      m.put(t);
    }
    L end = m.start("ENDBLK");
    m.put(end);
    d.blocks.emplace_back(blockName, std::vector<ItemList>());
    for (const ItemList& l : b.entities) {
      ItemList copy;
      for (const Item* it = l.head(); it; it = it->next) copy.append(copyItem(it));
      d.blocks.back().second.push_back(std::move(copy));
    }
    src.blocks.push_back(std::move(b));
  }

  m.out = &src.entities;
  // Lines: BYBLOCK and explicit linetypes and colours, thickness, extrusion,
  // reals at the ends of the range.
  {
    L e = m.start("LINE", "WALLS");
    e.s(6, "BYBLOCK").i(62, 0).r(39, 2.5).p(10, 1, 2, 3).p(11, 4, 5, 6).p(210, 0.6, 0, 0.8);
    m.xdata(e, 0);
    m.put(e);
    L f = m.start("LINE", "FROZEN");
    f.s(6, "MANYDASH").i(62, 255).p(10, 1e-300, -0.0, denormal()).p(11, 1e30, -1e30, 1e15);
    m.put(f);
    L g = m.start("LINE", "OFFLAYER");
    g.s(6, "CONTINUOUS").i(62, 1).p(10, 123456789.123456, -987654321.5, 0.1).p(11, -1e-30, 2.2250738585072014e-308, 0);
    m.put(g);
    L h = m.start("3DLINE", "A-VERY-LONG-LAYER-NAME-OF-31-CH");
    h.p(10, 0.1, 0.2, 0.3).p(11, -0.1, -0.2, -0.3).r(39, -4);
    m.put(h);
  }
  {
    L e = m.start("POINT");
    e.p(10, 7, 8, 9).r(39, 1.5).p(210, 0, 1, 0).r(50, 0.25).i(62, 7);
    m.put(e);
    L c = m.start("CIRCLE", "WALLS");
    c.p(10, 1, 1, -2).r(40, 3).r(39, 0.125).p(210, 0, 0, -1);
    m.put(c);
    L a = m.start("ARC");
    a.p(10, -5, 5, 1).r(40, 1e-3).r(50, 6.0).r(51, 0.25).p(210, 0.57735026918962573, 0.57735026918962573,
                                                             0.57735026918962573);
    m.put(a);
    L s = m.start("SHAPE");
    s.s(2, "SYNSHP*3").p(10, 2, 2, 0).r(40, 4).r(50, 0.5).r(39, 1);
    if (r12) s.r(41, 0.75).r(51, -0.3);  // release 10 keeps no width factor or oblique angle
    m.put(s);
  }
  for (const char* type : {"TRACE", "SOLID", "3DFACE"}) {
    for (int flags : {1, 6, 15}) {
      if (flags != 1 && std::string(type) != "3DFACE") continue;
      L e = m.start(type, "WALLS");
      bool face = std::string(type) == "3DFACE";
      e.p(10, 0, 0, 1).p(11, 10, 0, face ? 2 : 1).p(12, 0, 10, face ? 3 : 1).p(13, 10, 10, face ? 4 : 1);
      if (face) e.i(70, flags);
      else e.r(39, 3).p(210, 0, -1, 0).i(62, 4);
      m.put(e);
    }
  }
  // Texts: every horizontal and vertical alignment, generation flags, long
  // texts, control characters, carets and bytes above 127.
  const std::string texts[] = {std::string(255, 'W'), "tab\there ^I caret ^^", "\xB0\xB1\xE9\xFF high bytes",
                               "%%u%%o%%d%%p%%c%%%", " ", "x"};
  int n = 0;
  for (int h = 0; h <= 5; ++h)
    for (int v = 0; v <= 3; ++v) {
      if (h >= 3 && v != 0) continue;  // aligned, middle and fit have no vertical alignment
      m.text("TEXT", texts[size_t(n % 6)], h, v, (n % 4) * 2, n % 3 == 0 ? "STANDARD" : n % 3 == 1 ? "VERT" : "BACKUP",
             20.0 * n, -30);
      ++n;
    }
  m.text("ATTDEF", std::string(255, 'A'), 2, 3, 2, "STANDARD", 0, -60);
  // Inserts: scales, rotation, columns and rows, attributes.
  {
    L e = m.start("INSERT", "WALLS");
    e.s(2, "OUTER").p(10, 50, 60, 5).r(41, 2).r(42, -3).r(43, 0.5).r(50, 1.2).i(62, 6).p(210, 0, 0.6, 0.8);
    m.xdata(e, 2);
    m.put(e);
    L mi = m.start("INSERT");
    mi.s(2, "INNER").p(10, -50, -60, 0).r(41, 1e-5).r(42, 1e5).r(43, 1).r(50, 6.283185307179586).i(70, 3)
        .i(71, 2).r(44, 10.5).r(45, -20.25);
    m.put(mi);
    L wa = m.start("INSERT", "WALLS");
    wa.s(2, "OUTER").i(66, 1).p(10, 5, 5, 0).r(41, 1.5).r(42, 1.5).r(43, 1.5);
    m.put(wa);
    m.text("ATTRIB", "VALUE ONE", 0, 0, 0, "STANDARD", 5, 5);
    m.text("ATTRIB", "", 1, 1, 2, "VERT", 5, 8);
    m.text("ATTRIB", "\xC4\xD6\xDC", 2, 3, 4, "BACKUP", 5, 11);
    m.text("ATTRIB", std::string(255, 'Z'), 5, 0, 6, "STANDARD", 5, 14);
    L end = m.start("SEQEND", "WALLS");
    m.put(end);
  }
  // Polylines of every kind; a vertex of the first carries extended data
  // (the independent reader cannot take it on the vertices of the others).
  m.polyline(1 | 128, 2.0,
             {{0, 0, 2, 0.5, 0.25, 0.5}, {10, 0, 2, 0, 0, -1}, {10, 10, 2, 1, 1, 0}, {0, 10, 2, 0.1, 0.9, 0.2}},
             {0}, 0, 0, 0, 0.5, 0.25, true);
  m.polyline(2, 0, {{0, 0, 0, 0, 0, 0, 0.5}, {5, 5, 0, 0, 0, 0, 1.0}, {10, 0, 0, 0, 0, 0, 4.5}}, {2, 1 | 2, 2});
  m.polyline(4, 0, {{0, 0, 0}, {5, 5, 0}, {10, 0, 0}, {2, 2, 0}}, {16, 8, 8, 16}, 0, 0, 6);
  m.polyline(8, 0, {{0, 0, 0}, {5, 5, 5}, {10, 0, -5}}, {32});
  m.polyline(8 | 4 | 1, 0, {{0, 0, 0}, {5, 5, 5}, {10, 0, -5}, {1, 1, 1}}, {32 | 16, 32 | 8}, 0, 0, 5);
  m.polyline(16 | 1, 0, {{0, 0, 0}, {0, 1, 1}, {0, 2, 0}, {1, 0, 1}, {1, 1, 2}, {1, 2, 1}}, {64}, 2, 3, 8);
  if (r12)
    m.polyline(64, 0,
               {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1},
                {0, 0, 0, 0, 0, 0, 0, 1, 2, -3, 0}, {0, 0, 0, 0, 0, 0, 0, 1, -3, 4, 0}},
               {128 | 64, 128 | 64, 128 | 64, 128 | 64, 128, 128}, 4, 2);
  // Dimensions of every type.
  for (size_t k = 0; k < std::size(dimTypes); ++k) m.dimension(dimTypes[k], "*D" + std::to_string(k + 2), int(k));
  // Paper space: viewports and an entity.
  if (r12) {
    kitHeader.vars.tilemode = 0;
    L ps = m.start("LINE", "WALLS");
    ps.i(67, 1).p(10, 0, 0, 0).p(11, 297, 210, 0);
    m.put(ps);
    for (int id = 1; id <= 3; ++id) {
      L v = m.start("VIEWPORT");
      v.i(67, 1).p(10, id == 1 ? 148.5 : 50.0 * id, 105, 0).r(40, id == 1 ? 297 : 80).r(41, id == 1 ? 210 : 60)
          .i(68, id == 3 ? 0 : id).i(69, id);
      m.put(v);
    }
  }
  for (const ItemList& l : src.entities) {
    ItemList copy;
    for (const Item* it = l.head(); it; it = it->next) copy.append(copyItem(it));
    d.entities.push_back(std::move(copy));
  }
  kitHeader.vars.handseed[7] = static_cast<uint8_t>(m.next & 0xFF);
  kitHeader.vars.handseed[6] = static_cast<uint8_t>((m.next >> 8) + 1);
  viewportList.clear();
  return d;
}

}  // namespace

std::vector<SyntheticDrawing> writeSyntheticDrawings(const std::filesystem::path& dir) {
  std::vector<SyntheticDrawing> out;
  for (auto [name, version] : {std::pair<const char*, int>{"SYN12.DWG", 4}, {"SYN10.DWG", 3}}) {
    SyntheticDrawing d = make(name, version);
    ListDrawingSource src;
    // make() gave the lists to the copies kept in d; the writer takes fresh ones.
    for (const ItemList& l : d.entities) {
      ItemList copy;
      for (const Item* it = l.head(); it; it = it->next) copy.append(copyItem(it));
      src.entities.push_back(std::move(copy));
    }
    for (const auto& [blockName, lists] : d.blocks) {
      ListDrawingSource::Block b;
      b.name = blockName;
      b.flags = kitTables[kitBlockTable][src.blocks.size()].flags;
      for (const ItemList& l : lists) {
        ItemList copy;
        for (const Item* it = l.head(); it; it = it->next) copy.append(copyItem(it));
        b.entities.push_back(std::move(copy));
      }
      src.blocks.push_back(std::move(b));
    }
    writeDwg((dir / name).string(), false, src);
    out.push_back(std::move(d));
  }
  return out;
}
