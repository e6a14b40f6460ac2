// Drawings through both programs: every sample drawing is compressed with an
// option set and extracted again, and the original and the extracted drawing
// are read by our reader (and by the independent reader under tests/node)
// and compared entity by entity, block by block and table by table, allowing
// exactly what the option set removes or rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "tests/entity_walk.h"
#include "base/item.h"
#include "access/sysvar_table.h"
#include "dwgkit/dwg_layout.h"
#include "dwgkit/kit.h"
#include "platform/console.h"
#include "synthetic_drawings.h"
#include "tests/test_support.h"
#include "base/run_settings.h"

namespace fs = std::filesystem;

namespace {

// What an option set removes or rounds.
struct Effects {
  bool handles = false;     // handles removed
  bool xdata = false;       // extended data removed
  bool paper = false;       // paper space and VIEWPORT entities removed
  bool tables = false;      // views, UCSs, viewports, dimension styles, applications removed
  bool sysvars = false;     // header variables not kept
  // Purged: 'b' blocks, 'l' layers, 't' linetypes, 's' text styles. Exactly
  // the entries that the kept content refers to come back (with the new
  // drawing's layer 0, CONTINUOUS and STANDARD).
  std::string purge;
  bool purged() const { return !purge.empty(); }
  bool purges(char table) const { return purge.find(table) != std::string::npos; }
  bool single = true;       // reals equal as single-precision values
  int quantBits = -1;       // model-space coordinates within half a step of 2^-bits
  bool kind0 = false;       // a kind 0 library: BLOCK entities rebuilt from the block records
  bool shared = false;      // ... which shares blocks and table entries by name across drawings
};

struct OptionSet {
  const char* name;
  std::vector<std::string> options;
  Effects effects;
};

const std::vector<OptionSet>& optionSets() {
  static const std::vector<OptionSet> sets = [] {
    std::vector<OptionSet> s;
    auto add = [&](const char* name, std::vector<std::string> options, auto edit) {
      Effects e;
      edit(e);
      s.push_back({name, std::move(options), e});
    };
    auto none = [](Effects&) {};
    add("default", {}, none);
    add("-ex", {"-ex"}, none);
    add("-r8", {"-r8"}, [](Effects& e) { e.single = false; });
    add("-ex -r8", {"-ex", "-r8"}, [](Effects& e) { e.single = false; });
    add("-kh", {"-kh"}, [](Effects& e) { e.handles = true; });
    add("-kx", {"-kx"}, [](Effects& e) { e.xdata = e.paper = true; });
    add("-kp", {"-kp"}, [](Effects& e) { e.paper = true; });
    add("-kt", {"-kt"}, [](Effects& e) { e.tables = true; });
    add("-k", {"-k"}, [](Effects& e) { e.tables = e.sysvars = true; });
    add("-g -kt", {"-g", "-kt"}, [](Effects& e) { e.tables = true, e.purge = "blts"; });
    add("-ez", {"-ez"}, [](Effects& e) { e.tables = e.sysvars = true, e.purge = "blts"; });
    add("-ey", {"-ey"}, [](Effects& e) { e.tables = e.sysvars = e.kind0 = e.shared = true, e.purge = "blts"; });
    add("-q4", {"-q4"}, [](Effects& e) { e.quantBits = 4; });
    add("-q0", {"-q0"}, [](Effects& e) { e.quantBits = 0; });
    add("-q8 -r8", {"-q8", "-r8"}, [](Effects& e) { e.quantBits = 8; e.single = false; });
    add("-gb", {"-gb"}, [](Effects& e) { e.purge = "b"; });
    add("-gl -kt", {"-gl", "-kt"}, [](Effects& e) { e.tables = true, e.purge = "l"; });
    add("-gt -kt", {"-gt", "-kt"}, [](Effects& e) { e.tables = true, e.purge = "t"; });
    add("-gs -kt", {"-gs", "-kt"}, [](Effects& e) { e.tables = true, e.purge = "s"; });
    add("-kht -r8", {"-kht", "-r8"}, [](Effects& e) { e.handles = e.tables = true; e.single = false; });
    add("-kx -r8", {"-kx", "-r8"}, [](Effects& e) { e.xdata = e.paper = true; e.single = false; });
    add("-em -kp", {"-em", "-kp"}, [](Effects& e) { e.paper = true; });
    add("-ex -q4 -khst", {"-ex", "-q4", "-khst"},
        [](Effects& e) { e.quantBits = 4, e.handles = e.tables = e.sysvars = true; });
    return s;
  }();
  return sets;
}

// ---- drawings as our reader sees them

struct Entity {
  std::vector<const Item*> items;  // into `list`
  ItemList list;
  bool paper = false;
  bool xdata = false;
  bool made = false;  // made by the comparison from what the original holds
  std::string type;
};

struct TableEntryText {
  std::string name;
  std::string fields;
};

struct Drawing {
  bool loaded = false;
  std::string error;
  int kitVersion = -1;
  std::map<std::string, std::string> header;  // variable -> value text
  std::vector<Entity> entities;
  std::map<std::string, std::vector<Entity>> blocks;
  // Each anonymous block ("*D12") by its own name: its entities' place in
  // blocks["*D"].
  std::map<std::string, std::pair<size_t, size_t>> anonymous;
  std::map<std::string, std::string> tables[kitTableKinds];  // name -> fields
  std::map<std::string, std::string> layerLinetypes;          // layer -> its linetype
};

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

Entity makeEntity(Item* list) {
  Entity e;
  e.list = ItemList(list);
  for (const Item* it = list; it; it = it->next) {
    if (it->code == 0) e.type = it->text;
    if (it->code == 67 && it->value.i16 == 1) e.paper = true;
    if (it->code >= 1000) e.xdata = true;
    if (it->code == -1 || it->code == -2) continue;
    e.items.push_back(it);
  }
  return e;
}

bool walk(EntityName name, std::vector<Entity>& out) {
  for (;;) {
    Item* list = getEntity(&name, runSettings.xdataApps.head());
    if (!list) return false;
    out.push_back(makeEntity(list));
    EntityName next;
    if (nextEntity(&name, &next) != resNormal) return drawingState.kit.diag.error.empty();
    name = next;
  }
}

// Anonymous blocks are numbered by their place in the block table, which the
// rebuilt drawing need not keep: "*D12" and "*D3" both stand for "*D".
std::string blockKey(const std::string& name) {
  if (name.empty() || name[0] != '*') return name;
  size_t end = name.size();
  while (end > 2 && std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  return name.substr(0, end);
}

Drawing readDrawing(const std::string& path) {
  Drawing d;
  ConsoleCapture cap;
  if (!drawingLoaded(loadDrawing(path, accessOptionsOf(runSettings)))) {
    d.error = "cannot load " + path + cap.out;
    return d;
  }
  d.loaded = true;
  d.kitVersion = drawingState.kit.header.kitVersion;
  for (const SysVar& v : sysVarTable) {
    // Only the variables the drawing's release has.
    if ((v.flags & svFrom11) && d.kitVersion < 4) continue;
    if ((v.flags & svFrom10) && d.kitVersion < 3) continue;
    // ... and that its file layout has a place for (release 10 keeps no
    // CVPORT and no WORLDVIEW).
    if (const KitVarPlace* place = kitVarPlace(v.name); place && place->fileOffset[d.kitVersion] < 0) continue;
    Item value;
    if (getVar(v.name, &value) != resNormal) continue;
    std::string text;
    switch (value.code) {
      case ctReal: text = num(value.value.real); break;
      case ctPoint2: text = num(value.value.point[0]) + " " + num(value.value.point[1]); break;
      case ctPoint3:
        text = num(value.value.point[0]) + " " + num(value.value.point[1]) + " " + num(value.value.point[2]);
        break;
      case ctShort: text = std::to_string(value.value.i16); break;
      default: text = value.text; break;
    }
    d.header[v.name] = text;
  }
  EntityName first;
  if (nextEntity(nullptr, &first) == resNormal) {
    if (!walk(first, d.entities)) d.error += "entity walk failed; ";
  }
  for (const BlockEntry& b : drawingState.blocks) {
    if (b.deleted) continue;
    Item* block = findBlock(b.name);
    if (!block) {
      d.error += "block " + b.name + " unreadable; ";
      continue;
    }
    std::vector<Entity>& out = d.blocks[blockKey(b.name)];
    const size_t start = out.size();
    Item* self = findItem(block, -2);
    EntityName name = self ? self->value.name : EntityName{};
    out.push_back(makeEntity(block));
    EntityName next;
    if (self && nextEntity(&name, &next) == resNormal && !walk(next, out)) d.error += "block walk failed; ";
    if (b.name[0] == '*') d.anonymous[b.name] = {start, out.size()};
  }
  for (int kind = kitLayerTable; kind < kitTableKinds; ++kind) {
    if (kind == kitVxTable) continue;
    for (const KitTableEntry& e : drawingState.kit.tables[kind]) {
      if (e.deleted) continue;
      std::ostringstream f;
      switch (kind) {
        case kitLayerTable:
          f << "color " << e.color << " ltype " << ltypeName(e.linetype) << " flags " << (e.flags & 0x07);
          d.layerLinetypes[e.name] = ltypeName(e.linetype);
          break;
        case kitStyleTable:
          f << "h " << num(e.height) << " w " << num(e.widthFactor) << " o " << num(e.oblique) << " g "
            << int(e.generation) << " flags " << (e.flags & 0x07) << " font " << e.fontFile << " big "
            << e.bigFontFile;
          break;
        case kitLinetypeTable:
          f << "dashes " << int(e.dashCount);
          for (int i = 0; i < e.dashCount && i < 12; ++i) f << " " << num(e.dashes[size_t(i)]);
          break;
        default: break;
      }
      // A shape file's style entry has no name: it is known by its file.
      std::string key = kind == kitStyleTable && e.name.empty() ? "*" + e.fontFile : e.name;
      d.tables[kind][key] = f.str();
    }
  }
  closeDrawing();
  return d;
}

// ---- comparison

// Differences by design that only the independent reader shows, counted
// and printed at the end of the run.
struct ReaderRule {
  const char* what;
  long seen = 0;
};
ReaderRule ruleUpgradeHeader{
    "older drawings written as release 12: paper-space limits and extents and VISRETAIN, which their "
    "release does not store, are a new drawing's, the reader's own for the original"};
ReaderRule ruleLayerReferenced{"layer flag 64 (referenced) is left out, as in our own comparison"};
ReaderRule ruleRelease10Header{"release-10 output: WORLDVIEW, which release 10 does not store"};
ReaderRule ruleVertexDefaultWidth{
    "a vertex width equal to its polyline's default width, which the extracted drawing leaves out, is 0 for the "
    "independent reader"};
ReaderRule ruleLostBlockName{
    "a block with handles that holds attribute definitions is named *MODEL_SPACE by the independent reader, its "
    "entities listed among the drawing's"};
ReaderRule* const readerRules[] = {&ruleUpgradeHeader, &ruleLayerReferenced, &ruleRelease10Header,
                                   &ruleVertexDefaultWidth, &ruleLostBlockName};
// Differences by design that both readers show.
ReaderRule rulePolyfaceAsFaces{"a polyface mesh written as release 10 comes back as 3DFACEs"};

struct Compare {
  Effects fx;
  // With shared records: block and table names stored by an earlier drawing
  // (whose stored content this drawing receives).
  // Stored by an earlier drawing: "B" and the block name, "T", the table
  // kind and the entry name, with the entry's fields as stored then.
  std::map<std::string, std::string>* seen = nullptr;
  bool upgrade = false;    // the original is of an older release than the extracted drawing
  bool downgrade = false;  // ... of a newer one
  std::vector<std::string> problems;
  const Effects* stored = nullptr;  // the option set's effects, where the output release takes away more
  bool sharedBefore(const std::string& key) const { return fx.shared && seen && seen->count(key); }
  const Drawing* da = nullptr;  // the drawings being compared
  const Drawing* db = nullptr;
  std::set<std::pair<std::string, std::string>> followed{};  // anonymous blocks compared by reference
  void problem(const std::string& s) {
    if (problems.size() < 30) problems.push_back(s);
  }

  // Quantised coordinates come back as the nearest multiple of the step
  // (halves away from zero), as a double or a single; values too large to
  // quantise, and those that round to minus one step, are kept as they are.
  long moved = 0;  // coordinates that quantising moved onto the grid
  bool realsMatch(double a, double b, bool coordinate) {
    if (a == b) return true;
    if (fx.quantBits >= 0 && coordinate && std::fabs(a) < 0x800000) {
      double m = std::ldexp(1.0, fx.quantBits);
      int32_t q = static_cast<int32_t>(a >= 0 ? a * m + 0.5 : a * m - 0.5);
      double v = q / m;
      if (q != -1 && (b == v || b == static_cast<float>(v))) return ++moved, true;
      if (q != -1) return false;
    }
    if (fx.single || fx.quantBits >= 0) return static_cast<float>(a) == static_cast<float>(b);
    return false;
  }

  // Items the option set takes away, and the values the output side writes
  // for what the encoder leaves out.
  bool dropped(const Item* it) const {
    if (fx.handles && it->code == 5) return true;
    if (fx.xdata && (it->code >= 1000 || it->code == -3)) return true;
    return false;
  }

  // A drawing of an older release written as release 12 gets the fields of
  // release 12 with their zero values: an item whose group the original
  // entity lacks, holding 0 or an empty text.
  bool addedByUpgrade(const Item* it, const Entity& original) const {
    if (!upgrade) return false;
    for (const Item* o : original.items)
      if (o->code == it->code) return false;
    switch (ctypeOf(it->code)) {
      case ctReal: case ctAngle: return it->value.real == 0.0;
      case ctShort: return it->value.i16 == 0;
      case ctString: return it->text.empty();
      default: return false;
    }
  }

  static bool has(const std::vector<const Item*>& items, int code) {
    for (const Item* it : items)
      if (it->code == code) return true;
    return false;
  }
  static void remove(std::vector<const Item*>& items, auto pred) {
    items.erase(std::remove_if(items.begin(), items.end(), pred), items.end());
  }

  // What the output release or the option set cannot hold, each taken out of
  // the comparison only in the form it takes.
  void tolerateKnown(const Entity& x, std::vector<const Item*>& ix, std::vector<const Item*>& iy) {
    // Release 10 has no vertical text alignment.
    if (downgrade && (x.type == "TEXT" || x.type == "ATTDEF" || x.type == "ATTRIB"))
      remove(ix, [](const Item* it) { return it->code == 73 || it->code == 74; }),
          remove(iy, [](const Item* it) { return it->code == 73 || it->code == 74; });
    // ... nor dimension styles and the angles 52 and 53, nor a DIMENSION's
    // horizontal direction (51, which the reader gives as 0).
    if (downgrade && x.type == "DIMENSION") {
      remove(ix, [](const Item* it) { return it->code == 3 || it->code == 51 || it->code == 52 || it->code == 53; });
      remove(iy, [](const Item* it) { return it->code == 51; });
    }
    // ... nor a SHAPE's width factor (41, read as 1) and oblique angle (51),
    if (downgrade && x.type == "SHAPE")
      remove(ix, [](const Item* it) { return it->code == 41 || it->code == 51; }),
          remove(iy, [](const Item* it) { return it->code == 41; });
    // Without the dimension-style table (tables removed) a DIMENSION names no style.
    if (fx.tables && x.type == "DIMENSION") {
      auto named = [](const Item* it) { return it->code == 3; };
      auto unnamed = [](const Item* it) { return it->code == 3 && it->text.empty(); };
      if (std::any_of(iy.begin(), iy.end(), unnamed)) remove(ix, named), remove(iy, named);
    }
    // A kind 0 library stores no BLOCK entities: the BLOCK is rebuilt
    // from the block record's header, without a handle.
    if (fx.kind0 && x.type == "BLOCK" && !has(iy, 5))
      remove(ix, [](const Item* it) { return it->code == 5; });
  }

  bool itemsMatch(const Item* a, const Item* b, bool paper) {
    if (a->code != b->code) return false;
    switch (ctypeOf(a->code)) {
      case ctReal:
      case ctAngle:
        return realsMatch(a->value.real, b->value.real, false);
      case ctPoint2:
      case ctPoint3:
        for (int k = 0; k < 3; ++k) {
          // Extrusion directions are not coordinates.
          bool coordinate = !paper && a->code != 210;
          if (!realsMatch(a->value.point[k], b->value.point[k], coordinate)) return false;
        }
        return true;
      case ctShort: return a->value.i16 == b->value.i16;
      case ctLong: return a->value.i32 == b->value.i32;
      default:
        if (a->code == 2 || a->code == 3) return blockKey(a->text) == blockKey(b->text);
        return a->text == b->text && a->chunk == b->chunk;
    }
  }

  static std::string show(const Entity& e) {
    std::string s;
    for (const Item* it : e.items) {
      s += "(" + std::to_string(it->code) + " ";
      switch (ctypeOf(it->code)) {
        case ctReal: case ctAngle: s += num(it->value.real); break;
        case ctPoint2: case ctPoint3:
          s += num(it->value.point[0]) + " " + num(it->value.point[1]) + " " + num(it->value.point[2]);
          break;
        case ctShort: s += std::to_string(it->value.i16); break;
        case ctLong: s += std::to_string(it->value.i32); break;
        default: s += "\"" + it->text + "\""; break;
      }
      s += ")";
    }
    return s;
  }

  // A block's entities as text, without handles (numbered per drawing).
  static std::string blockText(const std::vector<Entity>& list) {
    std::string text;
    for (const Entity& e : list) {
      Entity copy;
      for (const Item* it : e.items)
        if (it->code != 5) copy.items.push_back(it);
      text += show(copy) + "\n";
    }
    return text;
  }

  bool keep(const Entity& e) const {
    if (fx.paper && (e.paper || e.type == "VIEWPORT")) return false;
    return true;
  }

  // VIEWPORT entities are written after the others, in the order of their
  // ids: they are compared as a list of their own.
  void entities(const std::string& where, const std::vector<Entity>& a, const std::vector<Entity>& b) {
    for (bool viewports : {false, true}) {
      std::vector<const Entity*> ka, kb;
      for (const Entity& e : a)
        if (keep(e) && (e.type == "VIEWPORT") == viewports) ka.push_back(&e);
      for (const Entity& e : b)
        if ((e.type == "VIEWPORT") == viewports) kb.push_back(&e);
      compareLists(viewports ? where + " viewports" : where, ka, kb);
    }
  }

  // Release 10 has no polyface meshes: each face record comes back as a
  // 3DFACE whose corners are the mesh vertices its indices name (the third
  // repeated for a face of three), an edge that begins at a negative index
  // invisible (flag bits 1, 2, 4, 8; the closing edge of a three-cornered
  // face both 4 and 8), with the face record's layer, colour, linetype and
  // handle or the polyline's; the POLYLINE, its vertices and SEQEND go.
  std::deque<Entity> madeFaces{};
  std::vector<std::pair<std::string, const Entity*>> facesIn{};  // each made face and the list it is in
  std::vector<const Entity*> polyfacesAsFaces(const std::vector<const Entity*>& list) {
    std::vector<const Entity*> out;
    auto flagsOf = [](const Entity& e) {
      for (const Item* it : e.items)
        if (it->code == 70) return static_cast<int>(it->value.i16);
      return 0;
    };
    for (size_t i = 0; i < list.size(); ++i) {
      const Entity& p = *list[i];
      if (p.type != "POLYLINE" || !(flagsOf(p) & 64)) {
        out.push_back(&p);
        continue;
      }
      ++rulePolyfaceAsFaces.seen;
      std::vector<const Item*> vertices;
      std::vector<const Entity*> faces;
      size_t k = i + 1;
      for (; k < list.size() && list[k]->type == "VERTEX"; ++k) {
        int f = flagsOf(*list[k]);
        if ((f & 128) && !(f & 64)) {
          faces.push_back(list[k]);
        } else {
          const Item* at = nullptr;
          for (const Item* it : list[k]->items)
            if (it->code == 10) at = it;
          vertices.push_back(at);
        }
      }
      i = k < list.size() && list[k]->type == "SEQEND" ? k : k - 1;
      for (const Entity* face : faces) {
        int index[4] = {0, 0, 0, 0};
        for (const Item* it : face->items)
          if (it->code >= 71 && it->code <= 74) index[it->code - 71] = it->value.i16;
        int corners = 0;
        while (corners < 4 && index[corners] != 0) ++corners;
        ItemBuilder b("3DFACE");
        for (int group : {5, 8, 6, 62, 39}) {
          const Item* from = nullptr;
          for (const Item* it : face->items)
            if (it->code == group) from = it;
          for (const Item* it : p.items)
            if (group != 5 && !from && it->code == group) from = it;
          if (!from) continue;
          Item* c = copyItem(from);
          c->next = nullptr;
          if (!b.head) b.head = b.tail = c;
          else b.tail = b.tail->next = c;
        }
        int flags = 0;
        for (int c = 0; c < 4; ++c) {
          int v = std::abs(index[c < corners ? c : corners - 1]);
          const Item* at = v >= 1 && static_cast<size_t>(v) <= vertices.size() ? vertices[v - 1] : nullptr;
          if (at) b.point(10 + c, at->value.point);
          else b.point(10 + c, 0, 0, 0);
          if (c < corners && index[c] < 0) flags |= corners == 3 && c == 2 ? 4 | 8 : 1 << c;
        }
        if (flags) b.i16(70, flags);
        madeFaces.push_back(makeEntity(b.take().release()));
        madeFaces.back().made = true;
        out.push_back(&madeFaces.back());
      }
    }
    return out;
  }

  void compareLists(const std::string& where, const std::vector<const Entity*>& given,
                    const std::vector<const Entity*>& kb) {
    const size_t made = madeFaces.size();
    const std::vector<const Entity*> ka = downgrade ? polyfacesAsFaces(given) : given;
    for (size_t k = made; k < madeFaces.size(); ++k) facesIn.push_back({where, &madeFaces[k]});
    if (ka.size() != kb.size()) {
      problem(where + ": " + std::to_string(ka.size()) + " entities, extracted " + std::to_string(kb.size()));
    }
    for (size_t i = 0; i < std::min(ka.size(), kb.size()); ++i) {
      const Entity& x = *ka[i];
      const Entity& y = *kb[i];
      std::vector<const Item*> ix, iy;
      for (const Item* it : x.items)
        if (!dropped(it)) ix.push_back(it);
      for (const Item* it : y.items)
        if (!dropped(it) && !addedByUpgrade(it, x)) iy.push_back(it);
      tolerateKnown(x, ix, iy);
      if (x.made) {
        // Made as the writer makes it, in an order of our own.
        auto byCode = [](const Item* l, const Item* r) { return l->code < r->code; };
        auto zeroFlags = [](const Item* it) { return it->code == 70 && it->value.i16 == 0; };
        remove(iy, zeroFlags);
        std::stable_sort(ix.begin(), ix.end(), byCode);
        std::stable_sort(iy.begin(), iy.end(), byCode);
      }
      bool same = ix.size() == iy.size();
      for (size_t k = 0; same && k < ix.size(); ++k) same = itemsMatch(ix[k], iy[k], x.paper);
      if (!same) {
        problem(where + " #" + std::to_string(i) + ":\n    " + show(x) + "\n != " + show(y));
      }
      if (x.type == "INSERT" || x.type == "DIMENSION") followAnonymous(where, ix, iy);
    }
  }

  // Anonymous blocks are renumbered by their place in the rebuilt block
  // table (blockKey), so a name alone says little: the block that an INSERT
  // or DIMENSION names must hold the entities of the one that the original
  // names.
  void followAnonymous(const std::string& where, const std::vector<const Item*>& ix,
                       const std::vector<const Item*>& iy) {
    if (!da || !db) return;
    const Item* nx = nullptr;
    const Item* ny = nullptr;
    for (const Item* it : ix)
      if (it->code == 2) nx = it;
    for (const Item* it : iy)
      if (it->code == 2) ny = it;
    if (!nx || !ny || nx->text.empty() || nx->text[0] != '*') return;
    if (!followed.insert({nx->text, ny->text}).second) return;
    auto ra = da->anonymous.find(nx->text);
    if (ra == da->anonymous.end()) return;  // the original names no such block
    auto rb = db->anonymous.find(ny->text);
    if (rb == db->anonymous.end()) {
      problem(where + ": " + nx->text + " comes back as " + ny->text + ", which the drawing does not hold");
      return;
    }
    const std::vector<Entity>& la = da->blocks.at(blockKey(nx->text));
    const std::vector<Entity>& lb = db->blocks.at(blockKey(ny->text));
    std::vector<const Entity*> ka, kb;
    for (size_t k = ra->second.first; k < ra->second.second; ++k) ka.push_back(&la[k]);
    for (size_t k = rb->second.first; k < rb->second.second; ++k) kb.push_back(&lb[k]);
    compareLists(where + ": block " + nx->text + " as " + ny->text, ka, kb);
  }

  // The blocks and table entries that the kept content of a drawing refers
  // to: its entities (without what the option set drops) and, through their
  // INSERTs and DIMENSIONs, the blocks they use, and every block when blocks
  // are not purged; the linetypes of the layers used. Groups that a record
  // leaves out (the layer of a BLOCK or SEQEND, the linetype of a VERTEX)
  // refer to nothing.
  struct References {
    std::set<std::string> blocks, layers, linetypes, styles;
  };
  References referencesOf(const Drawing& a) const {
    // What was stored decides, not what the output release keeps.
    const Effects& in = stored ? *stored : fx;
    auto keep = [&](const Entity& e) { return !(in.paper && (e.paper || e.type == "VIEWPORT")); };
    auto dropped = [&](const Item* it) { return in.xdata && (it->code >= 1000 || it->code == -3); };
    References r;
    std::vector<const std::vector<Entity>*> todo;
    auto use = [&](const std::string& key) {
      if (!r.blocks.insert(key).second) return;
      if (auto found = a.blocks.find(key); found != a.blocks.end()) todo.push_back(&found->second);
    };
    auto visit = [&](const std::vector<Entity>& list, bool drawing) {
      for (const Entity& e : list) {
        if (drawing && !keep(e)) continue;
        const std::string& t = e.type;
        for (const Item* it : e.items) {
          if (dropped(it)) continue;
          switch (it->code) {
            case 2:
              if (t == "INSERT" || t == "DIMENSION") use(blockKey(it->text));
              // A shape names its file's style entry ("FILE*12").
              if (size_t star = it->text.find('*'); t == "SHAPE" && star != std::string::npos)
                r.styles.insert("*" + it->text.substr(0, star));
              break;
            case 6:
              if (t != "VERTEX" && t != "POINT" && t != "SEQEND" && t != "ENDBLK") r.linetypes.insert(it->text);
              break;
            case 7:
              if (t == "TEXT" || t == "ATTDEF" || t == "ATTRIB") r.styles.insert(it->text);
              break;
            case 8:
              if (t != "SEQEND" && t != "ENDBLK" && t != "BLOCK") r.layers.insert(it->text);
              break;
            case 1003: r.layers.insert(it->text); break;
            default: break;
          }
        }
      }
    };
    visit(a.entities, true);
    if (!fx.purges('b'))
      for (const auto& [key, list] : a.blocks) use(key);
    while (!todo.empty()) {
      const std::vector<Entity>* list = todo.back();
      todo.pop_back();
      visit(*list, false);
    }
    // Kept header variables name the current layer, linetype and style.
    if (!in.sysvars) {
      for (auto [variable, names] : {std::pair{"CLAYER", &r.layers}, {"CELTYPE", &r.linetypes}, {"TEXTSTYLE", &r.styles}})
        if (auto found = a.header.find(variable); found != a.header.end()) names->insert(found->second);
    }
    for (const std::string& layer : r.layers)
      if (auto found = a.layerLinetypes.find(layer); found != a.layerLinetypes.end()) r.linetypes.insert(found->second);
    r.layers.insert("0");
    r.linetypes.insert("CONTINUOUS");
    r.styles.insert("STANDARD");
    return r;
  }

  // Purging keeps exactly what is referred to.
  void purgedExactly(const Drawing& a, const Drawing& b) {
    References r = referencesOf(a);
    auto same = [&](const char* what, const std::set<std::string>& used, const std::set<std::string>& original,
                    const std::set<std::string>& extracted) {
      for (const std::string& n : extracted)
        if (!used.count(n)) problem(std::string("purged ") + what + " " + n + " is still there");
      for (const std::string& n : used)
        if (original.count(n) && !extracted.count(n)) problem(std::string(what) + " " + n + " is used but purged");
    };
    auto namesOf = [](const auto& map) {
      std::set<std::string> names;
      for (const auto& entry : map) names.insert(entry.first);
      return names;
    };
    if (fx.purges('b')) same("block", r.blocks, namesOf(a.blocks), namesOf(b.blocks));
    if (fx.purges('l')) same("layer", r.layers, namesOf(a.tables[kitLayerTable]), namesOf(b.tables[kitLayerTable]));
    if (fx.purges('t'))
      same("linetype", r.linetypes, namesOf(a.tables[kitLinetypeTable]), namesOf(b.tables[kitLinetypeTable]));
    if (fx.purges('s')) same("style", r.styles, namesOf(a.tables[kitStyleTable]), namesOf(b.tables[kitStyleTable]));
  }

  // Handles name one entity each and lie below the drawing's handle seed,
  // where new entities get theirs.
  void handlesOf(const Drawing& d) {
    auto seed = d.header.find("HANDSEED");
    if (seed == d.header.end() || seed->second.empty()) return;
    const uint64_t next = std::stoull(seed->second, nullptr, 16);
    std::set<uint64_t> used;
    auto check = [&](const std::vector<Entity>& list, const std::string& where) {
      for (const Entity& e : list)
        for (const Item* it : e.items) {
          if (it->code != 5 || it->text.empty()) continue;
          uint64_t h = std::stoull(it->text, nullptr, 16);
          if (!used.insert(h).second) problem(where + ": handle " + it->text + " used twice");
          if (h >= next) problem(where + ": handle " + it->text + " not below HANDSEED " + seed->second);
        }
    };
    check(d.entities, "entities");
    for (const auto& [name, list] : d.blocks) check(list, "block " + name);
  }

  void run(const Drawing& a, const Drawing& b) {
    if (!a.error.empty()) problem("original: " + a.error);
    if (!b.error.empty()) problem("extracted: " + b.error);
    if (!a.loaded || !b.loaded) return;
    da = &a, db = &b;
    handlesOf(b);
    entities("entities", a.entities, b.entities);
    for (const auto& [name, list] : a.blocks) {
      auto found = b.blocks.find(name);
      if (found == b.blocks.end()) {
        if (!fx.purged()) problem("block " + name + " missing");
        continue;
      }
      // Purging may drop anonymous blocks, whose lists are compared merged.
      if (fx.purged() && name[0] == '*') continue;
      if (!sharedBefore("B" + name)) {
        entities("block " + name, list, found->second);
      } else if (name[0] != '*' && blockText(found->second) != seen->at("B" + name)) {
        // A shared block is the one the first drawing stored.
        problem("shared block " + name + " differs from the one stored first:\n    " + seen->at("B" + name) +
                "\n != " + blockText(found->second));
      }
    }
    for (const auto& [name, list] : b.blocks) {
      if (a.blocks.count(name)) continue;
      problem("block " + name + " not in the original");
    }
    for (int kind = kitLayerTable; kind < kitTableKinds; ++kind) {
      bool kept = kind == kitLayerTable || kind == kitStyleTable || kind == kitLinetypeTable;
      if (fx.tables && !kept) continue;
      if (!kitHasTable(b.kitVersion, kind)) continue;  // release 10 output has fewer tables
      for (const auto& [name, fields] : a.tables[kind]) {
        auto found = b.tables[kind].find(name);
        if (found == b.tables[kind].end()) {
          if (!fx.purged()) problem("table " + std::to_string(kind) + " entry " + name + " missing");
        } else if (const std::string key = "T" + std::to_string(kind) + name; sharedBefore(key)) {
          // A shared entry is the one the first drawing stored; layer 0 and
          // the STANDARD style are stored only when they differ from a new
          // drawing's, so the first drawing may not have stored them.
          if (found->second != seen->at(key) && name != "0" && name != "STANDARD")
            problem("shared table " + std::to_string(kind) + " entry " + name + ": " + seen->at(key) +
                    " != " + found->second);
        } else if (found->second != fields) {
          problem("table " + std::to_string(kind) + " entry " + name + ": " + fields + " != " + found->second);
        }
      }
      for (const auto& [name, fields] : b.tables[kind])
        if (!a.tables[kind].count(name)) problem("table " + std::to_string(kind) + " entry " + name + " not in the original");
    }
    if (!fx.sysvars) {
      for (const auto& [name, value] : a.header) {
        if (name == "ACADVER" || name == "TDUPDATE" || name == "TDINDWG" || name == "HANDSEED") continue;
        if (fx.handles && name == "HANDLES") continue;
        if (fx.paper && name == "TILEMODE") continue;  // without paper space the drawing is in model space
        // Removed with the dimension styles and the UCSs they name.
        if (fx.tables && (name == "DIMSTYLE" || name == "UCSNAME" || name == "PUCSNAME")) continue;
        auto found = b.header.find(name);
        if (found == b.header.end() || found->second == value) continue;
        problem("header " + name + ": " + value + " != " + found->second);
      }
    }
    if (fx.purged()) purgedExactly(a, b);
    if (seen) {
      for (const auto& [name, list] : a.blocks) {
        auto extracted = b.blocks.find(name);
        seen->emplace("B" + name, extracted == b.blocks.end() ? "" : blockText(extracted->second));
      }
      for (int kind = kitLayerTable; kind < kitTableKinds; ++kind)
        for (const auto& [name, fields] : b.tables[kind]) seen->emplace("T" + std::to_string(kind) + name, fields);
    }
  }
};

// ---- the independent reader
//
// tests/node/pairdiff.mjs reads each original and its extracted drawing
// with @mlightcad/libredwg-web, all pairs of one option set in one node
// process, and prints what differs beyond what the option set may change
// (its comments list what that reader cannot see in these releases). Both
// drawings of a pair go through the same reader, so its own ways of reading
// cancel out.

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One difference the independent reader sees: a path into its view of the
// drawing and the two values as JSON texts.
struct ReaderDiff {
  std::string path, a, b;
};

struct ReaderPair {
  std::string source;  // the sample
  fs::path a, b;
  bool upgrade = false;
  bool release10 = false;  // the extracted drawing is release 10
  Effects effects;
  std::string fx;  // the effects as a JSON object
  std::string errorA, errorB;
  std::vector<ReaderDiff> diffs;
};

// The effects of an option set as pairdiff.mjs takes them, for one pair.
// The blocks of a drawing that the independent reader cannot name (see
// read in pairdiff.mjs): blocks with handles that hold attribute
// definitions.
std::string lostBlocks(const Drawing& d) {
  std::string names;
  for (const auto& [name, list] : d.blocks) {
    if (list.empty() || list[0].type != "BLOCK") continue;
    bool handle = false, attdef = false;
    for (const Item* it : list[0].items) handle = handle || it->code == 5;
    for (const Entity& e : list) attdef = attdef || e.type == "ATTDEF";
    if (handle && attdef) names += (names.empty() ? "" : ",") + jsonString(name);
  }
  return "[" + names + "]";
}

// The 3DFACEs the comparison made of polyface meshes, by list, as
// pairdiff.mjs takes them.
std::string facesJson(const std::vector<std::pair<std::string, const Entity*>>& faces) {
  std::map<std::string, std::string> byList;
  for (const auto& [where, face] : faces) {
    std::string path = where == "entities" ? "/entities" : where.rfind("block ", 0) == 0 ? "/blocks/" + where.substr(6) : "";
    if (path.empty()) continue;
    std::string corners[4] = {"[0,0,0]", "[0,0,0]", "[0,0,0]", "[0,0,0]"};
    int flag = 0;
    for (const Item* it : face->items) {
      if (it->code >= 10 && it->code <= 13)
        corners[it->code - 10] =
            "[" + num(it->value.point[0]) + "," + num(it->value.point[1]) + "," + num(it->value.point[2]) + "]";
      if (it->code == 70) flag = it->value.i16;
    }
    std::string& list = byList[path];
    list += std::string(list.empty() ? "" : ",") + "[" + corners[0] + "," + corners[1] + "," + corners[2] + "," +
            corners[3] + "," + std::to_string(flag) + "]";
  }
  std::string s;
  for (const auto& [path, list] : byList) s += std::string(s.empty() ? "" : ",") + jsonString(path) + ":[" + list + "]";
  return "{" + s + "}";
}

std::string readerEffects(const Effects& fx, const Drawing& a, const Drawing& b,
                          const std::vector<std::pair<std::string, const Entity*>>& faces) {
  auto flag = [](const char* name, bool on) { return std::string(",\"") + name + "\":" + (on ? "true" : "false"); };
  auto handles = a.header.find("HANDLES");
  long paperCount = 0;
  // Counted as the reader lists entities: without the parts of complex
  // entities and without the types it does not list.
  static const std::set<std::string> unlisted{"VIEWPORT", "VERTEX", "SEQEND", "ATTRIB", "TRACE", "3DLINE"};
  for (const Entity& e : a.entities) paperCount += e.paper && !unlisted.count(e.type);
  std::string s = "{\"quantBits\":" + std::to_string(fx.quantBits);
  s += flag("handles", fx.handles) + flag("realHandles", handles != a.header.end() && handles->second != "0");
  s += flag("paper", fx.paper) + ",\"paperCount\":" + std::to_string(paperCount);
  s += flag("tables", fx.tables) + flag("sysvars", fx.sysvars) + flag("purged", fx.purged());
  s += flag("single", fx.single) + flag("shared", fx.shared);
  s += flag("r10", b.kitVersion == 3) + flag("upgrade", a.kitVersion < b.kitVersion) +
       flag("downgrade", a.kitVersion > b.kitVersion);
  s += ",\"lostA\":" + lostBlocks(a) + ",\"lostB\":" + lostBlocks(b) + ",\"faces\":" + facesJson(faces);
  return s + "}";
}

// Runs the reader over the pairs and fills in what it saw; false when the
// node process failed.
bool runReader(const fs::path& dir, std::vector<ReaderPair>& pairs) {
  fs::path manifest = dir / "pairs.jsonl";
  {
    std::ofstream m(manifest);
    for (const ReaderPair& p : pairs)
      m << "{\"a\":" << jsonString(p.a.string()) << ",\"b\":" << jsonString(p.b.string()) << ",\"fx\":" << p.fx
        << "}\n";
  }
  std::string cmd = "node '" QOR_SOURCE_DIR "/tests/node/pairdiff.mjs' '" + manifest.string() + "' 2>'" +
                    (dir / "node.err").string() + "'";
  const ProgramRun node = runCommand(cmd);
  std::istringstream in(node.out);
  std::string line;
  ReaderPair* cur = nullptr;
  size_t seen = 0;
  while (std::getline(in, line)) {
    if (line.rfind("+ ", 0) == 0) {
      std::istringstream rule(line.substr(2));
      std::string name;
      long count = 0;
      rule >> name >> count;
      if (name == "vertexDefaultWidth") ruleVertexDefaultWidth.seen += count;
      else if (name == "lostBlockName") ruleLostBlockName.seen += count;
      else if (name == "polyfaceAsFaces") rulePolyfaceAsFaces.seen += count;
      else return false;
      continue;
    }
    if (line.rfind("== ", 0) == 0) {
      std::istringstream head(line.substr(3));
      size_t index;
      head >> index;
      if (index >= pairs.size()) return false;
      cur = &pairs[index];
      head >> cur->errorA >> cur->errorB;
      ++seen;
      continue;
    }
    if (!cur) return false;
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos) return false;
    cur->diffs.push_back({line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
  }
  return node.status == 0 && seen == pairs.size();
}

// What the independent reader sees differ by design.
bool readerTolerates(const ReaderPair& p, const ReaderDiff& d) {
  auto ends = [&](const char* tail) {
    std::string t = tail;
    return d.path.size() >= t.size() && d.path.compare(d.path.size() - t.size(), t.size(), t) == 0;
  };
  auto starts = [&](const char* head) { return d.path.rfind(head, 0) == 0; };
  // Written as release 12, an older drawing takes a new drawing's values for
  // the variables its release does not store; for the original the reader
  // makes up values of its own.
  if (p.upgrade)
    for (const char* v : {"/header/PLIMMIN/", "/header/PLIMMAX/", "/header/PEXTMIN/", "/header/PEXTMAX/",
                          "/header/VISRETAIN"})
      if (starts(v)) return ++ruleUpgradeHeader.seen, true;
  // Flag 64 of a layer (referenced) is the application's own bookkeeping; our
  // comparison leaves it out too.
  if (starts("/tables/LAYER/") && ends("/standardFlag")) {
    long a = std::strtol(d.a.c_str(), nullptr, 10), b = std::strtol(d.b.c_str(), nullptr, 10);
    if ((a ^ b) == 64) return ++ruleLayerReferenced.seen, true;
  }
  // Release 10 does not store WORLDVIEW; the reader makes it up.
  if (p.release10 && d.path == "/header/WORLDVIEW") return ++ruleRelease10Header.seen, true;
  return false;
}

// Originals the reader read and pairs it compared, over the whole run.
long readerOriginals = 0, readerOriginalsRead = 0, readerCompared = 0;

// ---- running the programs

struct Sample {
  std::string source;  // path under the samples
  std::string name;    // the upper-case name in the work directory
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  std::vector<std::string> paths;
  for (const std::string& p : sampleFiles()) {
    // QOR_ROUNDTRIP_ONLY=text limits the run to the samples whose path holds it.
    if (const char* only = std::getenv("QOR_ROUNDTRIP_ONLY"); only && p.find(only) == std::string::npos) continue;
    paths.push_back(p);
  }
  int n = 0;
  for (const std::string& p : paths) {
    char name[16];
    std::snprintf(name, sizeof name, "D%03d.DWG", n++);
    out.push_back({p, name});
  }
  return out;
}

class DrawingRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    QOR_NEED_SAMPLES();
    all_ = samples();
    ASSERT_FALSE(all_.empty()) << "no sample drawings under " << samplesDir();
    makeRoot("qorroundtrip_");
    fs::create_directories(root_ / "IN");
    for (const Sample& s : all_) fs::copy_file(s.source, root_ / "IN" / s.name);
    resetRunSettings();
    Item* all = newItem(ctString);  // read extended data of every application
    all->text = "*";
    runSettings.xdataApps.append(all);
  }
  void TearDown() override { scratch_.reset(); }

  // A fresh scratch tree for the case, removed at its end.
  void makeRoot(const std::string& prefix) {
    scratch_ = std::make_unique<TempDir>(prefix);
    ASSERT_FALSE(scratch_->path().empty()) << "no scratch tree";
    root_ = scratch_->path();
  }

  // Compresses the samples that the patterns name (every sample by default)
  // into one library with the options, or into one library per drawing, and
  // extracts them again into OUT (with -t when asked); false when a program
  // failed.
  bool roundTrip(const std::vector<std::string>& options, bool release10, const fs::path& out,
                 const std::vector<std::string>& patterns = {"*.DWG"}, bool perDrawing = false) {
    for (const auto& e : fs::directory_iterator(root_ / "IN"))
      if (e.path().extension() == ".QOR") fs::remove(e.path());
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string library = perDrawing ? "*" : "LIB";
    std::vector<std::string> args{library};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), patterns.begin(), patterns.end());
    std::string text;
    int rc = runProgram(root_ / "IN", "qorpak", args, text);
    EXPECT_EQ(rc, 0) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    if (rc != 0) return false;
    std::vector<std::string> unpack{library};
    if (release10) unpack.push_back("-t");
    unpack.push_back(fs::relative(out, root_ / "IN").string() + "\\");
    rc = runProgram(root_ / "IN", "qorunpak", unpack, text);
    EXPECT_EQ(rc, 0) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    return rc == 0;
  }

  // release10: every drawing must come back as release 10; otherwise as
  // release 12, or release 10 when the original was one.
  void compareAll(const OptionSet& set, const fs::path& out, bool release10,
                  const std::vector<std::string>& patterns = {"*.DWG"}) {
    std::map<std::string, std::string> seen;
    std::vector<ReaderPair> pairs;
    long moved = 0;
    for (const Sample& s : all_) {
      if (!std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return matches(p, s.name); }))
        continue;
      SCOPED_TRACE(s.source);
      fs::path extracted = out / s.name;
      ASSERT_TRUE(fs::exists(extracted)) << set.name;
      Drawing a = readDrawing((root_ / "IN" / s.name).string());
      Drawing b = readDrawing(extracted.string());
      if (release10) {
        EXPECT_EQ(b.kitVersion, 3) << set.name;
      } else if (a.kitVersion != 3) {
        EXPECT_EQ(b.kitVersion, 4) << set.name;
      }
      Effects fx = set.effects;
      // Release 10 has neither paper space nor extended data.
      if (release10 && a.kitVersion == 4) fx.paper = fx.xdata = true;
      Compare c{fx, &seen, a.kitVersion < b.kitVersion, a.kitVersion > b.kitVersion, {}};
      c.stored = &set.effects;
      c.run(a, b);
      moved += c.moved;
      std::string all;
      for (const std::string& p : c.problems) all += "  " + p + "\n";
      EXPECT_TRUE(c.problems.empty()) << set.name << "\n" << all;
      pairs.push_back({s.source, root_ / "IN" / s.name, extracted, a.kitVersion < b.kitVersion,
                       b.kitVersion == 3, fx, readerEffects(fx, a, b, c.facesIn), {}, {}, {}});
    }
    // Quantising moves coordinates of these drawings onto the grid.
    if (set.effects.quantBits >= 0) {
      EXPECT_GT(moved, 0) << set.name;
    }
    if (useReader_ && nodeReady()) compareInReader(set, pairs);
  }

  // A DOS pattern of '?' and literal characters (and "*.DWG") against a
  // sample's name.
  static bool matches(const std::string& pattern, const std::string& name) {
    if (pattern == "*.DWG") return true;
    if (pattern.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
  }

  // The same pairs through the independent reader. Where it cannot read an
  // original, the extracted drawing must still load.
  void compareInReader(const OptionSet& set, std::vector<ReaderPair>& pairs) {
    ASSERT_TRUE(runReader(root_, pairs)) << set.name << ": the independent reader failed";
    for (const ReaderPair& p : pairs) {
      SCOPED_TRACE(p.source);
      ++readerOriginals;
      readerOriginalsRead += p.errorA == "0";
      EXPECT_EQ(p.errorB, "0") << set.name << ": the independent reader cannot read the extracted drawing";
      if (p.errorA != "0" || p.errorB != "0") continue;
      ++readerCompared;
      std::string all;
      for (const ReaderDiff& d : p.diffs)
        if (!readerTolerates(p, d)) all += "  " + d.path + ": " + d.a + " != " + d.b + "\n";
      EXPECT_EQ(all, "") << set.name << ": the independent reader sees differences";
    }
  }

  std::vector<Sample> all_;
  std::unique_ptr<TempDir> scratch_;
  fs::path root_;
  bool useReader_ = true;  // compare in the independent reader too
};

