// Entity output: in DWG mode an entity item list becomes drawingState.kit.entity's common
// part, extended data and type-specific part, written through the kit; in
// DXF mode the list goes to the DXF item writer.
#include "output/entity_output.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_fields.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "output/dwg_writer.h"
#include "output/dxf_items.h"
#include "output/shapes.h"
#include "platform/console.h"

OutputOptions outputOptionsOf(const RunSettings& settings) {
  OutputOptions o;
  o.dxfDigits = settings.dxfDigits;
  o.keepPaperspace = settings.keepPaperspace;
  o.removeHandles = settings.removeHandles;
  o.removeXdata = settings.removeXdata;
  return o;
}

OutputDrawingWatch::OutputDrawingWatch(OutputState& state) : state_(state) { watchDrawings(this); }
OutputDrawingWatch::~OutputDrawingWatch() { watchDrawings(nullptr); }

void OutputDrawingWatch::drawingLoading() {
  state_.entitiesBegun = 0;
  clearLookupCaches(state_);
}

void OutputDrawingWatch::drawingClosed() { state_.viewports.clear(); }

namespace {

constexpr int blockRecordType = 9;

void clearCommon(KitEntity& e) {
  KitEntity fresh;
  e = std::move(fresh);
}

// Clears the type-specific part of drawingState.kit.entity (the common part stays).
void clearBody(KitEntity& e) {
  KitEntity fresh;
  for (double* p : {e.pt10, e.pt11, e.pt12, e.pt13, e.pt14, e.pt15, e.pt16}) p[0] = p[1] = p[2] = 0;
  e.r40 = e.r41 = e.r42 = e.r43 = e.r44 = e.r45 = 0;
  e.a50 = e.a51 = e.a52 = e.a53 = 0;
  e.i66 = e.i68 = e.i69 = e.i70 = e.i71 = e.i72 = e.i73 = e.i74 = e.i75 = 0;
  e.text1.clear();
  e.text2.clear();
  e.text3.clear();
  e.block = fresh.block;
  e.style = 0;
  e.dimstyle = fresh.dimstyle;
  e.shapeNumber = 0;
  e.hasStartWidth = e.hasEndWidth = e.hasClone = false;
  e.seqendAddress = 0;
}

void copy3(double* to, const Item* item) {
  to[0] = item->value.point[0];
  to[1] = item->value.point[1];
  to[2] = item->value.point[2];
}
void copy2(double* to, const Item* item) {
  to[0] = item->value.point[0];
  to[1] = item->value.point[1];
}

bool live(const KitTableEntry& e) { return !e.deleted; }

int byLayerOrBlockOffset(const OutputState& out) { return out.versionCode > 10 ? 32511 : 0; }

// SHAPE names: "FONT*12" names the shape by number in the style whose font
// file is FONT; any other name cannot be resolved without the shape files.
void resolveShape(OutputState& out, KitEntity& e, const std::string& name) {
  std::string font;
  int number = 0;
  if (splitShapeName(name, font, number)) {
    e.shapeNumber = static_cast<int16_t>(number);
    e.style = static_cast<int16_t>(lookupStyle(font, true));
    return;
  }
  // A shape name: searched in the shape files of the shape styles.
  int found = findShapeByName(name, out.shapeWarningGiven);
  e.style = drawingState.kit.entity.style;
  e.shapeNumber = drawingState.kit.entity.shapeNumber;
  if (!found) conPrintf("\rCould not locate shape %s.\n", name.c_str());
}

// The groups of a DIMENSION that only some of its types have (by group 70's
// low bits: 0 rotated, 1 aligned, 2 angular, 3 diameter, 4 radius, 5 angular
// by three points, 6 ordinate), as in the CAD application's files: a group
// its type does not have is written only when it holds something other than
// zero, so that nothing the drawing holds is lost.
bool dimensionTypeHas(int type, int code) {
  switch (code) {
    case 13: case 14: return type <= 2 || type >= 5;
    case 15: return type >= 2 && type <= 5;
    case 16: return type == 2;
    case 40: return type == 3 || type == 4;
    case 50: return type == 0;
    case 52: return type <= 1;
    default: return true;
  }
}

bool zeroValue(const Item* it) {
  switch (ctypeOf(it->code)) {
    case ctPoint3: return it->value.point[0] == 0 && it->value.point[1] == 0 && it->value.point[2] == 0;
    case ctReal: case ctAngle: return it->value.real == 0;
    default: return false;
  }
}

bool leftOutOfDimension(const Item* list, const Item* it) {
  if (it->code < 13 || it->code > 52) return false;
  const Item* flags = nullptr;
  for (const Item* f = list; f && !flags; f = f->next)
    if (f->code == 70) flags = f;
  const int type = flags ? (flags->value.i16 & 0x1F) : 0;
  return type <= 6 && !dimensionTypeHas(type, it->code) && zeroValue(it);
}

bool followedBy(const Item* it, int code) {
  for (it = it->next; it; it = it->next)
    if (it->code == code) return true;
  return false;
}

// DXF mode: the whole list through the DXF item writer, points with three
// coordinates from release 10 on and always for 3DLINE and 3DFACE. Texts
// as the CAD application writes them: a DIMENSION without a dimension style
// of its own has an empty style name (3), which names no DIMSTYLE entry and
// is left out; a DIMENSION's stored text of one space is written as an empty
// text. A handle (5) of no digits, read from a damaged drawing, is left out:
// DXF readers refuse it. A VIEWPORT's status (68) comes before its id (69),
// as in release 12 DXF files.
void writeEntityDxf(OutputState& out, const Item* list) {
  out.pointDimension = out.versionCode > 9 ? 3 : 2;
  if (list && list->code == 0 && (list->text == "3DLINE" || list->text == "3DFACE"))
    out.pointDimension = 3;
  bool dimension = list && list->code == 0 && list->text == "DIMENSION";
  bool viewport = list && list->code == 0 && list->text == "VIEWPORT";
  const Item* heldId = nullptr;
  for (const Item* it = list; it; it = it->next) {
    if (viewport && it->code == 69 && !heldId && followedBy(it, 68)) {
      heldId = it;
      continue;
    }
    if (heldId && it->code == 68) {
      writeItem(it, out.dxfFile, out.pointDimension, out.options.dxfDigits);
      writeItem(heldId, out.dxfFile, out.pointDimension, out.options.dxfDigits);
      continue;
    }
    if (it->code == 5 && it->text.empty()) continue;
    if (dimension && it->code == 3 && it->text.empty()) continue;
    if (dimension && leftOutOfDimension(list, it)) continue;
    if (dimension && it->code == 1 && it->text == " ") {
      writeGroupCode(out.dxfFile, 1);
      std::fputs("\r\n", out.dxfFile);
      continue;
    }
    writeItem(it, out.dxfFile, out.pointDimension, out.options.dxfDigits);
  }
}

void takeXdataItem(OutputState& out, KitEntity& e, const Item* item) {
  KitXdataItem& xd = e.xd;
  xd = KitXdataItem{};
  int code = item->code;
  switch (code) {
    case 1000:
      xd.text = item->text;
      break;
    case 1002:
      xd.text = item->text;
      xd.brace = item->text == "}" ? 1 : 0;
      break;
    case 1001:
      xd.index = static_cast<int16_t>(lookupAppId(item->text));
      break;
    case 1003:
      xd.index = static_cast<int16_t>(lookupLayer(out, item->text));
      break;
    case 1004:
      xd.chunk.assign(item->chunk.begin(),
                      item->chunk.begin() + (item->chunk.size() & 0xFF));
      break;
    case 1005:
      xd.handleLen = handleFromText(item->text, xd.handle);
      break;
    case 1010:
    case 1011:
    case 1012:
    case 1013:
      copy3(xd.point, item);
      break;
    case 1040:
    case 1041:
    case 1042:
      xd.real = item->value.real;
      break;
    case 1070:
      xd.i16 = item->value.i16;
      break;
    case 1071:
      xd.i32 = item->value.i32;
      break;
    default:
      break;
  }
}

bool hasElevRow(int type) {
  switch (type) {
    case etEndblk:
    case etSeqend:
    case et3dFace:
    case etViewport:
      return false;
    default:
      return true;
  }
}

// A vertex stores a width of its own when it is not (next to) zero, and also
// when it differs from the polyline's default width: a vertex without one
// reads back with the default.
bool ownWidth(double width, double polylineDefault) {
  return std::abs(width) > 1e-6 || std::abs(width - polylineDefault) > 1e-6;
}

void writeSpecial(OutputState& out, KitEntity& e, const EntityField& f, const Item* it) {
  switch (f.special) {
    case FieldSpecial::shapeName: resolveShape(out, e, it->text); break;
    case FieldSpecial::styleName: e.style = static_cast<int16_t>(lookupStyle(it->text, false)); break;
    case FieldSpecial::blockName: e.block = static_cast<int16_t>(lookupBlock(out, it->text)); break;
    case FieldSpecial::dimstyleName: e.dimstyle = static_cast<int16_t>(lookupDimStyle(it->text)); break;
    case FieldSpecial::elevation: e.pt10[2] = it->value.point[2]; break;
    case FieldSpecial::startWidth:
      if (ownWidth(it->value.real, out.polylineStartWidth)) {
        e.r40 = it->value.real;
        e.hasStartWidth = true;
      }
      break;
    case FieldSpecial::endWidth:
      if (ownWidth(it->value.real, out.polylineEndWidth)) {
        e.r41 = it->value.real;
        e.hasEndWidth = true;
      }
      break;
    case FieldSpecial::clonePoint:
      copy3(e.pt12, it);
      e.hasClone = true;
      break;
    case FieldSpecial::viewportId: {
      int id = it->value.i16;
      if (id != 1) id = ++out.viewportCounter;
      e.i69 = static_cast<int16_t>(id);
      break;
    }
    case FieldSpecial::viewportStatus: e.i68 = it->value.i16; break;
    case FieldSpecial::selfName: case FieldSpecial::followsFlag: case FieldSpecial::none: break;
  }
}

// The type-specific items of the list into the fields the type has for them.
void typePass(OutputState& out, KitEntity& e, const Item* list) {
  const int t = e.type;
  for (const Item* it = list; it; it = it->next) {
    const EntityField* f = writtenField(t, it->code);
    if (!f) continue;
    switch (f->kind) {
      case FieldKind::point: copy3(e.*f->point, it); break;
      case FieldKind::pointXY: case FieldKind::flatXY: copy2(e.*f->point, it); break;
      case FieldKind::real: e.*f->real = it->value.real; break;
      case FieldKind::angle: e.*f->real = snapFullTurn(it->value.real); break;
      case FieldKind::i16: e.*f->i16 = it->value.i16; break;
      case FieldKind::i16Low: e.*f->i16 = static_cast<int16_t>(it->value.i16 & 0xFF); break;
      case FieldKind::text: e.*f->text = it->text; break;
      case FieldKind::special: writeSpecial(out, e, *f, it); break;
    }
  }
  if (hasElevRow(t)) e.elevation = e.pt10[2];
}

bool typeHasRow(int type) { return entityFields(type).known; }

}  // namespace

