/*
 * Walks the entities of the drawing, or of one block definition, and turns each into an item list.
 * The calls must alternate: entityNext hands out a name for the next accepted entity, and
 * entityGet reads that entity before entityNext may go on. The shared ReadState enforces this
 * order and carries polyline widths over to the vertices. The kit is a forward reader, so extended
 * data comes first and the body second, for skipped entities too. The type-specific items follow
 * the rows of entityFields.
 */
#include "access/entity_read.h"

#include <cmath>
#include <cstdio>

#include "access/drawing_tables.h"
#include "access/entity_fields.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "library/lib_session.h"

namespace {

// Belongs to the one walk in progress; a second walk cannot run beside it, because a restart
// resets the counter and invalidates the earlier names.
struct ReadState {
  int32_t counter = 0;      // names handed out since the last restart
  bool handedOut = false;   // the last name handed out has not been read yet
  bool walkEnded = false;   // a block walk went past its ENDBLK
  int entityType = 0;
  bool paperspace = false;
  // Default widths of the last POLYLINE, for its VERTEXes.
  double polyStartWidth = 0, polyEndWidth = 0;
};

ReadState rs;

// Its state is neither 0, which entityNext wants, nor 1, which entityGet wants, so both refuse it.
constexpr EntityName kEndName{-1, -1};

Status outOfOrder() { return Status::error("\nERROR: Entnext called out of order."); }

// Leaves the block definition being walked; the walk hands out no more names.
void endBlockWalk() {
  kitEndBlock(drawingState.kit);
  drawingState.insideBlock = false;
  // Keeps later entityNext calls from reading on past the block; they report the end until a null
  // name restarts the walk.
  rs.walkEnded = true;
}

// Reads and discards the extended data and body of a rejected entity.
bool skipEntity() {
  KitSession& kit = drawingState.kit;
  if (kitReadXdataStart(kit)) {
    // The loop body is empty on purpose: the items are read just to bring the kit to the entity's
    // body.
    while (kitNextXdataItem(kit)) {
    }
  }
  return kitReadEntityBody(kit) != 0;
}

// Decides on what kitNextEntity has already filled in, before extended data and body are read, so
// a rejected entity must still go through skipEntity.
bool accepted(const KitEntity& e) {
  if (e.deleted) return false;
  const AccessOptions& o = drawingState.options;
  if (e.paperSpace && !o.keepPaperspace) return false;
  if (e.type == etViewport && o.removeXdata) return false;
  return true;
}

std::string blockName(int index) {
  const auto& b = drawingState.blocks;
  if (index < 0 || static_cast<size_t>(index) >= b.size()) return {};
  return b[index].name;
}

// The pointer leads into the style table and is good until the drawing is closed.
const KitTableEntry* styleEntry(int index) {
  const auto& t = drawingState.tables[kitStyleTable];
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return nullptr;
  return &t[index];
}

bool handlesOn() {
  return drawingState.kit.header.vars.handles != 0 && !drawingState.options.removeHandles;
}

// The status (68) of a VIEWPORT. While a library is written with its tables
// kept, the drawing's own status (the prototype drawing carries the viewport
// entity headers); otherwise the viewport's id, or 0 when its entity header
// is marked off.
int viewportStatus(const KitEntity& e) {
  if (libSession.mode == kModeAdding && !drawingState.options.removeTables) return e.i68;
  const auto& vx = drawingState.tables[kitVxTable];
  const KitTableEntry* hit = nullptr;
  for (const KitTableEntry& x : vx) {
    // The first header with the entity's file offset wins.
    if (!hit && x.vxEntity == e.fileOffset) hit = &x;
  }
  // Without a match by offset, the id serves as a position counted from 1: id 2 takes vx[1].
  if (!hit && e.i69 >= 1 && static_cast<size_t>(e.i69) <= vx.size()) hit = &vx[e.i69 - 1];
  // A viewport with no header at all counts as on and keeps its id.
  if (hit && !hit->vxOn) return 0;
  return e.i69;
}

bool readWhen(const KitEntity& e, const EntityField& f) {
  const int vc = drawingState.versionCode;
  // Bit 128 without bit 64: 128 is a face record, 192 is not.
  const bool face = (e.i70 & 128) && !(e.i70 & 64);
  switch (f.when) {
    case FieldWhen::always: return true;
    case FieldWhen::nonZero: return e.*f.real != 0;
    case FieldWhen::release10: return vc >= 10;
    case FieldWhen::release11: return vc >= 11;
    case FieldWhen::obliqueShape: return vc >= 11 && e.*f.real != 0;
    case FieldWhen::xrefBlock: return (e.i70 & 4) != 0;
    case FieldWhen::fullInsert:
      // One value away from its default is enough to emit the whole group of fields.
      return e.i66 != 0 || e.r41 != 1.0 || e.r42 != 1.0 || e.r43 != 1.0 || e.i70 != 1 || e.i71 != 1;
    case FieldWhen::bulgeOrFace: return (e.i70 & (2 | 128)) != 0;
    case FieldWhen::faceRecord: return face;
    case FieldWhen::faceRecordIndex: return face && e.*f.i16 != 0;
    case FieldWhen::never: return false;
  }
  return false;
}

// SHAPE 2: the font file of its style and the shape number, "FONT*12".
std::string shapeName(const KitEntity& e) {
  const KitTableEntry* st = styleEntry(e.style);
  // A missing style leaves the font part empty, so shape 12 becomes "*12".
  std::string name = st ? st->fontFile : std::string();
  name += '*';
  name += std::to_string(e.shapeNumber);
  return name;
}

void readSpecial(ItemBuilder& b, const KitEntity& e, const EntityField& f, const EntityName& self) {
  const int g = f.code;
  switch (f.special) {
    case FieldSpecial::shapeName: b.text(g, shapeName(e)); break;
    case FieldSpecial::styleName: b.text(g, styleName(e.style)); break;
    case FieldSpecial::blockName: b.text(g, blockName(e.block)); break;
    case FieldSpecial::dimstyleName: b.text(g, dimstyleName(e.dimstyle)); break;
    // The name was already marked as read by entityGet, so a caller can pass this group's value
    // straight to entityNext.
    case FieldSpecial::selfName: b.add(g)->value.name = self; break;
    case FieldSpecial::followsFlag: b.i16(g, 1); break;
    case FieldSpecial::elevation: b.point(g, 0.0, 0.0, e.pt10[2]); break;
    // A VERTEX without a width of its own has its POLYLINE's.
    case FieldSpecial::startWidth: b.real(g, e.hasStartWidth ? e.r40 : rs.polyStartWidth); break;
    case FieldSpecial::endWidth: b.real(g, e.hasEndWidth ? e.r41 : rs.polyEndWidth); break;
    case FieldSpecial::clonePoint:
      if (e.hasClone) b.point(g, e.pt12);
      else b.point(g, 0.0, 0.0, 0.0);
      break;
    case FieldSpecial::viewportId: b.i16(g, e.i69); break;
    case FieldSpecial::viewportStatus: b.i16(g, viewportStatus(e)); break;
    case FieldSpecial::none: break;
  }
}

void readField(ItemBuilder& b, const KitEntity& e, const EntityField& f, const EntityName& self) {
  switch (f.kind) {
    case FieldKind::point: case FieldKind::pointXY: b.point(f.code, e.*f.point); break;
    case FieldKind::flatXY: b.flatPoint(f.code, e.*f.point); break;
    case FieldKind::real: case FieldKind::angle: b.real(f.code, e.*f.real); break;
    case FieldKind::i16: case FieldKind::i16Low: b.i16(f.code, e.*f.i16); break;
    case FieldKind::text: b.text(f.code, e.*f.text); break;
    case FieldKind::special: readSpecial(b, e, f, self); break;
  }
}

// The type-specific items, as the type's fields say; false for a type
// without a layout.
bool typeBody(ItemBuilder& b, const KitEntity& e, const EntityName& self) {
  const EntityFields layout = entityFields(e.type);
  if (!layout.known) return false;
  // The default widths of a POLYLINE, for its VERTEXes.
  if (e.type == etPolyline) {
    // Kept until the next POLYLINE is read or the state is reset. A vertex read later takes these
    // when its own width flags are off.
    rs.polyStartWidth = e.r40;
    rs.polyEndWidth = e.r41;
  }
  for (const EntityField& f : layout.fields)
    if (readWhen(e, f)) readField(b, e, f, self);
  return true;
}

}  // namespace