// QOR_ROUNDTRIP_SETS=a,b limits a run to the option sets of those names.
bool chosen(const OptionSet& set) {
  const char* only = std::getenv("QOR_ROUNDTRIP_SETS");
  if (!only) return true;
  std::string list = std::string(",") + only + ",";
  return list.find("," + std::string(set.name) + ",") != std::string::npos;
}

TEST_F(DrawingRoundTrip, EveryOptionSetAsRelease12) {
  for (const OptionSet& set : optionSets()) {
    if (!chosen(set)) continue;
    SCOPED_TRACE(set.name);
    fs::path out = root_ / "OUT";
    if (!roundTrip(set.options, false, out)) continue;
    compareAll(set, out, false);
  }
}

// Release 10 output for a few option sets.
TEST_F(DrawingRoundTrip, Release10Output) {
  for (const OptionSet& set : optionSets()) {
    std::string name = set.name;
    if (name != "default" && name != "-kt" && name != "-k" && name != "-ey" && name != "-ex -q4 -khst") continue;
    SCOPED_TRACE(set.name);
    fs::path out = root_ / "OUT10";
    if (!roundTrip(set.options, true, out)) continue;
    compareAll(set, out, true);
  }
}

// Sets that differ from one above in a single letter or digit, over a part
// of the samples that shows what the letter does: the first ten (release 10
// and 12 drawings, the largest sample among them) and every tenth from the
// sixth on, through all releases.
TEST_F(DrawingRoundTrip, OneLetterVariantsOnSomeDrawings) {
  const std::vector<std::string> some{"D00?.DWG", "D??5.DWG"};
  std::vector<OptionSet> sets;
  for (int q : {1, 2, 3, 5, 6, 7}) {
    OptionSet set{"", {"-q" + std::to_string(q)}, {}};
    set.effects.quantBits = q;
    sets.push_back(set);
  }
  sets.push_back({"-r8 -r4", {"-r8", "-r4"}, {}});
  sets.push_back({"-ex -kp", {"-ex", "-kp"}, {}});
  sets.back().effects.paper = true;
  sets.push_back({"-kst", {"-kst"}, {}});
  sets.back().effects.tables = sets.back().effects.sysvars = true;
  sets.push_back({"-glty -kt", {"-glty", "-kt"}, {}});
  sets.back().effects.tables = true, sets.back().effects.purge = "lt";
  std::vector<std::string> names;
  names.reserve(sets.size());
  for (OptionSet& set : sets) {
    names.push_back(set.options[0]);
    if (!*set.name) set.name = names.back().c_str();
    SCOPED_TRACE(set.name);
    fs::path out = root_ / "OUTV";
    if (!roundTrip(set.options, false, out, some)) continue;
    compareAll(set, out, false, some);
  }
}