void resetRememberedValues(OutputState& out) {
  out.rememberedLayer = 0;
  out.rememberedColor = 0;
  out.rememberedLinetype = static_cast<int16_t>(out.versionCode > 10 ? 32767 : 256);
}

void clearLookupCaches(OutputState& out) {
  out.cachedLayerName.clear();
  out.cachedLayer = -1;
  out.cachedLinetypeName.clear();
  out.cachedLinetype = -1;
  out.cachedBlockName.clear();
  out.cachedBlock = -1;
}

int lookupLinetype(OutputState& out, const std::string& name) {
  if (name == "BYLAYER") return 256 + byLayerOrBlockOffset(out);
  if (name == "BYBLOCK") return 255 + byLayerOrBlockOffset(out);
  if (out.cachedLinetype >= 0 && name == out.cachedLinetypeName)
    return out.cachedLinetype;
  const auto& t = drawingState.kit.tables[kitLinetypeTable];
  for (size_t i = 0; i < t.size(); ++i) {
    if (live(t[i]) && t[i].name == name) {
      out.cachedLinetypeName = name;
      out.cachedLinetype = static_cast<int>(i);
      return static_cast<int>(i);
    }
  }
  return 0;
}

int lookupLayer(OutputState& out, const std::string& name) {
  if (out.cachedLayer >= 0 && name == out.cachedLayerName)
    return out.cachedLayer;
  const auto& t = drawingState.kit.tables[kitLayerTable];
  for (size_t i = 0; i < t.size(); ++i) {
    if (live(t[i]) && t[i].name == name) {
      out.cachedLayerName = name;
      out.cachedLayer = static_cast<int>(i);
      return static_cast<int>(i);
    }
  }
  return 0;
}

