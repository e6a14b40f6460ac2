/*
 * Builds synthetic drawings from a shape and tells whether two drawings hold the same content.
 * Writing fills the process-wide drawing tables first, then collects blocks and entities as item
 * lists that draw their handles from one counter, and passes everything to the DWG writer.
 * Comparing loads the drawings one after the other into that same process-wide state, turns each
 * entity and table entry into a line of text, and compares the texts. Because the state is shared,
 * only one drawing can be open at a time, and whatever must outlast it is copied into strings
 * first.
 */
#include "large_drawings.h"

#include <cstdlib>
#include <cmath>
#include <cstdio>

#include "base/item.h"
#include "dwgkit/kit.h"
#include "output/dwg_writer.h"
#include "output/entity_output.h"
#include "output/new_drawing.h"
#include "tests/run_support.h"
#include "tools/run_output.h"

namespace {

// Builds one entity as a chain of calls; items keep the order of the calls. The type goes in first
// under code 0, which is where entityText later looks for it.
struct Lists {
  ItemList list;
  explicit Lists(const char* type) { s(0, type); }
  Lists& s(int code, const std::string& text) {
    list.append(newItem(code))->text = text;
    return *this;
  }
  Lists& r(int code, double v) {
    list.append(newItem(code))->value.real = v;
    return *this;
  }
  // The value is narrowed to 16 bits, so callers must stay within -32768 to 32767.
  Lists& i(int code, int v) {
    list.append(newItem(code))->value.i16 = static_cast<int16_t>(v);
    return *this;
  }
  Lists& l(int code, int32_t v) {
    list.append(newItem(code))->value.i32 = v;
    return *this;
  }
  Lists& p(int code, double x, double y, double z = 0) {
    Item* it = list.append(newItem(code));
    it->value.point[0] = x, it->value.point[1] = y, it->value.point[2] = z;
    return *this;
  }
};

// Makes entities and appends them to the list `out` points at, which must be set before the first
// put. The shape is held by reference and has to outlive the maker.
struct Maker {
  const LargeDrawingShape& shape;
  uint64_t next;
  std::vector<ItemList>* out = nullptr;
  long written = 0;
  unsigned seed = 12345;

  bool r12() const { return shape.kitVersion >= 4; }
  // A repeatable sequence of coordinates of a few fractional digits, so that
  // the drawing looks drawn rather than random.
  double coord(double range) {
    // Unsigned arithmetic wraps at 2^32, so the sequence is the same on every run. The low 8 bits
    // are dropped because they repeat quickly in such a generator. Results are hundredths from 0
    // to range, and rounding can reach range itself: 0.999999 of 6 gives 6.00.
    seed = seed * 1103515245u + 12345u;
    return std::round(static_cast<double>((seed >> 8) % 1000000) / 1000000.0 * range * 100.0) / 100.0;
  }
  // Each call uses up a handle, so handles follow the order of the start calls, not of the puts.
  // The handle is stored as upper-case hex text; 24 characters leave room for all 16 digits of a
  // 64-bit value.
  Lists start(const char* type, const std::string& layer) {
    Lists e(type);
    char h[24];
    std::snprintf(h, sizeof h, "%llX", static_cast<unsigned long long>(next++));
    e.s(5, h).s(8, layer);
    return e;
  }
  // Moves the items out of e, so e must not be put twice. The count includes BLOCK, ENDBLK, VERTEX
  // and SEQEND.
  void put(Lists& e) {
    out->push_back(std::move(e.list));
    ++written;
  }
  // Spreads entities over the layers in turn: with 10 layers, k = 23 gives "L3". Without layers of
  // its own the drawing falls back to "0", which also avoids a division by zero; style and
  // linetype work alike.
  std::string layer(long k) const {
    return shape.layers ? "L" + std::to_string(k % shape.layers) : std::string("0");
  }
  std::string style(long k) const {
    return shape.styles ? "S" + std::to_string(k % shape.styles) : std::string("STANDARD");
  }
  std::string linetype(long k) const {
    return shape.linetypes ? "T" + std::to_string(k % shape.linetypes) : std::string("CONTINUOUS");
  }

  // Extended data of about `bytes` bytes: texts of 250 characters with a few
  // numbers between them.
  void xdata(Lists& e, int bytes) {
    if (!r12() || bytes <= 0) return;
    // The application name must match the entry addTables registers, which is likewise made for
    // release 12 only.
    e.i(-3, 0).s(1001, "BIGAPP");
    int used = 3;
    // A pass adds 258 bytes by this count, and it runs only while 260 remain. For 16000 bytes that
    // makes 61 passes and 15741 bytes; the closing real and point are not counted.
    for (int k = 0; used + 260 < bytes; ++k) {
      e.s(1000, std::string(250, static_cast<char>('a' + k % 26)));
      e.l(1071, k * 7919);
      used += 253 + 5;
    }
    e.r(1040, 0.125).p(1010, 1, 2, 3);
  }