// "*": every drawing in a library of its own, beside it, and all of them
// extracted again in one run; with -ey nothing is shared between them.
TEST_F(DrawingRoundTrip, OneLibraryPerDrawing) {
  for (OptionSet set : optionSets()) {
    std::string name = set.name;
    if (name != "-ex" && name != "-ex -q4 -khst" && name != "-ey") continue;
    set.effects.shared = false;
    SCOPED_TRACE(set.name);
    fs::path out = root_ / "OUTP";
    if (!roundTrip(set.options, false, out, {"*.DWG"}, true)) continue;
    size_t libraries = 0;
    for (const auto& e : fs::directory_iterator(root_ / "IN")) libraries += e.path().extension() == ".QOR";
    EXPECT_EQ(libraries, all_.size());
    compareAll(set, out, false);
  }
}

// Drawings added to an existing library in a later run (-a): a kind 0
// library shares with what the first run stored, and a later run with other
// options encodes its own drawings with them while the library keeps the
// quantisation it was created with.
TEST_F(DrawingRoundTrip, AddedInALaterRun) {
  struct Case {
    const char* first;               // option set of the first run
    std::vector<std::string> later;  // options of the -a run; none: the same
    Effects laterEffects;
    std::vector<std::string> firstNames, laterNames;
  };
  Effects laterFx;
  laterFx.handles = laterFx.tables = true, laterFx.single = false, laterFx.quantBits = 4;
  // Sharing is compared in name order. Each quantised run holds drawings
  // whose coordinates are off the grid (D000 to D003).
  const std::vector<Case> cases{
      {"-ey", {}, {}, {"D000.DWG", "D001.DWG", "D002.DWG", "D003.DWG", "D004.DWG"},
       {"D005.DWG", "D006.DWG", "D007.DWG", "D008.DWG", "D009.DWG"}},
      {"-ex -q4 -khst", {"-kht", "-r8"}, laterFx, {"D000.DWG", "D004.DWG", "D005.DWG", "D006.DWG", "D007.DWG"},
       {"D001.DWG", "D002.DWG", "D003.DWG", "D008.DWG", "D009.DWG"}}};
  for (const Case& k : cases) {
    const OptionSet* set = nullptr;
    for (const OptionSet& s : optionSets())
      if (std::string(s.name) == k.first) set = &s;
    ASSERT_NE(set, nullptr) << k.first;
    SCOPED_TRACE(k.first);
    const std::vector<std::string>&firstNames = k.firstNames, &laterNames = k.laterNames;
    fs::path in = root_ / "IN", out = root_ / "OUTA";
    fs::remove(in / "LIB.QOR");
    fs::remove_all(out);
    fs::create_directories(out);
    std::string text;
    std::vector<std::string> args{"LIB"};
    args.insert(args.end(), set->options.begin(), set->options.end());
    args.insert(args.end(), firstNames.begin(), firstNames.end());
    ASSERT_EQ(runProgram(in, "qorpak", args, text), 0) << text;
    const bool sameOptions = k.later.empty();
    const std::vector<std::string>& later = sameOptions ? set->options : k.later;
    args = {"LIB", "-a"};
    args.insert(args.end(), later.begin(), later.end());
    args.insert(args.end(), laterNames.begin(), laterNames.end());
    ASSERT_EQ(runProgram(in, "qorpak", args, text), 0) << text;
    ASSERT_EQ(runProgram(in, "qorunpak", {"LIB", "../OUTA\\"}, text), 0) << text;
    if (sameOptions) {
      compareAll(*set, out, false, {"D00?.DWG"});
    } else {
      compareAll(*set, out, false, firstNames);
      compareAll({"later run", k.later, k.laterEffects}, out, false, laterNames);
    }
  }
}