int lookupStyle(const std::string& name, bool byFontFile) {
  const auto& t = drawingState.kit.tables[kitStyleTable];
  for (size_t i = 0; i < t.size(); ++i)
    if (live(t[i]) && (byFontFile ? t[i].fontFile : t[i].name) == name) return static_cast<int>(i);
  return 0;
}

static int searchTable(int kind, const std::string& name, int notFound) {
  const auto& t = drawingState.kit.tables[kind];
  for (size_t i = 0; i < t.size(); ++i)
    if (live(t[i]) && t[i].name == name) return static_cast<int>(i);
  return notFound;
}

int lookupDimStyle(const std::string& name) { return searchTable(kitDimstyleTable, name, -1); }
int lookupAppId(const std::string& name) { return searchTable(kitAppidTable, name, 0); }
int lookupUcs(const std::string& name) { return searchTable(kitUcsTable, name, -1); }

int lookupBlock(OutputState& out, const std::string& name) {
  if (out.cachedBlock >= 0 && name == out.cachedBlockName)
    return out.cachedBlock;
  int found = -1;
  const auto& t = drawingState.kit.tables[kitBlockTable];
  if (!t.empty()) {
    // Anonymous blocks are known by their name with the entry index appended
    // ("*U" at 5 is "*U5"), as the drawing's tables are loaded.
    for (size_t i = 0; i < t.size() && found < 0; ++i) {
      if (!live(t[i])) continue;
      const std::string& n = t[i].name;
      if (n == name || (!n.empty() && n[0] == '*' && n + std::to_string(i) == name))
        found = static_cast<int>(i);
    }
  } else {
    // The member's block records in record-list order, after the list head
    // (the drawing's own record).
    int k = 0;
    for (LibRecordItem* item : libSession.records.items()) {
      if (item == libSession.records.first || item->type != blockRecordType) continue;
      if (item->name == name) {
        const auto& slots = out.blockSlots;
        found = static_cast<size_t>(k) < slots.size() ? slots[k] : k;
        break;
      }
      ++k;
    }
  }
  if (found >= 0) {
    out.cachedBlockName = name;
    out.cachedBlock = found;
  }
  return found;
}