  // Four consecutive k give one entity of each kind. Since LINEs fall on multiples of 4, an
  // explicit linetype appears on every 28th k and a colour on every 20th.
  void simple(long k, double range) {
    const std::string lay = layer(k);
    switch (k % 4) {
      case 0: {
        Lists e = start("LINE", lay);
        e.p(10, coord(range), coord(range), 0).p(11, coord(range), coord(range), 0);
        if (k % 7 == 0) e.s(6, linetype(k));
        if (k % 5 == 0) e.i(62, static_cast<int>(k % 255) + 1);
        put(e);
        break;
      }
      case 1: {
        Lists e = start("ARC", lay);
        // The added 0.5 keeps the radius above zero whatever coord returns.
        e.p(10, coord(range), coord(range), 0).r(40, coord(50) + 0.5).r(50, coord(6)).r(51, coord(6));
        put(e);
        break;
      }
      case 2: {
        Lists e = start("CIRCLE", lay);
        e.p(10, coord(range), coord(range), 0).r(40, coord(20) + 0.25);
        put(e);
        break;
      }
      default: {
        Lists e = start("TEXT", lay);
        std::string value = "Text " + std::to_string(k) + " ";
        while (static_cast<int>(value.size()) < shape.textLength) value += static_cast<char>('A' + value.size() % 26);
        // Cuts the text when the "Text k " prefix alone is already longer than textLength.
        value.resize(static_cast<size_t>(shape.textLength));
        e.p(10, coord(range), coord(range), 0).r(40, 2.5).s(1, value).s(7, style(k));
        put(e);
        break;
      }
    }
  }

  // The header's 66 announces the vertices, and SEQEND must close them. Odd k makes a closed
  // polyline.
  void polyline(long k) {
    Lists p = start("POLYLINE", layer(k));
    p.i(66, 1).p(10, 0, 0, 0).i(70, k % 2);
    put(p);
    double x = coord(1000), y = coord(1000);
    for (int v = 0; v < shape.vertices; ++v) {
      Lists e = start("VERTEX", layer(k));
      // Each step moves between -1 and 1 on both axes, so the vertices wander from a random start
      // instead of jumping about.
      x += coord(2) - 1, y += coord(2) - 1;
      e.p(10, x, y, 0);
      if (v % 3 == 0) e.r(42, 0.25);
      put(e);
    }
    Lists end = start("SEQEND", layer(k));
    put(end);
  }

  void insert(const std::string& block, double x, double y, const std::string& lay) {
    Lists e = start("INSERT", lay);
    e.s(2, block).p(10, x, y, 0);
    put(e);
  }
};

// Starts from a new drawing's defaults, so this has to run before any block or entity is made.
// Linetypes come before layers because layers refer to them by number.
void addTables(const LargeDrawingShape& shape) {
  newDrawingDefaults(testRun().output.state);
  drawingState.kit.header.kitVersion = shape.kitVersion;
  drawingState.kit.header.versionText = kitVersionTexts[shape.kitVersion];
  drawingState.kit.header.vars.handles = 1;
  // Takes a copy, sets the link the release expects and files the entry under its own kind.
  auto own = [&](KitTableEntry e) {
    e.link = shape.kitVersion >= 4 ? -1 : 0;
    drawingState.kit.tables[e.kind].push_back(e);
  };
  for (int k = 0; k < shape.linetypes; ++k) {
    KitTableEntry lt = newDrawingEntry(kitLinetypeTable);
    lt.name = "T" + std::to_string(k);
    lt.description = "__ . __ " + std::to_string(k);
    lt.alignment = 'A';
    lt.dashCount = static_cast<uint8_t>(2 + k % 4);
    lt.patternLength = 0;
    for (int d = 0; d < lt.dashCount; ++d) {
      // Even places are dashes, odd ones negative gaps. For k = 1 there are three: 0.25, -0.25 and
      // 0.75, with a pattern length of 1.25. Multiples of 1/8 are exact in binary, so rounding
      // cannot cause a difference.
      lt.dashes[static_cast<size_t>(d)] = d % 2 ? -0.125 * (k % 5 + 1) : 0.25 * (d + 1);
      lt.patternLength += std::fabs(lt.dashes[static_cast<size_t>(d)]);
    }
    own(lt);
  }
  // Layer "0" is already among the defaults, so it is recoloured in place; adding it would
  // duplicate the name.
  for (KitTableEntry& e : drawingState.kit.tables[kitLayerTable])
    if (e.name == "0") e.color = static_cast<int16_t>(shape.layerZeroColor);
  for (int k = 0; k < shape.layers; ++k) {
    KitTableEntry e = newDrawingEntry(kitLayerTable);
    e.name = "L" + std::to_string(k);
    e.color = static_cast<int16_t>(k % 255 + 1);
    // Number 0 is left to the default linetype: with 12 linetypes, layer 13 gets number 2.
    e.linetype = static_cast<int16_t>(shape.linetypes ? 1 + k % shape.linetypes : 0);
    own(e);
  }
  if (shape.kitVersion >= 4) {
    KitTableEntry app = newDrawingEntry(kitAppidTable);
    app.name = "BIGAPP";
    own(app);
  }
  for (int k = 0; k < shape.styles; ++k) {
    KitTableEntry st = newDrawingEntry(kitStyleTable);
    st.name = "S" + std::to_string(k);
    st.widthFactor = 0.5 + 0.125 * (k % 8);
    st.lastHeight = 2.5;
    st.fontFile = k % 2 ? "ROMANS" : "TXT";
    own(st);
  }
}

}  // namespace