// A drawing added again in another way (-a) comes back as the later run
// stored it. The earlier run's other members of the drawing stay in the
// append-only library and must not be combined with the new ones: an earlier
// prototype beside a drawing encoded without tables gave it the old header
// and tables, and a stream-compressed copy beside an earlier entity member
// every entity twice; that addition is refused, and the library is left as
// it was.
TEST_F(DrawingRoundTrip, AddedAgainInAnotherWay) {
  const std::vector<std::string> names{"D000.DWG", "D001.DWG", "D002.DWG", "D003.DWG"};
  const std::vector<std::pair<std::string, std::string>> cases{
      {"-es", "-kt"}, {"default", "-kt"}, {"-kt", "default"}, {"-kt", "-k"}, {"-k", "-khst"},
      {"-es", "default"}, {"default", "-es"}, {"-kt", "-es"}};
  auto optionsOf = [](const std::string& name) -> const OptionSet* {
    for (const OptionSet& s : optionSets())
      if (name == s.name) return &s;
    return nullptr;
  };
  for (const auto& [first, later] : cases) {
    SCOPED_TRACE(first + " then -a " + later);
    fs::path in = root_ / "IN", out = root_ / "OUTR";
    fs::remove(in / "LIB.QOR");
    fs::remove_all(out);
    fs::create_directories(out);
    std::string text;
    for (const std::string* runp : {&first, &later}) {
      const std::string& run = *runp;
      std::vector<std::string> args{"LIB"};
      if (runp == &later) args.push_back("-a");
      if (run == "-es" || run == "-khst") {
        args.push_back(run);
      } else {
        const OptionSet* set = optionsOf(run);
        ASSERT_NE(set, nullptr) << run;
        args.insert(args.end(), set->options.begin(), set->options.end());
      }
      args.insert(args.end(), names.begin(), names.end());
      if (runp == &later && later == "-es") {
        // Refused at the first drawing; the first run's drawings stay.
        ASSERT_EQ(runProgram(in, "qorpak", args, text), 255) << text;
        EXPECT_NE(text.find("Cannot store"), std::string::npos) << text;
      } else {
        ASSERT_EQ(runProgram(in, "qorpak", args, text), 0) << text;
      }
    }
    ASSERT_EQ(runProgram(in, "qorunpak", {"LIB", "../OUTR\\"}, text), 0) << text;
    if (const OptionSet* set = optionsOf(later == "-es" ? first : later)) compareAll(*set, out, false, names);
    // The listing agrees: each drawing is one member, counted once.
    ASSERT_EQ(runProgram(in, "qorunpak", {"LIB", "-v"}, text), 0) << text;
    for (const std::string& name : names) {
      size_t at = text.find(name);
      EXPECT_NE(at, std::string::npos) << text;
      EXPECT_EQ(text.find(name, at + 1), std::string::npos) << name << " listed twice\n" << text;
    }
    EXPECT_NE(text.rfind(" " + std::to_string(names.size()) + "\n"), std::string::npos) << text;
    if (later == "-k" || later == "-khst") {
      // Without stored variables a drawing takes a new drawing's, and
      // without handles it has none: not what an earlier addition stored.
      fs::path alone = root_ / "OUTK";
      fs::remove_all(alone);
      fs::create_directories(alone);
      std::vector<std::string> args{"ALONE", later};
      args.insert(args.end(), names.begin(), names.end());
      ASSERT_EQ(runProgram(in, "qorpak", args, text), 0) << text;
      ASSERT_EQ(runProgram(in, "qorunpak", {"ALONE", "../OUTK\\"}, text), 0) << text;
      fs::remove(in / "ALONE.QOR");
      for (const std::string& name : names) {
        Drawing a = readDrawing((out / name).string()), b = readDrawing((alone / name).string());
        for (const char* time : {"TDCREATE", "TDUPDATE", "TDINDWG", "TDUSRTIMER"}) a.header.erase(time), b.header.erase(time);
        EXPECT_TRUE(a.loaded && a.header == b.header) << name;
      }
    }
  }
}