std::string handleText(std::span<const uint8_t, 8> bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t byte : bytes) {
    // Leading zeros are dropped, first whole bytes and then the upper half of the first non-zero
    // byte. Bytes ending in 01 A0 after zeros give "1A0"; eight zero bytes give an empty text.
    if (s.empty()) {
      if (byte == 0) continue;
      if (byte >> 4) s += kHex[byte >> 4];
      s += kHex[byte & 15];
    } else {
      s += kHex[byte >> 4];
      s += kHex[byte & 15];
    }
  }
  return s;
}

// Magnitudes below 1e-200 become plain 0, negative zero included.
double xdataComponent(double v) { return std::fabs(v) < 1e-200 ? 0.0 : v; }

Result<ItemList> xdataItemFromKit(const KitXdataItem& x) {
  int g = x.group;
  ItemList owned(newItem(g));
  Item* it = owned.head();
  switch (g) {
    case 1000:
      it->text = x.text;
      break;
    case 1001:
      // The kit gives applications, and layers in group 1003, as table indexes; the list carries
      // their names, empty when out of range.
      it->text = appName(x.index);
      break;
    case 1002:
      it->text.assign(1, x.brace ? '}' : '{');
      break;
    case 1003:
      it->text = layerName(x.index);
      break;
    case 1004:
      it->chunk = x.chunk;
      break;
    case 1005:
      it->text = handleText(std::span<const uint8_t, 8>(x.handle, 8));
      break;
    case 1010:
    case 1011:
    case 1012:
    case 1013:
      for (int k = 0; k < 3; ++k) it->value.point[k] = xdataComponent(x.point[k]);
      break;
    case 1040:
    case 1041:
    case 1042:
      it->value.real = x.real;
      break;
    case 1070:
      it->value.i16 = x.i16;
      break;
    case 1071:
      it->value.i32 = x.i32;
      break;
    default:
      // An unknown group fails the whole entity instead of being left out.
      return Status::failure(kExitMemory, "Unrecognized xd code " + std::to_string(g));
  }
  return owned;
}