// Tables, blocks and model-space entities are made in that order from one handle counter. A failed
// write aborts the process, so a returned count means the file was written.
long writeLargeDrawing(const std::filesystem::path& path, const LargeDrawingShape& shape) {
  addTables(shape);
  Maker m{shape, shape.firstHandle};

  ListDrawingSource src;
  // Adds the table entry and the entity list together, keeping both in the same order. While body
  // runs, m.out points into the local `out`; it is stale once the block is done and must be set
  // again before the next put.
  auto block = [&](const std::string& name, uint8_t flags, auto body) {
    KitTableEntry b;
    b.kind = kitBlockTable;
    b.name = name;
    b.flags = flags;
    drawingState.kit.tables[kitBlockTable].push_back(b);
    ListDrawingSource::Block out;
    out.name = name;
    out.flags = flags;
    m.out = &out.entities;
    Lists head = m.start("BLOCK", "0");
    head.i(70, flags).p(10, 0, 0, 0);
    m.put(head);
    body();
    Lists end = m.start("ENDBLK", "0");
    m.put(end);
    src.blocks.push_back(std::move(out));
  };

  for (int k = 0; k < shape.blocks; ++k)
    block("B" + std::to_string(k), 0, [&] {
      for (int e = 0; e < 4; ++e) m.simple(k + e, 10);
    });
  for (int k = 0; k < shape.nesting; ++k)
    block("N" + std::to_string(k), 0, [&] {
      m.simple(k, 5);
      // Names a block that is defined only in the next round. That works because nothing is
      // written until all blocks exist. The last block inserts nothing, which ends the chain.
      if (k + 1 < shape.nesting) m.insert("N" + std::to_string(k + 1), 1, 1, "0");
    });
  if (shape.bigBlock > 0)
    block("BIG", 0, [&] {
      for (int k = 0; k < shape.bigBlock; ++k) m.simple(k, 100);
    });
  if (shape.inserts > 0)
    block("TAGGED", 2, [&] {
      Lists c = m.start("CIRCLE", "0");
      c.p(10, 0, 0, 0).r(40, 1);
      m.put(c);
      for (int a = 0; a < shape.attribs; ++a) {
        Lists d = m.start("ATTDEF", "0");
        d.p(10, 0, -2.0 * a, 0).r(40, 1).s(1, "DEF").s(3, "Value " + std::to_string(a))
            .s(2, "TAG" + std::to_string(a)).i(70, 0);
        m.put(d);
      }
    });
  // The tables were filled directly, so lookups remembered from earlier are dropped before the
  // output state is reset and the writer runs.
  clearLookupCaches(testRun().output.state);
  testRun().output.state = OutputState{};

  m.out = &src.entities;
  for (long k = 0; k < shape.entities; ++k) {
    m.simple(k, 10000);
    // These POINTs come on top of shape.entities: 1600 entities give two more, at k = 0 and 1000.
    // For release 10 they are still made, but without extended data.
    if (shape.xdataBytes > 0 && k % 1000 == 0) {
      Lists e = m.start("POINT", m.layer(k));
      e.p(10, m.coord(100), m.coord(100), 0);
      m.xdata(e, shape.xdataBytes);
      m.put(e);
    }
  }
  for (int k = 0; k < shape.polylines; ++k) m.polyline(k);
  for (int k = 0; k < shape.blocks; ++k) m.insert("B" + std::to_string(k), m.coord(1000), m.coord(1000), m.layer(k));
  if (shape.nesting > 0) m.insert("N0", 0, 0, "0");
  if (shape.bigBlock > 0) m.insert("BIG", 0, 0, "0");
  for (int k = 0; k < shape.inserts; ++k) {
    Lists e = m.start("INSERT", m.layer(k));
    // 66 promises ATTRIBs closed by a SEQEND, so it must be 0 when there are none, and the loop
    // then skips both.
    e.s(2, "TAGGED").i(66, shape.attribs > 0 ? 1 : 0).p(10, m.coord(5000), m.coord(5000), 0);
    m.put(e);
    if (shape.attribs <= 0) continue;
    for (int a = 0; a < shape.attribs; ++a) {
      Lists t = m.start("ATTRIB", m.layer(k));
      t.p(10, 0, -2.0 * a, 0).r(40, 1).s(1, "V" + std::to_string(k * 31 + a)).s(2, "TAG" + std::to_string(a)).i(70, 0);
      m.put(t);
    }
    Lists end = m.start("SEQEND", m.layer(k));
    m.put(end);
  }

  // Stores the next unused handle, highest byte first: 0x1234 puts 0x12 in byte 6 and 0x34 in byte
  // 7. It must follow the last start call so that the seed lies past every handle used.
  for (int b = 7; b >= 0; --b) drawingState.kit.header.vars.handseed[7 - b] = static_cast<uint8_t>(m.next >> (8 * b));
  if (!writeDwg(outputFor(testRun().output, runSettings), path.string(), false, src).isOk()) std::abort();
  testRun().output.state.viewports.clear();
  return m.written;
}

