#include "access/entity_read.h"

#include <cmath>
#include <cstdio>

#include "access/drawing_tables.h"
#include "access/sysvar_table.h"
#include "dwgkit/kit.h"
#include "library/lib_session.h"
#include "base/run_settings.h"

namespace {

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

constexpr EntityName kEndName{-1, -1};

Status outOfOrder() { return Status::error("\nERROR: Entnext called out of order."); }

// Leaves the block definition being walked; the walk hands out no more names.
void endBlockWalk() {
  kitEndBlock();
  drawingState.insideBlock = false;
  rs.walkEnded = true;
}

// Reads and discards the extended data and body of a rejected entity.
bool skipEntity() {
  if (kitReadXdataStart()) {
    while (kitNextXdataItem()) {
    }
  }
  return kitReadEntityBody() != 0;
}

bool accepted(const KitEntity& e) {
  if (e.deleted) return false;
  if (e.paperSpace && !runSettings.keepPaperspace) return false;
  if (e.type == kitViewport && runSettings.removeXdata) return false;
  return true;
}

std::string blockName(int index) {
  const auto& b = drawingState.blocks;
  if (index < 0 || static_cast<size_t>(index) >= b.size()) return {};
  return b[index].name;
}

const KitTableEntry* styleEntry(int index) {
  const auto& t = drawingState.tables[kitStyleTable];
  if (index < 0 || static_cast<size_t>(index) >= t.size()) return nullptr;
  return &t[index];
}

bool handlesOn() {
  return kitHeader.vars.handles != 0 && !runSettings.removeHandles;
}

// The status (68) of a VIEWPORT. While a library is written with its tables
// kept, the drawing's own status (the prototype drawing carries the viewport
// entity headers); otherwise the viewport's id, or 0 when its entity header
// is marked off.
int viewportStatus(const KitEntity& e) {
  if (libSession.mode == kModeAdding && !runSettings.removeTables) return e.i68;
  const auto& vx = drawingState.tables[kitVxTable];
  const KitTableEntry* hit = nullptr;
  for (const KitTableEntry& x : vx) {
    if (!hit && x.vxEntity == e.fileOffset) hit = &x;
  }
  if (!hit && e.i69 >= 1 && static_cast<size_t>(e.i69) <= vx.size()) hit = &vx[e.i69 - 1];
  if (hit && !hit->vxOn) return 0;
  return e.i69;
}

void textBody(ItemBuilder& b, const KitEntity& e, int type) {
  b.point(10, e.pt10);
  b.real(40, e.r40);
  b.text(1, e.text1);
  if (type == kitAttdef) {
    b.text(3, e.text3);
    b.text(2, e.text2);
    b.i16(70, e.i70);
  } else if (type == kitAttrib) {
    b.text(2, e.text2);
    b.i16(70, e.i70);
    b.i16(73, e.i73);
  }
  b.real(50, e.a50);
  b.real(41, e.r41);
  b.real(51, e.a51);
  b.text(7, styleName(e.style));
  b.i16(71, e.i71);
  b.i16(72, e.i72);
  if (type == kitText) {
    b.i16(73, e.i73);
  } else {
    b.i16(74, e.i74);
  }
  // The alignment point lies in the text's plane: its Z is the elevation, as
  // the kit gives it.
  b.point(11, e.pt11);
}

// The type-specific items; false for a type without a layout.
bool typeBody(ItemBuilder& b, const KitEntity& e, const EntityName& self) {
  int vc = drawingState.versionCode;
  switch (e.type) {
    case kitLine:
    case kitLine3d:
      b.point(10, e.pt10);
      b.point(11, e.pt11);
      return true;
    case kitPoint:
      b.point(10, e.pt10);
      // The X-axis angle a point is shown with (non-zero PDMODE); only a
      // point that has one carries it.
      if (e.a50 != 0) b.real(50, e.a50);
      return true;
    case kitCircle:
      b.point(10, e.pt10);
      b.real(40, e.r40);
      return true;
    case kitArc:
      b.point(10, e.pt10);
      b.real(40, e.r40);
      b.real(50, e.a50);
      b.real(51, e.a51);
      return true;
    case kitShape: {
      b.point(10, e.pt10);
      b.real(40, e.r40);
      const KitTableEntry* st = styleEntry(e.style);
      std::string name = st ? st->fontFile : std::string();
      name += '*';
      name += std::to_string(e.shapeNumber);
      b.text(2, name);
      b.real(50, e.a50);
      b.real(41, e.r41);
      // Release 11 on stores an oblique angle; only a shape that has one
      // carries it.
      if (vc >= 11 && e.a51 != 0) b.real(51, e.a51);
      return true;
    }
    case kitText:
    case kitAttdef:
    case kitAttrib:
      textBody(b, e, e.type);
      return true;
    case kitTrace:
    case kitSolid:
    case kitFace3d:
      b.point(10, e.pt10);
      b.point(11, e.pt11);
      b.point(12, e.pt12);
      b.point(13, e.pt13);
      if (e.type == kitFace3d) b.i16(70, e.i70);
      return true;
    case kitBlock: {
      b.i16(70, e.i70);
      b.point(10, e.pt10);
      if (e.i70 & 4) b.text(1, e.text1);
      b.add(-2)->value.name = self;
      return true;
    }
    case kitEndblk:
    case kitSeqend:
      return true;
    case kitInsert: {
      bool full = e.i66 != 0 || e.r41 != 1.0 || e.r42 != 1.0 || e.r43 != 1.0 || e.i70 != 1 ||
                  e.i71 != 1;
      if (full) b.i16(66, e.i66);
      b.text(2, blockName(e.block));
      b.point(10, e.pt10);
      if (full) {
        b.real(41, e.r41);
        b.real(42, e.r42);
        b.real(43, e.r43);
      }
      b.real(50, e.a50);
      if (full) {
        b.i16(70, e.i70);
        b.i16(71, e.i71);
        b.real(44, e.r44);
        b.real(45, e.r45);
      }
      return true;
    }
    case kitPolyline:
      rs.polyStartWidth = e.r40;
      rs.polyEndWidth = e.r41;
      b.i16(66, 1);
      b.point(10, 0.0, 0.0, e.pt10[2]);
      b.i16(70, e.i70);
      b.real(40, e.r40);
      b.real(41, e.r41);
      b.i16(71, e.i71);
      b.i16(72, e.i72);
      b.i16(73, e.i73);
      b.i16(74, e.i74);
      b.i16(75, e.i75);
      return true;
    case kitVertex:
      b.point(10, e.pt10);
      b.real(40, e.hasStartWidth ? e.r40 : rs.polyStartWidth);
      b.real(41, e.hasEndWidth ? e.r41 : rs.polyEndWidth);
      b.real(42, e.r42);
      b.i16(70, e.i70);
      if (e.i70 & (2 | 128)) b.real(50, e.a50);
      if ((e.i70 & 128) && !(e.i70 & 64)) {
        b.i16(71, e.i71);
        b.i16(72, e.i72);
        b.i16(73, e.i73);
        if (e.i74 != 0) b.i16(74, e.i74);
      }
      return true;
    case kitDimension: {
      b.text(2, blockName(e.block));
      if (vc >= 11) b.text(3, dimstyleName(e.dimstyle));
      b.point(10, e.pt10);
      b.flatPoint(11, e.pt11);
      if (e.hasClone) {
        b.point(12, e.pt12);
      } else {
        b.point(12, 0.0, 0.0, 0.0);
      }
      b.i16(70, e.i70);
      b.text(1, e.text1);
      b.point(13, e.pt13);
      b.point(14, e.pt14);
      b.point(15, e.pt15);
      b.point(16, e.pt16);
      b.real(40, e.r40);
      b.real(50, e.a50);
      if (vc >= 10) b.real(51, e.a51);
      if (vc >= 11) {
        b.real(52, e.a52);
        b.real(53, e.a53);
      }
      return true;
    }
    case kitViewport:
      b.point(10, e.pt10);
      b.real(40, e.r40);
      b.real(41, e.r41);
      b.i16(69, e.i69);
      b.i16(68, viewportStatus(e));
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string handleText(std::span<const uint8_t, 8> bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t byte : bytes) {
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
      return Status::failure(kExitMemory, "Unrecognized xd code " + std::to_string(g));
  }
  return owned;
}

Result<ItemList> entityListFromKit(const KitEntity& e, const EntityName& self) {
  const char* typeName = e.type >= 0 && e.type < entityTypeCount ? entityTypeTable[e.type] : "";
  if (!typeName) typeName = "";
  ItemBuilder b;
  b.text(0, typeName);
  b.text(8, layerName(e.layer));
  int kv = kitHeader.kitVersion;
  if (e.linetype == kitLinetypeByBlock(kv)) {
    b.text(6, "BYBLOCK");
  } else if (e.linetype != kitLinetypeByLayer(kv)) {
    b.text(6, ltypeName(e.linetype));
  }
  if (e.type != kitVertex && e.color != 0) b.i16(62, e.color == -1 ? 0 : e.color);
  if (handlesOn() && e.handleLen > 0) {
    b.text(5, handleText(std::span<const uint8_t, 8>(e.handle, 8)));
  }
  if (e.thickness != 0.0) b.real(39, e.thickness);
  if (e.paperSpace) b.i16(67, 1);
  ItemList list(b.head);
  if (!*typeName || !typeBody(b, e, self)) {
    return Status::failure(kExitMemory, "Unrecognized entity " + std::to_string(e.type));
  }
  if (e.hasExtrusion &&
      !(e.extrusion[0] == 0.0 && e.extrusion[1] == 0.0 && e.extrusion[2] == 1.0)) {
    b.point(210, e.extrusion);
  }
  return list;
}

void beginEntityWalk() { kitDiag.error.clear(); }

Result<EntityStep> entityNext(const EntityName* name, EntityName* out) {
  if (!name) {
    rs.counter = 0;
    rs.handedOut = false;
    rs.walkEnded = false;
    beginEntityWalk();
    if (!drawingState.insideBlock) kitRewindEntities();
  } else {
    if (name->state != 0 || name->seq != rs.counter - 1 || rs.handedOut) return outOfOrder();
  }
  if (!rs.walkEnded) {
    while (kitNextEntity()) {
      if (accepted(kitEntity)) {
        *out = EntityName{rs.counter++, 1};
        rs.handedOut = true;
        return EntityStep::entity;
      }
      if (!skipEntity()) break;
    }
  }
  if (drawingState.insideBlock) endBlockWalk();
  *out = kEndName;
  return kitDiag.error.empty() ? EntityStep::end : EntityStep::unreadable;
}

Result<ItemList> entityGet(EntityName* name, const Item* apps) {
  if (!name || name->state != 1 || !rs.handedOut || name->seq != rs.counter - 1) {
    return Status::error("\nInvalid read sequence.");
  }
  name->state = 0;
  rs.handedOut = false;
  EntityName self = *name;
  ItemList xdata;
  if (kitReadXdataStart()) {
    bool all = apps && findTextItem(const_cast<Item*>(apps), "*");
    bool keep = all;
    while (kitNextXdataItem()) {
      Result<ItemList> read = xdataItemFromKit(kitEntity.xd);
      if (read.failed()) return read.status();
      ItemList item = read.take();
      if (!apps) continue;
      if (item.head()->code == 1001) {
        keep = all || findTextItem(const_cast<Item*>(apps), item.head()->text);
      }
      if (keep) xdata.append(item.release());
    }
  }
  if (!kitReadEntityBody()) return ItemList();
  const KitEntity& e = kitEntity;
  rs.entityType = e.type;
  rs.paperspace = e.paperSpace;
  Result<ItemList> built = entityListFromKit(e, self);
  if (built.failed()) return built.status();
  ItemList list = built.take();
  if (!xdata.empty()) {
    Item* marker = newItem(-3);
    marker->next = xdata.release();
    lastItem(list.head())->next = marker;
  }
  // The walk of a block definition ends with its ENDBLK.
  if (e.type == kitEndblk && drawingState.insideBlock) endBlockWalk();
  return list;
}

int currentEntityType() { return rs.entityType; }
bool currentEntityPaperspace() { return rs.paperspace; }

void resetEntityReading() { rs = ReadState{}; }