Result<ItemList> entityListFromKit(const KitEntity& e, const EntityName& self) {
  // A type number out of range and a gap in the type table both end as an empty name, which is
  // reported as unrecognized below.
  const char* typeName = e.type >= 0 && e.type < entityTypeCount ? entityTypeTable[e.type] : "";
  if (!typeName) typeName = "";
  ItemBuilder b;
  b.text(0, typeName);
  b.text(8, layerName(e.layer));
  int kv = drawingState.kit.header.kitVersion;
  // The numbers that stand for BYBLOCK and BYLAYER depend on the kit version. BYLAYER is expressed
  // by leaving group 6 out.
  if (e.linetype == kitLinetypeByBlock(kv)) {
    b.text(6, "BYBLOCK");
  } else if (e.linetype != kitLinetypeByLayer(kv)) {
    b.text(6, ltypeName(e.linetype));
  }
  // Colour 0 in the kit record means no group 62, and -1 is listed as 0. Vertices get no colour
  // item.
  if (e.type != etVertex && e.color != 0) b.i16(62, e.color == -1 ? 0 : e.color);
  if (handlesOn() && e.handleLen > 0) {
    b.text(5, handleText(std::span<const uint8_t, 8>(e.handle, 8)));
  }
  if (e.thickness != 0.0) b.real(39, e.thickness);
  if (e.paperSpace) b.i16(67, 1);
  // The builder already has its first item here, so the list can take over the chain while
  // typeBody goes on adding to its end.
  ItemList list(b.head);
  if (!*typeName || !typeBody(b, e, self)) {
    return Status::failure(kExitMemory, "Unrecognized entity " + std::to_string(e.type));
  }
  // The default direction (0, 0, 1) is left out; the comparison is exact, so a slightly tilted one
  // is listed.
  if (e.hasExtrusion &&
      !(e.extrusion[0] == 0.0 && e.extrusion[1] == 0.0 && e.extrusion[2] == 1.0)) {
    b.point(210, e.extrusion);
  }
  return list;
}