// ---- comparison

#include <map>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "platform/console.h"

namespace {

std::string real(double v, const LargeCompare& how, bool coordinate) {
  // Rounds to the nearest step, halves away from zero: at 4 bits 1.23 becomes 20 / 16 = 1.25. A
  // value already on a step stays there, so the same rounding can be applied to both drawings. The
  // bound keeps the scaled number within 32 bits at 4 bits. Values whose step number is -1, such
  // as -0.07, stay as they are.
  if (how.quantBits >= 0 && coordinate && std::fabs(v) < 0x800000) {
    double m = std::ldexp(1.0, how.quantBits);
    auto q = static_cast<int32_t>(v >= 0 ? v * m + 0.5 : v * m - 0.5);
    if (q != -1) v = q / m;
  }
  char b[40];
  // 17 digits tell any two doubles apart, and 9 digits any two floats.
  if (how.exact)
    std::snprintf(b, sizeof b, "%.17g", v);
  else
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(static_cast<float>(v)));
  return b;
}

// Fields are written in list order, so a changed order counts as a difference too.
std::string entityText(const Item* list, const LargeCompare& how) {
  std::string type = list->text, s;
  bool text = type == "TEXT" || type == "ATTDEF" || type == "ATTRIB";
  for (const Item* it = list; it; it = it->next) {
    int c = it->code;
    // Entity names belong to the loaded drawing and say nothing about its content.
    if (c == -1 || c == -2 || (how.handles && c == 5)) continue;
    // Release 10 has no extended data. Codes 73 and 74 are skipped for text kinds only, since
    // elsewhere they carry other fields.
    if (how.release10 && (c == -3 || c >= 1000 || (text && (c == 73 || c == 74)))) continue;
    s += "(" + std::to_string(c) + " ";
    switch (ctypeOf(c)) {
      case ctReal: case ctAngle: s += real(it->value.real, how, false); break;
      case ctPoint2: case ctPoint3:
        // 210 is a direction, not a position, so it is never rounded to coordinate steps.
        for (int k = 0; k < 3; ++k) s += real(it->value.point[k], how, c != 210) + " ";
        break;
      case ctShort: s += std::to_string(it->value.i16); break;
      case ctLong: s += std::to_string(it->value.i32); break;
      default:
        s += it->text;
        for (uint8_t b : it->chunk) s += std::to_string(b) + ",";
        break;
    }
    s += ")";
  }
  return s;
}

// What remains of a drawing after it is closed. The maps make the order of blocks and table
// entries irrelevant, while entities keep theirs.
struct Seen {
  std::string error;
  std::vector<std::string> entities;
  std::map<std::string, std::vector<std::string>> blocks;
  std::map<std::string, std::string> tables;
};

