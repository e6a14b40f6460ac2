// The writer's entities: the common part (flag byte, layer, option word,
// extra flags, extended data, colour, linetype, thickness, elevation, handle),
// the type-specific part with its optional fields, and the CRC of "AC1009".
#include <cmath>
#include <cstring>

#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/dwg_write_state.h"

namespace {

// Bits of the flag byte that follows the type byte.
constexpr uint8_t fColor = 0x01;
constexpr uint8_t fLinetype = 0x02;
constexpr uint8_t fElevation = 0x04;  // LINE, POINT, 3DFACE, 3DLINE: points stored 2D
constexpr uint8_t fThickness = 0x08;
constexpr uint8_t fUnknown10 = 0x10;
constexpr uint8_t fHandle = 0x20;
constexpr uint8_t fExtra = 0x40;
constexpr uint8_t fFollows = 0x80;  // INSERT attributes / POLYLINE vertices follow

// Bits of the extra flag byte ("AC1009").
constexpr uint8_t xXdata = 0x02;
constexpr uint8_t xViewport = 0x04;

// Types whose points carry their own Z (no elevation in the common part).
bool ownZ(int type) {
  return type == kitLine || type == kitPoint || type == kitFace3d || type == kitLine3d;
}

bool zero3(const double* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

struct Body {
  std::vector<uint8_t> bytes;
  uint16_t opts = 0;
  uint16_t stored = 0;  // stored option word (when kept), else 0

  // Decides an optional field: present when `differs` or stored as present.
  bool want(uint16_t bit, bool differs) {
    bool present = differs || (stored & bit);
    if (present) opts |= bit;
    return present;
  }
  void real(double v) { putReal(bytes, v); }
  void pt2(const double* p) {
    real(p[0]);
    real(p[1]);
  }
  void pt3(const double* p) {
    pt2(p);
    real(p[2]);
  }
  void text(const std::string& s) {
    size_t n = s.size() > 0x7FFF ? 0x7FFF : s.size();
    putU16(bytes, static_cast<unsigned>(n));
    bytes.insert(bytes.end(), s.begin(), s.begin() + n);
  }
  void u8(int v) { putU8(bytes, static_cast<unsigned>(v) & 0xFF); }
  void u16(int v) { putU16(bytes, static_cast<unsigned>(v) & 0xFFFF); }
};

// Option bits of the text-like entities.
void textTail(Body& b, const KitEntity& e, bool attribute) {
  // TEXT: 0x01 rotation, 0x02 width, 0x04 oblique, 0x08 style, 0x10
  // generation, 0x20 horizontal, 0x40 alignment point, 0x80 extrusion, 0x100
  // vertical. ATTDEF / ATTRIB: the same fields one bit higher.
  int s = attribute ? 1 : 0;
  auto bit = [s](int n) { return static_cast<uint16_t>(1u << (n + s)); };
  if (b.want(bit(0), e.a50 != 0)) b.real(e.a50);
  if (b.want(bit(1), e.r41 != 1.0)) b.real(e.r41);
  if (b.want(bit(2), e.a51 != 0)) b.real(e.a51);
  if (b.want(bit(3), e.style != 0)) b.u8(e.style);
  if (b.want(bit(4), e.i71 != 0)) b.u8(e.i71);
  if (b.want(bit(5), e.i72 != 0)) b.u8(e.i72);
  int vertical = attribute ? e.i74 : e.i73;
  if (b.want(bit(6), e.pt11[0] != 0 || e.pt11[1] != 0 || e.i72 != 0 || vertical != 0))
    b.pt2(e.pt11);
  if (b.want(bit(7), e.hasExtrusion)) b.pt3(e.extrusion);
  if (b.want(bit(8), vertical != 0)) b.u8(vertical);
}

void encodeBody(Body& b, const KitEntity& e, bool points2d, int version, uint32_t chainHead,
                const std::string& blockName) {
  switch (e.type) {
    case kitLine:
    case kitLine3d:
      if (points2d) {
        b.pt2(e.pt10);
        b.pt2(e.pt11);
      } else {
        b.pt3(e.pt10);
        b.pt3(e.pt11);
      }
      if (b.want(0x01, e.hasExtrusion)) b.pt3(e.extrusion);
      break;
    case kitPoint:
      if (points2d)
        b.pt2(e.pt10);
      else
        b.pt3(e.pt10);
      if (b.want(0x01, e.hasExtrusion)) b.pt3(e.extrusion);
      if (b.want(0x02, e.a50 != 0)) b.real(e.a50);
      break;
    case kitCircle:
      b.pt2(e.pt10);
      b.real(e.r40);
      if (b.want(0x01, e.hasExtrusion)) b.pt3(e.extrusion);
      break;
    case kitArc:
      b.pt2(e.pt10);
      b.real(e.r40);
      b.real(e.a50);
      b.real(e.a51);
      if (b.want(0x01, e.hasExtrusion)) b.pt3(e.extrusion);
      break;
    case kitShape:
      b.pt2(e.pt10);
      b.real(e.r40);
      b.u8(e.shapeNumber);
      if (b.want(0x01, e.a50 != 0)) b.real(e.a50);
      if (b.want(0x02, e.style != 0)) b.u8(e.style);
      if (b.want(0x04, e.r41 != 1.0)) b.real(e.r41);
      if (b.want(0x08, e.a51 != 0)) b.real(e.a51);
      if (b.want(0x10, e.hasExtrusion)) b.pt3(e.extrusion);
      break;
    case kitText:
      b.pt2(e.pt10);
      b.real(e.r40);
      b.text(e.text1);
      textTail(b, e, false);
      break;
    case kitAttdef:
      b.pt2(e.pt10);
      b.real(e.r40);
      b.text(e.text1);
      b.text(e.text3);
      b.text(e.text2);
      b.u8(e.i70);
      textTail(b, e, true);
      break;
    case kitAttrib:
      b.pt2(e.pt10);
      b.real(e.r40);
      b.text(e.text1);
      b.text(e.text2);
      b.u8(e.i70);
      textTail(b, e, true);
      break;
    case kitTrace:
    case kitSolid:
      b.pt2(e.pt10);
      b.pt2(e.pt11);
      b.pt2(e.pt12);
      b.pt2(e.pt13);
      if (b.want(0x01, e.hasExtrusion)) b.pt3(e.extrusion);
      break;
    case kitBlock: {
      b.pt2(e.pt10);
      if (b.want(0x02, !e.text1.empty())) b.text(e.text1);
      const std::string& name = e.text3.empty() ? blockName : e.text3;
      if (b.want(0x04, !name.empty())) b.text(name);
      break;
    }
    case kitEndblk:
      break;
    case kitInsert:
      b.u16(e.block);
      b.pt2(e.pt10);
      if (b.want(0x01, e.r41 != 1.0)) b.real(e.r41);
      if (b.want(0x02, e.r42 != 1.0)) b.real(e.r42);
      if (b.want(0x04, e.a50 != 0)) b.real(e.a50);
      if (b.want(0x08, e.r43 != 1.0)) b.real(e.r43);
      if (b.want(0x10, e.i70 != 1)) b.u16(e.i70);
      if (b.want(0x20, e.i71 != 1)) b.u16(e.i71);
      if (b.want(0x40, e.r44 != 0)) b.real(e.r44);
      if (b.want(0x80, e.r45 != 0)) b.real(e.r45);
      if (b.want(0x100, e.hasExtrusion)) b.pt3(e.extrusion);
      break;
    case kitSeqend:
      putU32(b.bytes, chainHead);
      break;
    case kitPolyline:
      if (b.want(0x01, e.i70 != 0)) b.u8(e.i70);
      if (b.want(0x02, e.r40 != 0)) b.real(e.r40);
      if (b.want(0x04, e.r41 != 0)) b.real(e.r41);
      if (b.want(0x08, e.hasExtrusion)) b.pt3(e.extrusion);
      if (b.want(0x10, e.i71 != 0)) b.u16(e.i71);
      if (b.want(0x20, e.i72 != 0)) b.u16(e.i72);
      if (b.want(0x40, e.i73 != 0)) b.u16(e.i73);
      if (b.want(0x80, e.i74 != 0)) b.u16(e.i74);
      if (b.want(0x100, e.i75 != 0)) b.u16(e.i75);
      break;
    case kitVertex:
      b.pt2(e.pt10);
      if (b.want(0x01, e.hasStartWidth || e.r40 != 0)) b.real(e.r40);
      if (b.want(0x02, e.hasEndWidth || e.r41 != 0)) b.real(e.r41);
      if (b.want(0x04, e.r42 != 0)) b.real(e.r42);
      if (b.want(0x08, e.i70 != 0)) b.u8(e.i70);
      if (b.want(0x10, e.a50 != 0)) b.real(e.a50);
      if (b.want(0x20, e.i71 != 0)) b.u16(e.i71);
      if (b.want(0x40, e.i72 != 0)) b.u16(e.i72);
      if (b.want(0x80, e.i73 != 0)) b.u16(e.i73);
      if (b.want(0x100, e.i74 != 0)) b.u16(e.i74);
      break;
    case kitFace3d:
      for (const double* p : {e.pt10, e.pt11, e.pt12, e.pt13}) {
        if (points2d)
          b.pt2(p);
        else
          b.pt3(p);
      }
      if (b.want(0x01, e.i70 != 0)) b.u16(e.i70);
      break;
    case kitDimension:
      b.u16(e.block);
      b.pt3(e.pt10);
      b.pt2(e.pt11);
      if (b.want(0x01, e.hasClone)) b.pt2(e.pt12);
      if (b.want(0x02, e.i70 != 0)) b.u8(e.i70);
      if (b.want(0x04, !e.text1.empty())) b.text(e.text1);
      if (b.want(0x08, !zero3(e.pt13))) b.pt3(e.pt13);
      if (b.want(0x10, !zero3(e.pt14))) b.pt3(e.pt14);
      if (b.want(0x20, !zero3(e.pt15))) b.pt3(e.pt15);
      if (b.want(0x40, e.pt16[0] != 0 || e.pt16[1] != 0)) b.pt2(e.pt16);
      if (b.want(0x80, e.r40 != 0)) b.real(e.r40);
      if (b.want(0x100, e.a50 != 0)) b.real(e.a50);
      if (b.want(0x200, e.a52 != 0)) b.real(e.a52);
      if (b.want(0x400, e.a53 != 0)) b.real(e.a53);
      if (b.want(0x800, e.a51 != 0)) b.real(e.a51);
      if (b.want(0x4000, e.hasExtrusion)) b.pt3(e.extrusion);
      if (version >= 4 && b.want(0x8000, e.dimstyle >= 0)) b.u16(e.dimstyle);
      break;
    case kitViewport:
      b.pt3(e.pt10);
      b.real(e.r40);
      b.real(e.r41);
      b.u16(e.i69);
      break;
    default:
      break;
  }
}

// Option bits the encoder knows per type (stored bits outside are dropped).
uint16_t knownOpts(int type) {
  switch (type) {
    case kitLine:
    case kitLine3d:
    case kitCircle:
    case kitArc:
    case kitTrace:
    case kitSolid:
    case kitFace3d:
      return 0x01;
    case kitPoint:
      return 0x03;
    case kitShape:
      return 0x1F;
    case kitText:
      return 0x1FF;
    case kitAttdef:
    case kitAttrib:
      return 0x3FE;
    case kitBlock:
      return 0x06;
    case kitInsert:
    case kitPolyline:
    case kitVertex:
      return 0x1FF;
    case kitDimension:
      return 0xCFFF;
    default:
      return 0;
  }
}

int16_t mapLinetype(int16_t lt, int from, int to) {
  if (from < 0 || (from >= 4) == (to >= 4)) return lt;
  if (lt == kitLinetypeByLayer(from)) return kitLinetypeByLayer(to);
  if (lt == kitLinetypeByBlock(from)) return kitLinetypeByBlock(to);
  return lt;
}

}  // namespace

bool kitWriterDropsEntity(const KitEntity& entity, int kitVersion) {
  return kitVersion < 4 && (entity.paperSpace || entity.type == kitViewport);
}

void kitEncodeXdataItem(const KitXdataItem& item, std::vector<uint8_t>& out) {
  int code = item.group - 1000;
  putU8(out, static_cast<unsigned>(code));
  switch (item.group) {
    case 1000: {
      size_t n = item.text.size() > 255 ? 255 : item.text.size();
      putU8(out, static_cast<unsigned>(n));
      out.insert(out.end(), item.text.begin(), item.text.begin() + n);
      break;
    }
    case 1001:
    case 1003:
      putU16(out, static_cast<uint16_t>(item.index));
      break;
    case 1002:
      putU8(out, item.brace);
      break;
    case 1004: {
      size_t n = item.chunk.size() > 255 ? 255 : item.chunk.size();
      putU8(out, static_cast<unsigned>(n));
      out.insert(out.end(), item.chunk.begin(), item.chunk.begin() + n);
      break;
    }
    case 1005:
      out.insert(out.end(), item.handle, item.handle + 8);
      break;
    case 1010:
    case 1011:
    case 1012:
    case 1013:
      for (double v : item.point) putReal(out, v);
      break;
    case 1040:
    case 1041:
    case 1042:
      putReal(out, item.real);
      break;
    case 1070:
      putU16(out, static_cast<uint16_t>(item.i16));
      break;
    case 1071:
      putU32(out, static_cast<uint32_t>(item.i32));
      break;
    default:
      out.pop_back();  // a group the format has no code for
      break;
  }
}

std::vector<uint8_t> kitEncodeEntity(const KitEntity& e, const std::vector<uint8_t>& xdata,
                                     int v, bool keep, uint32_t chainHead,
                                     const std::string& blockName) {
  const uint8_t storedFlags = keep ? e.flags : 0;
  const int16_t byLayer = kitLinetypeByLayer(v);
  const int16_t linetype = mapLinetype(e.linetype, kitWriter.sourceVersion, v);

  uint8_t flags = 0;
  if (e.color != 0) flags |= fColor;
  if (linetype != byLayer || (storedFlags & fLinetype)) flags |= fLinetype;
  bool points2d = false;
  if (ownZ(e.type)) {
    bool allZero = e.pt10[2] == 0 && e.pt11[2] == 0;
    if (e.type == kitFace3d) allZero = allZero && e.pt12[2] == 0 && e.pt13[2] == 0;
    points2d = allZero && (!keep || (storedFlags & fElevation));
    if (points2d) flags |= fElevation;
  } else if (e.elevation != 0 || (storedFlags & fElevation)) {
    flags |= fElevation;
  }
  if (e.thickness != 0 || (storedFlags & fThickness)) flags |= fThickness;
  if (e.handleLen > 0) flags |= fHandle;
  uint8_t extra = 0;
  if (v >= 4) {
    if (!xdata.empty()) extra |= xXdata;
    if (e.paperSpace || e.hasViewportWord) extra |= xViewport;
    if (keep) extra |= e.extraFlags & ~(xXdata | xViewport);
    if (extra) flags |= fExtra;
  }
  if (e.type == kitPolyline || (e.type == kitInsert && e.i66 != 0) ||
      (e.type != kitInsert && (storedFlags & fFollows)))
    flags |= fFollows;
  flags |= storedFlags & fUnknown10;

  Body body;
  body.stored = keep ? (e.opts & knownOpts(e.type)) : 0;
  encodeBody(body, e, points2d, v, chainHead, blockName);

  std::vector<uint8_t> out;
  out.reserve(64 + body.bytes.size() + xdata.size());
  putU8(out, static_cast<unsigned>(e.type) | (e.deleted ? 0x80u : 0u));
  putU8(out, flags);
  putU16(out, 0);  // size, below
  putU16(out, static_cast<uint16_t>(e.layer));
  putU16(out, body.opts);
  if (flags & fExtra) {
    putU8(out, extra);
    if (extra & xXdata) {
      putU16(out, static_cast<unsigned>(xdata.size()));
      out.insert(out.end(), xdata.begin(), xdata.end());
    }
  }
  if (flags & fColor) putU8(out, e.color < 0 ? 0u : static_cast<unsigned>(e.color));
  if (flags & fLinetype) putU16(out, static_cast<uint16_t>(linetype));
  if (flags & fThickness) putReal(out, e.thickness);
  if ((flags & fElevation) && !ownZ(e.type)) putReal(out, e.elevation);
  if (flags & fHandle) {
    int n = e.handleLen > 8 ? 8 : e.handleLen;
    putU8(out, static_cast<unsigned>(n));
    out.insert(out.end(), e.handle + 8 - n, e.handle + 8);
  }
  if (extra & xViewport) putU16(out, e.hasViewportWord ? e.viewportWord : 1);
  out.insert(out.end(), body.bytes.begin(), body.bytes.end());
  size_t size = out.size() + (kitEntityHasCrc(v) ? 2 : 0);
  setU16(out, 2, static_cast<unsigned>(size));
  if (kitEntityHasCrc(v)) putU16(out, kitCrc16(out, 0xC0C1));
  return out;
}

void kitPutEntityCommon() { kitWriter.xdata.clear(); }

void kitBeginXdata() { kitWriter.xdata.clear(); }

void kitPutXdataItem() { kitEncodeXdataItem(kitEntity.xd, kitWriter.xdata); }

void kitPutEntityBody() {}

void kitEndEntity() {
  KitWriterState& w = kitWriter;
  const KitEntity& e = kitEntity;
  const int v = w.version;
  if (kitWriterDropsEntity(e, v)) return;
  if (w.section == KitSection::none) w.section = KitSection::entities;
  bool inBlocks = w.section == KitSection::blocks;
  std::vector<uint8_t>& sec = inBlocks ? w.blocks : w.entities;
  uint32_t here = static_cast<uint32_t>(sec.size());
  uint32_t address = inBlocks ? (0x40000000u | here) : kitEntitiesStart(v) + here;
  bool keep = w.sourceVersion == v;
  std::string blockName;
  if (e.type == kitBlock && inBlocks && w.currentBlock >= 0 &&
      static_cast<size_t>(w.currentBlock) < w.blockNames.size())
    blockName = w.blockNames[w.currentBlock];
  std::vector<uint8_t> bytes =
      kitEncodeEntity(e, v >= 4 ? w.xdata : std::vector<uint8_t>(), v, keep, w.chainHead,
                           blockName);
  sec.insert(sec.end(), bytes.begin(), bytes.end());
  if (e.type == kitPolyline || e.type == kitInsert) w.chainHead = address;
  if (e.type == kitViewport && !inBlocks) w.viewportOffsets.emplace(e.i69, here);
  w.xdata.clear();
}