void registerAppId(const std::string& name) {
  if (name == "ACAD") return;
  auto& t = drawingState.kit.tables[kitAppidTable];
  for (const auto& e : t)
    if (e.name == name) return;
  KitTableEntry entry;
  entry.kind = kitAppidTable;
  entry.link = -1;
  entry.flags = 64;
  entry.name = name;
  t.push_back(std::move(entry));
  ++drawingState.kit.header.tables[kitAppidTable].count;
}

int handleFromText(const std::string& text, uint8_t bytes[8]) {
  std::memset(bytes, 0, 8);
  size_t n = text.size() > 16 ? 16 : text.size();
  for (size_t k = 0; k < n; ++k) {
    char c = text[text.size() - 1 - k];
    int digit = c > '9' ? c - 55 : c - '0';
    uint8_t& b = bytes[7 - k / 2];
    if (k % 2 == 0)
      b = static_cast<uint8_t>((b & 0xF0) | (digit & 0x0F));
    else
      b = static_cast<uint8_t>((b & 0x0F) | ((digit & 0x0F) << 4));
  }
  return static_cast<int>((n + 1) / 2);
}

// The repair is for angles that went through a 4-byte real (a full turn as a
// single is 6.2831854820..., past 2 pi); an angle that a single cannot hold
// arrived as a double and is written exactly as it came.
double snapFullTurn(double angle) {
  bool single = static_cast<double>(static_cast<float>(angle)) == angle;
  if (single && angle > 6.28318 && angle < 6.28319) return 6.283185307179586;
  return angle;
}