// A drawing stored without encoding comes back byte for byte.
// The block table of a drawing, entry by entry: deleted, or the name with
// an anonymous block's number, and the name its BLOCK entity stores.
std::vector<std::string> blockTableOf(const std::string& path) {
  std::vector<std::string> out;
  kitInit(drawingState.kit);
  if (!kitOpenDwg(drawingState.kit, path) || !kitReadHeader(drawingState.kit)) return {"cannot read " + path};
  const std::vector<KitTableEntry> blocks = drawingState.kit.tables[kitBlockTable];
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (blocks[k].deleted) {
      out.push_back("deleted");
      continue;
    }
    std::string line = blockEntryName(blocks[k].name, static_cast<int>(k));
    if (kitSeekBlock(drawingState.kit, static_cast<int>(k)) && kitNextEntity(drawingState.kit) == 1 && kitReadEntityBody(drawingState.kit))
      line += " BLOCK " + drawingState.kit.entity.text3;
    kitEndBlock(drawingState.kit);
    out.push_back(line);
  }
  kitCloseDwg(drawingState.kit);
  return out;
}

// The real drawing's dimension blocks come back with their names and
// numbers: the deleted entries between them are kept, so that "*D13" is
// entry 13 again, and each BLOCK entity stores "*D13" as the CAD
// application's does; the independent reader sees the same block table.
TEST_F(DrawingRoundTrip, AnonymousBlocksKeepTheirNamesAndNumbers) {
  auto real = std::find_if(all_.begin(), all_.end(),
                           [](const Sample& s) { return s.source.find("ACEB10") != std::string::npos; });
  ASSERT_NE(real, all_.end());
  fs::path out = root_ / "OUTB";
  ASSERT_TRUE(roundTrip({}, false, out, {real->name}));
  const std::string original = (root_ / "IN" / real->name).string(), back = (out / real->name).string();
  std::vector<std::string> before = blockTableOf(original);
  ASSERT_GT(before.size(), 13u);
  EXPECT_EQ(before[13], "*D13 BLOCK *D13");
  EXPECT_EQ(before[6], "deleted");
  EXPECT_EQ(blockTableOf(back), before);
  if (!nodeReady()) return;
  // Flags and name of each BLOCK_RECORD the independent reader lists.
  auto blockRecords = [](const std::string& path) {
    std::string command = "node '" QOR_SOURCE_DIR "/tests/node/dwgdump.mjs' '" + path +
                          "' | /usr/bin/python3 -c 'import json, sys\n"
                          "for b in json.load(sys.stdin)[\"tables\"][\"BLOCK_RECORD\"]: print(b[\"flags\"], b[\"name\"])'";
    std::vector<std::string> records;
    std::istringstream lines(runCommand(command).out);
    for (std::string line; std::getline(lines, line);) records.push_back(line);
    return records;
  };
  std::vector<std::string> records = blockRecords(original);
  EXPECT_GT(records.size(), 13u);
  EXPECT_EQ(blockRecords(back), records);
}

