/*
 * Builds two drawings, one of release 12 (version 4) and one of release 10 (version 3), from
 * entities with unusual and extreme values, and writes both to disk. The tables go into the shared
 * drawingState, while entities and block contents are made as item lists by Maker, which numbers
 * their handles. Each drawing is written before the next is made, because making one resets
 * drawingState. The writer works on copies of the lists, so the caller gets the lists themselves
 * back.
 */
#include "access/drawing_tables.h"
#include "synthetic_drawings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "output/entity_output.h"
#include "output/new_drawing.h"
#include "base/run_settings.h"
#include "tests/run_support.h"
#include "tools/run_output.h"

namespace {

// Collects entities for one block or for the drawing: start() gives the common groups, the caller
// adds its own, and put() appends the result to the vector that out points at. out must be set
// before the first put(), and again whenever the target changes.
struct Maker {
  int version = 4;
  unsigned next = 0x20;  // next handle
  std::vector<ItemList>* out = nullptr;
  bool r12() const { return version >= 4; }

  // An entity with a handle and a layer; the caller adds the rest.
  ItemBuilder start(const char* type, const char* layer = "0") {
    ItemBuilder e(type);
    char h[20];
    // Handles count up from 0x20 through blocks and drawing alike, one for each start(), so none
    // is given twice and next ends one past the last.
    std::snprintf(h, sizeof h, "%X", next++);
    e.text(5, h).text(8, layer);
    return e;
  }
  void put(ItemBuilder& e) { out->push_back(e.take()); }

  // Extended data with every group, of two applications.
  void xdata(ItemBuilder& e, int variant) {
    if (!r12()) return;
    std::vector<uint8_t> bytes;
    // The variants in use are 0 to 3, so the last byte, 252 + variant, is at most 255 and nothing
    // wraps.
    for (int k = 0; k < 127; ++k) bytes.push_back(static_cast<uint8_t>(k * 2 + variant));
    // The braces of group 1002 have to balance, here two deep. The lowest 32-bit integer is
    // written as -2147483647 - 1 because 2147483648 does not fit an int.
    e.i16(-3, 0).text(1001, "SYNAPP").text(1000, "").text(1000, std::string(250, 'x') + "\xE9\xFC")
        .text(1002, "{").text(1003, "WALLS").text(1000, "^J%%c\x01\x7F").chunk(1004, bytes).chunk(1004, {0xFF})
        .text(1005, "1F").point(1010, 1.5, -2.25, 1e-199).point(1011, 1e15, -1e15, 0.125)
        .point(1012, -0.0, 0, 1).point(1013, 0.6, 0.8, 0).real(1040, 1e308).real(1041, -0.0)
        .real(1042, 4.9406564584124654e-324).i16(1070, -32768).i16(1070, variant).i32(1071, -2147483647 - 1)
        .i32(1071, 123456789).text(1002, "{").text(1002, "}").text(1002, "}");
    e.text(1001, "ACAD").text(1000, "DESIGN").i16(1070, 1);
  }

  // Makes a TEXT, ATTDEF or ATTRIB. h and v are the horizontal and vertical alignment, gen the
  // mirroring flags 0, 2, 4 or 6. Vertical alignment goes to group 73 for a TEXT and to 74 for the
  // other two, and only from version 4 on.
  void text(const char* type, const std::string& value, int h, int v, int gen, const char* style,
            double x, double y) {
    ItemBuilder e = start(type, "WALLS");
    e.point(10, x, y, 0.75).real(40, 2.5).text(1, value).real(50, 0.7).real(41, 0.8).real(51, -0.25)
        .text(7, style).i16(71, gen).i16(72, h);
    // Left-aligned text goes without its alignment point.
    if (h != 0 || (v != 0 && r12())) e.point(11, x + 10, y + 1, 0.75);
    if (!std::string(type).compare("TEXT")) {
      if (r12()) e.i16(73, v);
    } else {
      // gen also picks the attribute flag, so that four different bits get used: 0, 2, 4 and 6
      // become 1, 2, 4 and 8.
      e.text(2, "TAG" + std::to_string(x)).i16(70, gen == 0 ? 1 : gen == 2 ? 2 : gen == 4 ? 4 : 8);
      if (!std::string(type).compare("ATTDEF")) e.text(3, "Prompt ^? \xB0");
      if (r12()) e.i16(74, v);
    }
    e.real(39, 0.5).i16(62, 3);
    put(e);
  }