namespace {

Status writeOneEntity(OutputState& out, const Item* list);

// Release 10 has no polyface meshes: a release-10 reader refuses a POLYLINE
// of flag 64 and face VERTEX records (flag 128 without 64). Written as
// release 10, a polyface mesh keeps its geometry as one 3DFACE per face
// record instead: the corners are the mesh vertices that the face's indices
// (71 to 74) name, a face of three indices repeats its third corner, and a
// negative index makes the edge that begins at that corner invisible (3DFACE
// flag bits 1, 2, 4, 8; the closing edge of a three-cornered face is the
// fourth, from the repeated corner back to the first, so both 4 and 8). Each
// 3DFACE takes the face record's handle and its layer, colour and linetype,
// or the polyline's where the record has none. The POLYLINE, its mesh
// vertices and the SEQEND are not written. The faces go out at the SEQEND
// (or at whatever ends the run of VERTEX records), so a face may name a
// vertex that comes after it. What is held back meanwhile is the output
// state's PolyfaceRun.

bool isPolyfaceMesh(const Item* list) {
  if (!list || list->code != 0 || list->text != "POLYLINE") return false;
  for (const Item* it = list->next; it; it = it->next)
    if (it->code == 70) return (it->value.i16 & 64) != 0;
  return false;
}

Item* copyOf(const Item* it) {
  Item* c = copyItem(it);
  c->next = nullptr;
  return c;
}

void writePolyfaceFaces(OutputState& out) {
  PolyfaceRun& polyface = out.polyface;
  static const int commonGroups[] = {8, 6, 62, 67, 39};
  const int count = static_cast<int>(polyface.vertices.size());
  for (const ItemList& face : polyface.faces) {
    int index[4] = {0, 0, 0, 0};
    const Item* handle = nullptr;
    const Item* own[std::size(commonGroups)] = {};
    for (const Item* it = face.head(); it; it = it->next) {
      if (it->code >= 71 && it->code <= 74) index[it->code - 71] = it->value.i16;
      if (it->code == 5) handle = it;
      for (size_t k = 0; k < std::size(commonGroups); ++k)
        if (it->code == commonGroups[k]) own[k] = it;
    }
    // The corners in order, up to the first index of 0.
    int corners = 0;
    while (corners < 4 && index[corners] != 0) ++corners;
    bool named = corners > 0;
    for (int k = 0; k < corners; ++k) named = named && std::abs(index[k]) <= count;
    if (!named) continue;  // a face that names no vertex of the mesh has no place
    ItemBuilder b("3DFACE");
    if (handle) b.add(5)->text = handle->text;
    for (size_t k = 0; k < std::size(commonGroups); ++k) {
      const Item* from = own[k];
      for (const Item* it = polyface.common.head(); it && !from; it = it->next)
        if (it->code == commonGroups[k]) from = it;
      if (!from) continue;
      Item* c = copyOf(from);
      if (!b.head) b.head = b.tail = c;
      else b.tail = b.tail->next = c;
    }
    int flags = 0;
    for (int k = 0; k < 4; ++k) {
      const int corner = index[k < corners ? k : corners - 1];
      b.point(10 + k, polyface.vertices[std::abs(corner) - 1].data());
      if (k < corners && index[k] < 0) flags |= (corners == 3 && k == 2) ? (4 | 8) : (1 << k);
    }
    if (corners == 2 && index[1] < 0) flags |= 2 | 4 | 8;
    if (flags) b.i16(70, flags);
    ItemList list = b.take();
    // A 3DFACE always has a layout: writing it cannot fail.
    writeOneEntity(out, list.head()).ignore();
  }
  polyface = PolyfaceRun{};
}

// Takes the entities of a polyface mesh in release-10 output; false for an
// entity to be written as it is.
bool takePolyfaceEntity(OutputState& out, const Item* list) {
  PolyfaceRun& polyface = out.polyface;
  if (out.versionCode > 10 || !list || list->code != 0) return false;
  if (polyface.open) {
    if (list->text == "VERTEX") {
      int flags = 0;
      const Item* at = nullptr;
      for (const Item* it = list->next; it; it = it->next) {
        if (it->code == 70) flags = it->value.i16;
        if (it->code == 10) at = it;
      }
      if ((flags & 128) && !(flags & 64)) {
        ItemBuilder copy;
        for (const Item* it = list; it; it = it->next) {
          Item* c = copyOf(it);
          if (!copy.head) copy.head = copy.tail = c;
          else copy.tail = copy.tail->next = c;
        }
        polyface.faces.push_back(copy.take());
      } else {
        std::array<double, 3> p{0, 0, 0};
        if (at) p = {at->value.point[0], at->value.point[1], at->value.point[2]};
        polyface.vertices.push_back(p);
      }
      return true;
    }
    writePolyfaceFaces(out);
    if (list->text == "SEQEND") return true;
  }
  if (!isPolyfaceMesh(list)) return false;
  polyface.open = true;
  ItemBuilder common;
  for (const Item* it = list->next; it; it = it->next) {
    if (it->code != 8 && it->code != 6 && it->code != 62 && it->code != 67 && it->code != 39) continue;
    Item* c = copyOf(it);
    if (!common.head) common.head = common.tail = c;
    else common.tail = common.tail->next = c;
  }
  polyface.common = common.take();
  return true;
}

}  // namespace