// entityNext tells a normal end from an unreadable one by this text, so it must be empty when a
// walk starts.
void beginEntityWalk() { drawingState.kit.diag.error.clear(); }

// A null name restarts the walk; otherwise the name must be the latest one and already read. After
// three names the counter is 3, so just the name with seq 2 is taken, and only once entityGet has
// set its state to 0.
Result<EntityStep> entityNext(const EntityName* name, EntityName* out) {
  KitSession& kit = drawingState.kit;
  if (!name) {
    rs.counter = 0;
    rs.handedOut = false;
    rs.walkEnded = false;
    beginEntityWalk();
    // Inside a block the walk goes on from where the kit stands, which is how blockDefinition gets
    // the first entity after its seek.
    if (!drawingState.insideBlock) kitRewindEntities(kit);
  } else {
    if (name->state != 0 || name->seq != rs.counter - 1 || rs.handedOut) return outOfOrder();
  }
  if (!rs.walkEnded) {
    while (kitNextEntity(kit)) {
      if (accepted(kit.entity)) {
        *out = EntityName{rs.counter++, 1};
        rs.handedOut = true;
        return EntityStep::entity;
      }
      // An entity that cannot be skipped ends the walk, since the next one could not be found; the
      // kit's error text then decides between end and unreadable.
      if (!skipEntity()) break;
    }
  }
  // Reached when the entities of a block run out or cannot be read before an ENDBLK was returned.
  if (drawingState.insideBlock) endBlockWalk();
  *out = kEndName;
  return kit.diag.error.empty() ? EntityStep::end : EntityStep::unreadable;
}

Result<ItemList> entityGet(EntityName* name, const Item* apps) {
  KitSession& kit = drawingState.kit;
  // Each name can be read once: a second call finds state 0 and fails.
  if (!name || name->state != 1 || !rs.handedOut || name->seq != rs.counter - 1) {
    return Status::error("\nInvalid read sequence.");
  }
  // Changes the caller's own name, which must be the one passed to entityNext afterwards.
  name->state = 0;
  rs.handedOut = false;
  EntityName self = *name;
  ItemList xdata;
  if (kitReadXdataStart(kit)) {
    // With "*" in the list everything is kept from the first item on; otherwise nothing is kept
    // until a wanted application appears.
    bool all = apps && findTextItem(const_cast<Item*>(apps), "*");
    bool keep = all;
    while (kitNextXdataItem(kit)) {
      // Items are converted even when no application is wanted, so an unknown group is a failure
      // in that case as well.
      Result<ItemList> read = xdataItemFromKit(kit.entity.xd);
      if (read.failed()) return read.status();
      ItemList item = read.take();
      if (!apps) continue;
      if (item.head()->code == 1001) {
        // The decision holds until the next 1001. With only A wanted, the items 1001 A, 1000 x,
        // 1001 B, 1000 y leave the first two.
        keep = all || findTextItem(const_cast<Item*>(apps), item.head()->text);
      }
      if (keep) xdata.append(item.release());
    }
  }
  // An unreadable body gives an empty list, not a failure, so callers must test for both.
  if (!kitReadEntityBody(kit)) return ItemList();
  const KitEntity& e = kit.entity;
  rs.entityType = e.type;
  rs.paperspace = e.paperSpace;
  Result<ItemList> built = entityListFromKit(e, self);
  if (built.failed()) return built.status();
  ItemList list = built.take();
  if (!xdata.empty()) {
    // Extended data goes last, behind a -3 item, and the marker appears only when something was
    // kept.
    Item* marker = newItem(-3);
    marker->next = xdata.release();
    lastItem(list.head())->next = marker;
  }
  // The walk of a block definition ends with its ENDBLK.
  if (e.type == etEndblk && drawingState.insideBlock) endBlockWalk();
  return list;
}

// Both values describe the last entity whose body entityGet has read, not the one just handed out
// by entityNext.
int currentEntityType() { return rs.entityType; }
bool currentEntityPaperspace() { return rs.paperspace; }

// After this, only a null name gets a walk going again.
void resetEntityReading() { rs = ReadState{}; }