  // Writes the head, its vertices and the closing SEQEND. A vertex is a list of 3, 6, 7 or 11
  // numbers: the point, then start width, end width and bulge, then the tangent direction, then
  // four corner indices of a face. A length of 4, 5 or 8 to 10 would read past the end.
  // vertexFlags is repeated over the vertices and must not be empty: {48, 40} over four vertices
  // gives 48, 40, 48, 40.
  void polyline(int flags, double elevation, std::vector<std::vector<double>> vertices,
                std::vector<int> vertexFlags, int i71 = 0, int i72 = 0, int i75 = 0,
                double w0 = 0, double w1 = 0, bool vertexXdata = false) {
    ItemBuilder p = start("POLYLINE", "WALLS");
    p.text(6, "DASHED").i16(62, 0).i16(66, 1).point(10, 0, 0, elevation).i16(70, flags);
    if (w0 || w1) p.real(40, w0).real(41, w1);
    if (i71) p.i16(71, i71).i16(72, i72);
    if (flags & 16) p.i16(73, 4).i16(74, 5);
    if (i75) p.i16(75, i75);
    if (!(flags & (8 | 16 | 64))) p.real(39, 1.25).point(210, 0, 0, -1);
    put(p);
    for (size_t k = 0; k < vertices.size(); ++k) {
      const std::vector<double>& v = vertices[k];
      ItemBuilder e = start("VERTEX", "WALLS");
      e.text(6, "DASHED").point(10, v[0], v[1], v[2]).i16(70, vertexFlags[k % vertexFlags.size()]);
      if (v.size() > 3) e.real(40, v[3]).real(41, v[4]).real(42, v[5]);
      if (v.size() > 6) e.real(50, v[6]);
      if (v.size() > 7) {
        e.i16(71, int(v[7])).i16(72, int(v[8])).i16(73, int(v[9]));
        // A face with three corners has 0 as its fourth index, and the group is left out.
        if (v[10] != 0) e.i16(74, int(v[10]));
      }
      if (k == 1 && vertexXdata) xdata(e, 3);
      put(e);
    }
    ItemBuilder end = start("SEQEND", "WALLS");
    end.text(6, "DASHED");
    put(end);
  }