void endEntityRun(OutputState& out) {
  if (out.polyface.open) writePolyfaceFaces(out);
  out.polyface = PolyfaceRun{};
}

Status writeEntity(OutputState& out, const ItemList& entity) { return writeEntity(out, entity.head()); }

Status writeEntity(OutputState& out, const Item* list) {
  if (out.options.dxfDigits != 0) {
    writeEntityDxf(out, list);
    return Status::ok();
  }
  if (takePolyfaceEntity(out, list)) return Status::ok();
  return writeOneEntity(out, list);
}

namespace {

// The common items and the extended data of an entity into `e`, the common
// part written through the kit before the extended data; a failure for a
// type name without a number.
Status takeCommonItems(OutputState& out, KitEntity& e, const Item* list) {
  bool xdataBegun = false;
  for (const Item* it = list; it; it = it->next) {
    int g = it->code;
    switch (g) {
      case 0: {
        int type = entityTypeNumber(it->text);
        if (type <= 0 || type >= etUnknown)
          return Status::failure(kExitMemory, "\nUnrecognized entity: " + it->text + ".  Use -f.\n");
        e.type = type;
        if (type == etVertex || type == etSeqend) {
          e.layer = out.rememberedLayer;
          e.color = out.rememberedColor;
          e.linetype = out.rememberedLinetype;
        }
        break;
      }
      case 5:
        e.handleLen = handleFromText(it->text, e.handle);
        break;
      case 6:
        e.linetype = static_cast<int16_t>(lookupLinetype(out, it->text));
        break;
      case 8:
        e.layer = static_cast<int16_t>(lookupLayer(out, it->text));
        break;
      case 38:
        e.elevation = it->value.real;
        break;
      case 39:
        e.thickness = it->value.real;
        break;
      case 67:
        e.paperSpace = it->value.i16 != 0;
        break;
      case 62: {
        int c = it->value.i16;
        e.color = static_cast<int16_t>(c == 256 ? 0 : c == 0 ? -1 : c);
        break;
      }
      case 210:
        copy3(e.extrusion, it);
        e.hasExtrusion = true;
        break;
      case -3:
        e.hasXdata = true;
        kitPutEntityCommon(out.dwg);
        kitBeginXdata(out.dwg);
        xdataBegun = true;
        break;
      default:
        break;
    }
    if (g >= 1000 && g <= 1099) {
      takeXdataItem(out, e, it);
      e.xd.group = static_cast<int16_t>(g);
      kitPutXdataItem(out.dwg);
    }
  }
  if (!xdataBegun) kitPutEntityCommon(out.dwg);
  return Status::ok();
}

Status writeOneEntity(OutputState& out, const Item* list) {
  if (!out.entitiesBegun) {
    kitBeginEntities(out.dwg);
    out.entitiesBegun = 1;
    out.viewportCounter = 1;
    resetRememberedValues(out);
  }
  KitEntity& e = drawingState.kit.entity;
  clearCommon(e);
  e.linetype = static_cast<int16_t>(out.versionCode > 10 ? 32767 : 256);

  QOR_TRY(takeCommonItems(out, e, list));
  if (e.type == etPolyline || e.type == etBlock) {
    out.rememberedLayer = e.layer;
    out.rememberedColor = e.color;
    out.rememberedLinetype = e.linetype;
  }
  if (!typeHasRow(e.type)) return Status::failure(kExitMemory, "Unrecognized entity " + std::to_string(e.type));
  clearBody(e);
  switch (e.type) {
    case etShape:
      e.r40 = 1.0;
      e.r41 = 1.0;
      break;
    case etText:
    case etAttdef:
    case etAttrib:
      e.r41 = 1.0;
      break;
    case etInsert:
      e.r41 = e.r42 = e.r43 = 1.0;
      e.i70 = 1;
      e.i71 = 1;
      break;
    default:
      break;
  }
  typePass(out, e, list);
  if (e.type == etPolyline) {
    out.polylineStartWidth = e.r40;
    out.polylineEndWidth = e.r41;
  }
  // An INSERT followed by attributes ends with a SEQEND too, whose list
  // leaves out what it shares with its INSERT: it takes the INSERT's values.
  if (e.type == etInsert && e.i66 != 0) {
    out.rememberedLayer = e.layer;
    out.rememberedColor = e.color;
    out.rememberedLinetype = e.linetype;
  }
  kitPutEntityBody(out.dwg);
  kitEndEntity(out.dwg);
  return Status::ok();
}

}  // namespace