TEST_F(DrawingRoundTrip, StreamStoredDrawingsByteForByte) {
  for (const char* option : {"-es", "-et"}) {
    SCOPED_TRACE(option);
    fs::path out = root_ / "OUTS";
    ASSERT_TRUE(roundTrip({option}, false, out));
    for (const Sample& s : all_) {
      std::ifstream a(root_ / "IN" / s.name, std::ios::binary), b(out / s.name, std::ios::binary);
      std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
      EXPECT_TRUE(x == y) << s.source;
    }
  }
}

// Drawings made by our own writer, holding what the samples lack (see
// synthetic_drawings.h), in place of the samples.
class SyntheticRoundTrip : public DrawingRoundTrip {
 protected:
  void SetUp() override {
    makeRoot("qorsynthetic_");
    fs::create_directories(root_ / "IN");
    {
      ConsoleCapture quiet;
      drawings_ = writeSyntheticDrawings(root_ / "IN");
    }
    // In name order, as the compress tool adds them: a kind 0 library shares
    // what the first drawing stored.
    for (const SyntheticDrawing& d : drawings_) all_.push_back({d.name, d.name});
    std::sort(all_.begin(), all_.end(), [](const Sample& a, const Sample& b) { return a.name < b.name; });
    resetRunSettings();
    Item* all = newItem(ctString);
    all->text = "*";
    runSettings.xdataApps.append(all);
  }