// Walks from the entity after `from` (null: the start of the entity section);
// false when the walk did not end normally.
bool walk(const EntityName* from, const LargeCompare& how, std::vector<std::string>& out) {
  // Asks for the extended data of all applications. The list is made once and reused for each
  // entity of every walk.
  static Item* apps = [] {
    Item* all = newItem(ctString);
    all->text = "*";
    return all;
  }();
  EntityName name = from ? *from : EntityName{};
  const EntityName* at = from;
  for (;;) {
    EntityName next;
    Result<EntityStep> step = entityNext(at, &next);
    // Only a proper end of the section counts as success; entities read before a failure stay in
    // out.
    if (step.failed() || step.value() != EntityStep::entity) return step.isOk() && step.value() == EntityStep::end;
    name = next;
    at = &name;
    Result<ItemList> list = entityGet(&name, apps);
    if (list.failed() || !list.value()) return false;
    out.push_back(entityText(list.value().head(), how));
  }
}

Seen read(const std::string& path, const LargeCompare& how) {
  Seen d;
  ConsoleCapture quiet;
  if (!drawingLoaded(loadDrawing(path))) {
    d.error = "cannot load " + path + ": " + quiet.out;
    return d;
  }
  if (!walk(nullptr, how, d.entities)) d.error += "entity walk failed; ";
  for (const BlockEntry& b : drawingState.blocks) {
    if (b.deleted) continue;
    Result<ItemList> found = blockSearch(b.name);
    if (found.failed() || !found.value()) {
      d.error += "block " + b.name + " unreadable; ";
      continue;
    }
    ItemList block = found.take();
    std::vector<std::string>& out = d.blocks[b.name];
    out.push_back(entityText(block.head(), how));
    // The walk starts after the entity named here. Without this item only the block's own text is
    // recorded.
    const Item* self = findItem(block.head(), -2);
    if (!self) continue;
    EntityName name = self->value.name;
    if (!walk(&name, how, out)) d.error += "block walk failed; ";
  }
  for (int kind : {kitLayerTable, kitStyleTable, kitLinetypeTable})
    for (const KitTableEntry& e : drawingState.kit.tables[kind]) {
      std::string f = std::to_string(kind) + " " + e.name;
      // The linetype is compared by name, because its number may differ between two drawings with
      // the same content.
      if (kind == kitLayerTable) f += " " + std::to_string(e.color) + " " + ltypeName(e.linetype);
      if (kind == kitStyleTable) f += " " + real(e.widthFactor, how, false) + " " + e.fontFile;
      if (kind == kitLinetypeTable)
        for (int k = 0; k < e.dashCount && k < 12; ++k) f += " " + real(e.dashes[size_t(k)], how, false);
      // The kind in the key keeps a layer and a style of the same name apart.
      d.tables[std::to_string(kind) + e.name] = f;
    }
  closeDrawing();
  return d;
}

}  // namespace

std::string compareLargeDrawings(const std::string& original, const std::string& extracted,
                                 const LargeCompare& how, int limit) {
  // The first drawing is read and closed before the second is loaded.
  Seen a = read(original, how), b = read(extracted, how);
  std::string out;
  int n = 0;
  auto problem = [&](const std::string& s) {
    // Problems past the limit are counted but not added to the text.
    if (n++ < limit) out += s + "\n";
  };
  if (!a.error.empty()) problem("original: " + a.error);
  if (!b.error.empty()) problem("extracted: " + b.error);
  auto lists = [&](const std::string& where, const std::vector<std::string>& x, const std::vector<std::string>& y) {
    if (x.size() != y.size())
      problem(where + ": " + std::to_string(x.size()) + " entities, extracted " + std::to_string(y.size()));
    // Compares by position over the shared length, so one missing entity makes those after it
    // differ as well.
    for (size_t k = 0; k < std::min(x.size(), y.size()); ++k)
      if (x[k] != y[k]) problem(where + " #" + std::to_string(k) + ":\n    " + x[k] + "\n != " + y[k]);
  };
  lists("entities", a.entities, b.entities);
  for (const auto& [name, list] : a.blocks) {
    auto found = b.blocks.find(name);
    if (found == b.blocks.end())
      problem("block " + name + " missing");
    else
      lists("block " + name, list, found->second);
  }
  // The loop above looks only for the original's blocks; the count reveals extra ones in the
  // extracted drawing.
  if (a.blocks.size() != b.blocks.size()) problem("blocks: " + std::to_string(a.blocks.size()) + " != " + std::to_string(b.blocks.size()));
  for (const auto& [key, fields] : a.tables) {
    auto found = b.tables.find(key);
    if (found == b.tables.end())
      problem("table entry " + fields + " missing");
    else if (found->second != fields)
      problem("table entry " + fields + " != " + found->second);
  }
  return out;
}