  // The low three bits of type are the kind of dimension and the higher ones flags: 6 | 64 is 70
  // and has base 6. f is 0, so the tests on its bits hold, and the kind, k and the release decide
  // which groups are written. k also sets the place, 30 units apart, and the text.
  void dimension(int type, const std::string& block, int k) {
    const int f = 0;
    ItemBuilder e = start("DIMENSION", "DIMS");
    double x = 100 + 30 * k;
    e.text(2, block).point(10, x, 50, 0).point(11, x + 5, 55, 0).i16(70, type);
    if (!(f & 1)) e.text(1, k % 2 ? "<> mm" : "");
    // The points each type has: diameter and radius dimensions a point on
    // the curve (15) and a leader length, no extension lines.
    int base = type & 7;
    const bool radial = base == 3 || base == 4;
    if (!(f & 2) && !radial) e.point(13, x - 10, 40, 0).point(14, x + 10, 40, 0);
    if (!(f & 4) && (base == 2 || base == 5 || radial)) e.point(15, x, 30, 0);
    if (!(f & 4) && (base == 2 || base == 5)) e.point(16, x + 3, 60, 0);
    if (!(f & 8) && radial) e.real(40, 7.5);
    if (!(f & 16) && base == 0) e.real(50, 0.5236);
    if (!(f & 32) && k == 0) e.point(12, 1, 2, 0);
    // Release 10 keeps no oblique angle, text rotation or style. Only
    // rotated dimensions have their extension lines obliqued.
    if (!(f & 64) && r12()) {
      if (base == 0) e.real(52, 0.3);
      e.real(53, 0.2).text(3, "SYNDIM");
    }
    put(e);
  }
};

// Three times the smallest positive double, about 1.5e-323. It is lost if a step flushes such
// values to zero.
double denormal() { return std::numeric_limits<double>::denorm_min() * 3; }

// Resets the shared drawing to new defaults and fills its tables for one version. The layers,
// styles and other names that the entities use have to be added here.
void tables(int version) {
  newDrawingDefaults(testRun().output.state);
  drawingState.kit.header.kitVersion = version;
  drawingState.kit.header.versionText = kitVersionTexts[version];
  // The new drawing's current linetype is BYLAYER in release 12's numbering.
  if (drawingState.kit.header.vars.celtype == kitLinetypeByLayer(4)) drawingState.kit.header.vars.celtype = kitLinetypeByLayer(version);
  drawingState.kit.header.vars.handles = 1;
  // The lowest byte of the seed is at index 7 and the next at 6, so this makes it 0x1000. make()
  // sets both bytes again once the handles are known.
  drawingState.kit.header.vars.handseed[6] = 0x10;  // beyond every handle given
  // Takes the entry by value, so the caller can change the same one and add it again. Fields that
  // are not set anew carry over from the entry before.
  auto own = [&](KitTableEntry e) {
    e.link = version >= 4 ? -1 : 0;
    drawingState.kit.tables[e.kind].push_back(e);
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
  // Back to 0 before summing, as lt still has the 0.75 of DASHED. The gaps come to 4.5 and the
  // dashes to 1.875, 6.375 together; the first dash, 0.0, is a dot.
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
  // A negative colour means that the layer is off; flag 1 is frozen and 4 locked. The long name
  // has the full 31 characters that a name can have in these releases.
  std::vector<Layer> layers{{"WALLS", 5, 0, "DASHED"}, {"OFFLAYER", -3, 0, "CONTINUOUS"},
                            {"FROZEN", 250, 1, "MANYDASH"}, {"DIMS", 2, 0, "CONTINUOUS"},
                            {"A-VERY-LONG-LAYER-NAME-OF-31-CH", 7, 0, "CONTINUOUS"}};
  if (version >= 4) layers.push_back({"LOCKED", -255, 4, "DASHED"});
  for (const Layer& l : layers) {
    KitTableEntry e = newDrawingEntry(kitLayerTable);
    e.name = l.name;
    e.color = static_cast<int16_t>(l.color);
    e.flags = static_cast<uint8_t>(l.flags);
    // The first letter only gives a starting value; the loop below replaces it with the place
    // where the name is found.
    e.linetype = static_cast<int16_t>(l.linetype[0] == 'D' ? 1 : l.linetype[0] == 'M' ? 2 : 0);
    // CONTINUOUS is the first linetype, DASHED and MANYDASH follow it.
    for (size_t k = 0; k < drawingState.kit.tables[kitLinetypeTable].size(); ++k)
      if (drawingState.kit.tables[kitLinetypeTable][k].name == l.linetype) e.linetype = static_cast<int16_t>(k);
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
  // The 4 of VERT has to be cleared, as st is used again. lastHeight keeps its 2.5.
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
  // Starts from the drawing's first viewport if there is one, so that the fields not set below
  // keep its values.
  KitTableEntry vp = drawingState.kit.tables[kitVportTable].empty() ? newDrawingEntry(kitVportTable) : drawingState.kit.tables[kitVportTable][0];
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
  // Only version 4 gets these two entries, matching Maker, which writes extended data and
  // dimension styles only then.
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

// Fills drawingState and returns the drawing's lists. The tables come first, then the contents of
// the blocks in the order of the block table, and last the entities and the handle seed. On return
// drawingState still describes this drawing, ready for the writer.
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
  // The number is the place in blockNames: two names are there already, so the dimensions get *D2
  // to *D10. The calls of dimension() below build the same names from k + 2.
  for (size_t k = 0; k < std::size(dimTypes); ++k)
    blockNames.push_back({"*D" + std::to_string(blockNames.size()), 1});
  for (const auto& [blockName, flags] : blockNames) {
    KitTableEntry b;
    b.kind = kitBlockTable;
    // The table entry keeps *D without the number, so these blocks can be told apart only by their
    // order.
    b.name = blockName[0] == '*' ? "*D" : blockName;
    b.flags = flags;
    drawingState.kit.tables[kitBlockTable].push_back(b);
  }
  clearLookupCaches(testRun().output.state);
  testRun().output.state = OutputState{};

  ListDrawingSource src;
  for (const auto& [blockName, flags] : blockNames) {
    ListDrawingSource::Block b;
    b.name = blockName;
    b.flags = flags;
    // b is moved into src at the end of the pass, so this pointer is good for one pass only.
    m.out = &b.entities;
    ItemBuilder head = m.start("BLOCK");
    head.i16(70, flags).point(10, 1.5, -2.5, blockName == "OUTER" ? 0.25 : 0);
    m.put(head);
    if (blockName == "INNER") {
      ItemBuilder c = m.start("CIRCLE");
      c.text(6, "BYBLOCK").i16(62, 0).point(10, 0, 0, 0).real(40, 1);
      m.put(c);
      ItemBuilder line = m.start("LINE", "WALLS");
      line.point(10, -1, -1, 0).point(11, 1, 1, 0.5);
      m.xdata(line, 1);
      m.put(line);
    } else if (blockName == "OUTER") {
      ItemBuilder ins = m.start("INSERT");
      ins.text(2, "INNER").point(10, 3, 3, 0).real(41, 0.5).real(42, 0.5).real(43, 0.5).real(50, 3.14159);
      m.put(ins);
      m.text("ATTDEF", "DEFAULT", 0, 0, 0, "STANDARD", 0, 0);
      m.text("ATTDEF", "", 1, 2, 2, "VERT", 0, 5);
      m.text("ATTDEF", "V\xE4lue", 4, 0, 4, "BACKUP", 0, 10);
    } else {
      ItemBuilder line = m.start("LINE", "DIMS");
      line.point(10, 0, 0, 0).point(11, 10, 0, 0).i16(62, 0);
      m.put(line);
      ItemBuilder t = m.start("TEXT", "DIMS");
      t.point(10, 5, 1, 0).real(40, 0.18).text(1, "10.00");
      m.put(t);
    }
    ItemBuilder end = m.start("ENDBLK");
    m.put(end);
    d.blocks.emplace_back(blockName, std::vector<ItemList>());
    for (const ItemList& l : b.entities) d.blocks.back().second.emplace_back(copyItemList(l.head()));
    src.blocks.push_back(std::move(b));
  }

  m.out = &src.entities;
  // Lines: BYBLOCK and explicit linetypes and colours, thickness, extrusion,
  // reals at the ends of the range.
  {
    ItemBuilder e = m.start("LINE", "WALLS");
    e.text(6, "BYBLOCK").i16(62, 0).real(39, 2.5).point(10, 1, 2, 3).point(11, 4, 5, 6).point(210, 0.6, 0, 0.8);
    m.xdata(e, 0);
    m.put(e);
    ItemBuilder f = m.start("LINE", "FROZEN");
    f.text(6, "MANYDASH").i16(62, 255).point(10, 1e-300, -0.0, denormal()).point(11, 1e30, -1e30, 1e15);
    m.put(f);
    ItemBuilder g = m.start("LINE", "OFFLAYER");
    g.text(6, "CONTINUOUS").i16(62, 1).point(10, 123456789.123456, -987654321.5, 0.1).point(11, -1e-30, 2.2250738585072014e-308, 0);
    m.put(g);
    ItemBuilder h = m.start("3DLINE", "A-VERY-LONG-LAYER-NAME-OF-31-CH");
    h.point(10, 0.1, 0.2, 0.3).point(11, -0.1, -0.2, -0.3).real(39, -4);
    m.put(h);
  }
  {
    ItemBuilder e = m.start("POINT");
    e.point(10, 7, 8, 9).real(39, 1.5).point(210, 0, 1, 0).real(50, 0.25).i16(62, 7);
    m.put(e);
    ItemBuilder c = m.start("CIRCLE", "WALLS");
    c.point(10, 1, 1, -2).real(40, 3).real(39, 0.125).point(210, 0, 0, -1);
    m.put(c);
    ItemBuilder a = m.start("ARC");
    a.point(10, -5, 5, 1).real(40, 1e-3).real(50, 6.0).real(51, 0.25).point(210, 0.57735026918962573, 0.57735026918962573,
                                                             0.57735026918962573);
    m.put(a);
    ItemBuilder s = m.start("SHAPE");
    s.text(2, "SYNSHP*3").point(10, 2, 2, 0).real(40, 4).real(50, 0.5).real(39, 1);
    if (r12) s.real(41, 0.75).real(51, -0.3);  // release 10 keeps no width factor or oblique angle
    m.put(s);
  }
  for (const char* type : {"TRACE", "SOLID", "3DFACE"}) {
    for (int flags : {1, 6, 15}) {
      // TRACE and SOLID take no edge flags and are made once; 3DFACE is made with 1, 6 and 15,
      // which gives five entities together.
      if (flags != 1 && std::string(type) != "3DFACE") continue;
      ItemBuilder e = m.start(type, "WALLS");
      bool face = std::string(type) == "3DFACE";
      e.point(10, 0, 0, 1).point(11, 10, 0, face ? 2 : 1).point(12, 0, 10, face ? 3 : 1).point(13, 10, 10, face ? 4 : 1);
      if (face) e.i16(70, flags);
      else e.real(39, 3).point(210, 0, -1, 0).i16(62, 4);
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
      // n steps through texts, flags and styles at different rates over the 15 alignments. For n =
      // 7, which is h 1 and v 3, it gives the text with the tab, flags 6, style VERT and x 140.
      m.text("TEXT", texts[size_t(n % 6)], h, v, (n % 4) * 2, n % 3 == 0 ? "STANDARD" : n % 3 == 1 ? "VERT" : "BACKUP",
             20.0 * n, -30);
      ++n;
    }
  m.text("ATTDEF", std::string(255, 'A'), 2, 3, 2, "STANDARD", 0, -60);
  // Inserts: scales, rotation, columns and rows, attributes.
  {
    ItemBuilder e = m.start("INSERT", "WALLS");
    e.text(2, "OUTER").point(10, 50, 60, 5).real(41, 2).real(42, -3).real(43, 0.5).real(50, 1.2).i16(62, 6).point(210, 0, 0.6, 0.8);
    m.xdata(e, 2);
    m.put(e);
    ItemBuilder mi = m.start("INSERT");
    mi.text(2, "INNER").point(10, -50, -60, 0).real(41, 1e-5).real(42, 1e5).real(43, 1).real(50, 6.283185307179586).i16(70, 3)
        .i16(71, 2).real(44, 10.5).real(45, -20.25);
    m.put(mi);
    ItemBuilder wa = m.start("INSERT", "WALLS");
    // Group 66 announces attributes: the ATTRIB entities that follow belong to this insert up to
    // the SEQEND, so their order must stay.
    wa.text(2, "OUTER").i16(66, 1).point(10, 5, 5, 0).real(41, 1.5).real(42, 1.5).real(43, 1.5);
    m.put(wa);
    m.text("ATTRIB", "VALUE ONE", 0, 0, 0, "STANDARD", 5, 5);
    m.text("ATTRIB", "", 1, 1, 2, "VERT", 5, 8);
    m.text("ATTRIB", "\xC4\xD6\xDC", 2, 3, 4, "BACKUP", 5, 11);
    m.text("ATTRIB", std::string(255, 'Z'), 5, 0, 6, "STANDARD", 5, 14);
    ItemBuilder end = m.start("SEQEND", "WALLS");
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
  // The number of vertices must be the product of the two mesh sizes, 2 x 3 = 6.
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
    drawingState.kit.header.vars.tilemode = 0;
    ItemBuilder ps = m.start("LINE", "WALLS");
    ps.i16(67, 1).point(10, 0, 0, 0).point(11, 297, 210, 0);
    m.put(ps);
    for (int id = 1; id <= 3; ++id) {
      ItemBuilder v = m.start("VIEWPORT");
      // Viewport 1 covers the sheet: its centre 148.5, 105 is half of 297 x 210. The others are 80
      // x 60 at x 100 and 150, the third with status 0, which is off.
      v.i16(67, 1).point(10, id == 1 ? 148.5 : 50.0 * id, 105, 0).real(40, id == 1 ? 297 : 80).real(41, id == 1 ? 210 : 60)
          .i16(68, id == 3 ? 0 : id).i16(69, id);
      m.put(v);
    }
  }
  for (const ItemList& l : src.entities) d.entities.emplace_back(copyItemList(l.head()));
  // The low byte is taken as it is and the second one raised by 1, which puts the seed 0x100 above
  // next: 0x1A3 would give 0x2A3. So the seed lies beyond the handles given.
  drawingState.kit.header.vars.handseed[7] = static_cast<uint8_t>(m.next & 0xFF);
  drawingState.kit.header.vars.handseed[6] = static_cast<uint8_t>((m.next >> 8) + 1);
  testRun().output.state.viewports.clear();
  return d;
}

}  // namespace

std::vector<SyntheticDrawing> writeSyntheticDrawings(const std::filesystem::path& dir) {
  std::vector<SyntheticDrawing> out;
  for (auto [name, version] : {std::pair<const char*, int>{"SYN12.DWG", 4}, {"SYN10.DWG", 3}}) {
    SyntheticDrawing d = make(name, version);
    ListDrawingSource src;
    // make() gave the lists to the copies kept in d; the writer takes fresh ones.
    for (const ItemList& l : d.entities) src.entities.emplace_back(copyItemList(l.head()));
    for (const auto& [blockName, lists] : d.blocks) {
      ListDrawingSource::Block b;
      b.name = blockName;
      // The size of src.blocks is the index of the block now being built, so blocks and table
      // entries must have the same order.
      b.flags = drawingState.kit.tables[kitBlockTable][src.blocks.size()].flags;
      for (const ItemList& l : lists) b.entities.emplace_back(copyItemList(l.head()));
      src.blocks.push_back(std::move(b));
    }
    // The tables in drawingState are those that make() has just filled, and the next pass resets
    // them, so the file has to be written here. A failed write ends the process at once.
    if (!writeDwg(outputFor(testRun().output, runSettings), (dir / name).string(), false, src).isOk()) std::abort();
    out.push_back(std::move(d));
  }
  return out;
}