  // Every item written comes back with its value (the reader may add
  // items of its own, such as defaults); entities in the order written,
  // VIEWPORTs after the others.
  void readsBackAsWritten(const std::string& where, const std::vector<ItemList>& written,
                          const std::vector<Entity>& read) {
    std::vector<const ItemList*> order;
    for (bool viewports : {false, true})
      for (const ItemList& l : written)
        if ((l.head()->text == "VIEWPORT") == viewports) order.push_back(&l);
    ASSERT_EQ(order.size(), read.size()) << where;
    Compare exact{Effects{}, nullptr, false, false, {}};
    exact.fx.single = false;
    for (size_t i = 0; i < order.size(); ++i) {
      Entity w = makeEntity(order[i]->head());
      w.list.release();  // the written list keeps its items
      std::string missing;
      std::vector<bool> used(read[i].items.size());
      for (const Item* it : w.items) {
        if (it->code == -3) continue;
        bool found = false;
        for (size_t k = 0; k < read[i].items.size() && !found; ++k)
          if (!used[k] && exact.itemsMatch(it, read[i].items[k], false)) found = used[k] = true;
        if (!found) missing += " " + std::to_string(it->code);
      }
      EXPECT_EQ(missing, "") << where << " #" << i << "\n    " << Compare::show(w) << "\n != "
                             << Compare::show(read[i]);
    }
  }

  std::vector<SyntheticDrawing> drawings_;
};

// The independent reader's view of a drawing's model-space entities
// (tests/node/flatview.mjs): error code, entity count, and per entity its
// type and field values by path.
struct FlatView {
  std::string error = "x";
  size_t count = 0;
  std::vector<std::string> types;
  std::vector<std::map<std::string, std::string>> fields;
};

FlatView flatView(const fs::path& file) {
  FlatView v;
  std::string cmd = "node '" QOR_SOURCE_DIR "/tests/node/flatview.mjs' '" + file.string() + "' 2>/dev/null";
  std::istringstream in(runCommand(cmd).out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("== ", 0) == 0) {
      std::istringstream head(line.substr(3));
      head >> v.error >> v.count;
      v.types.resize(v.count);
      v.fields.resize(v.count);
      continue;
    }
    std::istringstream row(line);
    std::string index, type, path, value;
    if (!std::getline(row, index, '\t') || !std::getline(row, type, '\t') || !std::getline(row, path, '\t')) continue;
    std::getline(row, value);
    size_t i = std::strtoul(index.c_str(), nullptr, 10);
    if (i >= v.count) continue;
    v.types[i] = type;
    v.fields[i][path] = value;
  }
  return v;
}

// Where the independent reader shows a group of our item lists: the path of
// its field in the reader's entity and how many coordinates of a point it
// keeps (0 for a single value). The reader shows points of entities that
// store 2D points with an elevation without their Z.
struct ReaderField {
  const char* type;  // our entity type
  int group;
  const char* path;
  int coords;
};
const ReaderField readerFields[] = {
    {"LINE", 10, "startPoint", 3}, {"LINE", 11, "endPoint", 3}, {"LINE", 210, "extrusionDirection", 3},
    {"POINT", 10, "position", 3}, {"POINT", 50, "angle", 0}, {"POINT", 210, "extrusionDirection", 3},
    {"CIRCLE", 10, "center", 2}, {"CIRCLE", 40, "radius", 0}, {"CIRCLE", 210, "extrusionDirection", 3},
    {"ARC", 10, "center", 2}, {"ARC", 40, "radius", 0}, {"ARC", 50, "startAngle", 0},
    {"ARC", 51, "endAngle", 0}, {"ARC", 210, "extrusionDirection", 3},
    {"SHAPE", 10, "insertionPoint", 2}, {"SHAPE", 40, "size", 0}, {"SHAPE", 50, "rotation", 0},
    {"SHAPE", 41, "xScale", 0}, {"SHAPE", 51, "obliqueAngle", 0}, {"SHAPE", 39, "thickness", 0},
    {"SOLID", 10, "corner1", 2}, {"SOLID", 11, "corner2", 2}, {"SOLID", 12, "corner3", 2},
    {"SOLID", 13, "corner4", 2}, {"SOLID", 210, "extrusionDirection", 3},
    {"3DFACE", 10, "corner1", 3}, {"3DFACE", 11, "corner2", 3}, {"3DFACE", 12, "corner3", 3},
    {"3DFACE", 13, "corner4", 3}, {"3DFACE", 70, "flag", 0},
    {"TEXT", 1, "text", 0}, {"TEXT", 10, "startPoint", 2}, {"TEXT", 11, "endPoint", 2},
    {"TEXT", 40, "textHeight", 0}, {"TEXT", 50, "rotation", 0}, {"TEXT", 41, "xScale", 0},
    {"TEXT", 51, "obliqueAngle", 0}, {"TEXT", 71, "generationFlag", 0}, {"TEXT", 72, "halign", 0},
    {"TEXT", 73, "valign", 0},
    {"ATTDEF", 10, "text/startPoint", 2}, {"ATTDEF", 11, "text/endPoint", 2}, {"ATTDEF", 40, "text/textHeight", 0},
    {"ATTDEF", 50, "text/rotation", 0}, {"ATTDEF", 41, "text/xScale", 0}, {"ATTDEF", 51, "text/obliqueAngle", 0},
    {"ATTDEF", 71, "text/generationFlag", 0}, {"ATTDEF", 72, "text/halign", 0}, {"ATTDEF", 74, "text/valign", 0},
    {"ATTDEF", 3, "prompt", 0}, {"ATTDEF", 2, "tag", 0}, {"ATTDEF", 70, "flags", 0},
    {"INSERT", 10, "insertionPoint", 2}, {"INSERT", 41, "xScale", 0}, {"INSERT", 42, "yScale", 0},
    {"INSERT", 43, "zScale", 0}, {"INSERT", 50, "rotation", 0}, {"INSERT", 70, "columnCount", 0},
    {"INSERT", 71, "rowCount", 0}, {"INSERT", 44, "columnSpacing", 0}, {"INSERT", 45, "rowSpacing", 0},
    {"INSERT", 210, "extrusionDirection", 3},
    {"POLYLINE", 70, "flag", 0}, {"POLYLINE", 40, "startWidth", 0}, {"POLYLINE", 41, "endWidth", 0},
    {"POLYLINE", 75, "smoothType", 0}, {"POLYLINE", 210, "extrusionDirection", 3},
    {"VERTEX", 10, "", 2}, {"VERTEX", 40, "startWidth", 0}, {"VERTEX", 41, "endWidth", 0},
    {"VERTEX", 42, "bulge", 0}, {"VERTEX", 70, "flag", 0}, {"VERTEX", 50, "tangentDirection", 0},
    {"DIMENSION", 10, "definitionPoint", 3}, {"DIMENSION", 11, "textPoint", 2}, {"DIMENSION", 12, "insertionPoint", 2},
    {"DIMENSION", 70, "dimensionType", 0}, {"DIMENSION", 1, "text", 0}, {"DIMENSION", 53, "textRotation", 0},
    {"DIMENSION", 16, "arcPoint", 3}, {"DIMENSION", 13, "subDefinitionPoint1", 3},
    {"DIMENSION", 15, "subDefinitionPoint2", 3},
    {"VIEWPORT", 10, "viewportCenter", 3}, {"VIEWPORT", 40, "width", 0}, {"VIEWPORT", 41, "height", 0},
    {"VIEWPORT", 69, "viewportId", 0},
};

// Differences by design between the two readers, counted over the run.
ReaderRule ruleInsertDefaults{
    "an INSERT's scale or count or a SHAPE's width factor of 1 that the file leaves out is 0 for the independent reader"};

TEST_F(SyntheticRoundTrip, IndependentReaderSeesWhatOurReaderReads) {
  if (!nodeReady()) return;
  // The reader lists neither these types nor meshes and polyface meshes; it
  // shows a polyline's vertices inside it.
  static const std::set<std::string> unlisted{"TRACE", "3DLINE", "ATTRIB", "SEQEND", "VERTEX"};
  for (const SyntheticDrawing& s : drawings_) {
    SCOPED_TRACE(s.name);
    fs::path path = root_ / "IN" / s.name;
    Drawing ours = readDrawing(path.string());
    ASSERT_TRUE(ours.loaded) << ours.error;
    FlatView theirs = flatView(path);
    ASSERT_EQ(theirs.error, "0") << "the independent reader does not read the drawing whole";
    struct Listed {
      const Entity* entity;
      std::vector<const Entity*> vertices;
    };
    std::vector<Listed> listed;
    bool inMesh = false;
    for (const Entity& e : ours.entities) {
      if (e.type == "VERTEX" && !listed.empty() && listed.back().entity->type == "POLYLINE" && !inMesh)
        listed.back().vertices.push_back(&e);
      if (e.type == "POLYLINE") {
        const Item* flags = nullptr;
        for (const Item* it : e.items)
          if (it->code == 70) flags = it;
        inMesh = flags && (flags->value.i16 & (16 | 64));
        if (inMesh) continue;
      }
      if (!unlisted.count(e.type)) listed.push_back({&e, {}});
    }
    ASSERT_EQ(listed.size(), theirs.count);
    long compared = 0;
    std::string all;
    // A field the reader shows with a value other than zero, where our
    // reader has no item.
    auto lacking = [&](size_t i, const std::string& where, const ReaderField& f) {
      std::string base = where + f.path;
      for (const auto& [p, v] : theirs.fields[i]) {
        bool field = p == base || (f.coords > 0 && p.rfind(base + (base.empty() || base.back() == '/' ? "" : "/"), 0) == 0 &&
                                   p.size() == base.size() + (base.empty() || base.back() == '/' ? 1 : 2));
        if (!field || v == "0" || v == "\"\"" || v == "null" || v == "false") continue;
        all += "  #" + std::to_string(i) + " " + p + ": (none) != " + v + "\n";
      }
    };
    auto check = [&](size_t i, const std::string& where, const Item* it, const ReaderField& f) {
      const std::map<std::string, std::string>& got = theirs.fields[i];
      auto value = [&](const std::string& p) -> const std::string* {
        auto found = got.find(p);
        return found == got.end() ? nullptr : &found->second;
      };
      std::string base = where + f.path;
      if (f.coords > 0) {
        static const char* const axis[] = {"x", "y", "z"};
        for (int c = 0; c < f.coords; ++c) {
          std::string p = base + (base.empty() || base.back() == '/' ? "" : "/") + axis[c];
          const std::string* v = value(p);
          if (!v) continue;
          ++compared;
          if (std::strtod(v->c_str(), nullptr) != it->value.point[c])
            all += "  #" + std::to_string(i) + " " + p + ": " + num(it->value.point[c]) + " != " + *v + "\n";
        }
        return;
      }
      const std::string* v = value(base);
      if (!v) return;
      if (ctypeOf(it->code) == ctString) {
        // Texts of printable ASCII only: the reader turns other bytes into
        // characters of its own.
        if (!std::all_of(it->text.begin(), it->text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) return;
        ++compared;
        if (*v != jsonString(it->text)) all += "  #" + std::to_string(i) + " " + base + ": " + jsonString(it->text) + " != " + *v + "\n";
        return;
      }
      double want = ctypeOf(it->code) == ctShort ? it->value.i16 : it->value.real;
      double have = std::strtod(v->c_str(), nullptr);
      ++compared;
      if (want == have) return;
      const bool scale = f.type == std::string("SHAPE") ? f.group == 41 : f.type == std::string("INSERT") && f.group != 44 && f.group != 45;
      if (scale && want == 1 && have == 0) {
        ++ruleInsertDefaults.seen;
        return;
      }
      all += "  #" + std::to_string(i) + " " + base + ": " + num(want) + " != " + *v + "\n";
    };
    for (size_t i = 0; i < listed.size(); ++i) {
      const Entity& e = *listed[i].entity;
      std::string type = theirs.types[i];
      std::string want = e.type == "POLYLINE" ? type.substr(0, 8) : e.type;
      ASSERT_EQ(want, type.substr(0, want.size())) << "#" << i;
      // The reader shows a two-line angular dimension's definition point as
      // its centre and the arc point in its place.
      int dimType = 0;
      for (const Item* it : e.items)
        if (e.type == "DIMENSION" && it->code == 70) dimType = it->value.i16 & 7;
      for (ReaderField f : readerFields) {
        if (e.type != f.type) continue;
        if (dimType == 2 && f.group == 10) f.path = "centerPoint";
        bool have = false;
        for (const Item* it : e.items)
          if (it->code == f.group) check(i, "", it, f), have = true;
        if (!have) lacking(i, "", f);
      }
      for (size_t k = 0; k < listed[i].vertices.size(); ++k)
        for (const ReaderField& f : readerFields) {
          if (std::string(f.type) != "VERTEX") continue;
          bool have = false;
          for (const Item* it : listed[i].vertices[k]->items)
            if (it->code == f.group) check(i, "vertices/" + std::to_string(k) + "/", it, f), have = true;
          if (!have) lacking(i, "vertices/" + std::to_string(k) + "/", f);
        }
    }
    EXPECT_EQ(all, "") << "the independent reader sees other values";
    EXPECT_GT(compared, 0);
  }
  if (ruleInsertDefaults.seen)
    std::printf("independent reader, by design (%ld times): %s\n", ruleInsertDefaults.seen, ruleInsertDefaults.what);
}

TEST_F(SyntheticRoundTrip, WrittenDrawingsReadBack) {
  for (const SyntheticDrawing& s : drawings_) {
    SCOPED_TRACE(s.name);
    fs::path path = root_ / "IN" / s.name;
    Drawing d = readDrawing(path.string());
    ASSERT_TRUE(d.loaded) << d.error;
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.kitVersion, s.kitVersion);
    readsBackAsWritten("entities", s.entities, d.entities);
    for (const auto& [name, lists] : s.blocks) {
      auto found = d.blocks.find(blockKey(name));
      ASSERT_NE(found, d.blocks.end()) << name;
      if (name[0] != '*') readsBackAsWritten("block " + name, lists, found->second);
    }
  }
}

// Every option set of the main table, each extracted as release 12 (a
// release 10 drawing comes back as release 10) and, for the sets whose
// tables and header travel in different ways, also as release 10 (-t);
// -es gives the files back byte for byte.
TEST_F(SyntheticRoundTrip, MainOptionSets) {
  const std::set<std::string> release10Sets{"default", "-kt", "-k", "-ey", "-ex -q4 -khst"};
  for (const OptionSet& set : optionSets()) {
    if (!chosen(set)) continue;
    SCOPED_TRACE(set.name);
    for (bool release10 : {false, true}) {
      if (release10 && !release10Sets.count(set.name)) continue;
      fs::path out = root_ / (release10 ? "OUT10" : "OUT");
      if (!roundTrip(set.options, release10, out)) continue;
      compareAll(set, out, release10);
    }
  }
  // Each drawing in a library of its own: a kind 0 library then shares
  // nothing, and every block keeps what its own drawing holds.
  for (OptionSet set : optionSets()) {
    if (std::string(set.name) != "-ey" || !chosen(set)) continue;
    set.effects.shared = false;
    SCOPED_TRACE("-ey, one library per drawing");
    fs::path out = root_ / "OUTP";
    if (roundTrip(set.options, false, out, {"*.DWG"}, true)) compareAll(set, out, false);
  }
  fs::path out = root_ / "OUTS";
  ASSERT_TRUE(roundTrip({"-es"}, false, out));
  for (const Sample& s : all_) {
    std::ifstream a(root_ / "IN" / s.name, std::ios::binary), b(out / s.name, std::ios::binary);
    std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
    EXPECT_TRUE(x == y) << s.source;
  }
}

// Prints how often each rule of the independent reader's comparison was met.
class ReaderReport : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const ReaderRule* r : readerRules)
      if (r->seen) std::printf("independent reader, by design (%ld times): %s\n", r->seen, r->what);
    if (rulePolyfaceAsFaces.seen)
      std::printf("both readers, by design (%ld times): %s\n", rulePolyfaceAsFaces.seen, rulePolyfaceAsFaces.what);
    if (readerOriginals)
      std::printf("independent reader: %ld of %ld originals read, %ld pairs compared\n", readerOriginalsRead,
                  readerOriginals, readerCompared);
  }
};
const auto* const readerReport = ::testing::AddGlobalTestEnvironment(new ReaderReport);

}  // namespace
