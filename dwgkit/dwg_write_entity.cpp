// The writer's entities: the common part (flag byte, layer, option word,
// extra flags, extended data, colour, linetype, thickness, elevation, handle),
// the type-specific part with its optional fields, and the CRC of "AC1009".
#include <algorithm>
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

// Whether an optional body field holds something a reader would not assume
// without it.
bool differs(KitEntity& e, const KitBodyStep& step) {
  const int t = e.type;
  switch (step.field) {
    case kfExtrusion:
      return e.hasExtrusion;
    case kfPt12:
      // Entity reading gives every DIMENSION a clone point, (0, 0) when it
      // has none: only a real one is stored.
      if (t == etDimension) return e.hasClone && (e.pt12[0] != 0 || e.pt12[1] != 0);
      break;
    case kfPt11:
      if (t == etText || t == etAttdef || t == etAttrib)
        return e.pt11[0] != 0 || e.pt11[1] != 0 || e.i72 != 0 ||
               (t == etText ? e.i73 : e.i74) != 0;
      break;
    case kfR40:
      if (t == etVertex) return e.hasStartWidth || e.r40 != 0;
      break;
    case kfR41:
      if (t == etVertex) return e.hasEndWidth || e.r41 != 0;
      if (t == etText || t == etAttdef || t == etAttrib || t == etShape || t == etInsert)
        return e.r41 != 1.0;
      break;
    case kfR42:
    case kfR43:
      if (t == etInsert) return *kitEntityReal(e, step.field) != 1.0;
      break;
    case kfI70:
    case kfI71:
      if (t == etInsert) return *kitEntityShort(e, step.field) != 1;
      break;
    case kfDimstyle:
      return e.dimstyle >= 0;
    default:
      break;
  }
  if (step.form == fmZ) return kitEntityPoint(e, step.field)[2] != 0;
  if (double* p = kitEntityPoint(e, step.field)) return p[0] != 0 || p[1] != 0 || p[2] != 0;
  if (double* r = kitEntityReal(e, step.field)) return *r != 0;
  if (int16_t* i = kitEntityShort(e, step.field)) return *i != 0;
  if (int32_t* l = kitEntityLong(e, step.field)) return *l != 0;
  if (std::string* text = kitEntityText(e, step.field)) return !text->empty();
  return false;
}

// Whether a field that the layout leaves out on request goes without: the
// location of a polyface face record, which has none.
bool leftOut(KitEntity& e, const KitBodyStep& step) {
  if (e.type != etVertex || step.field != kfPt10) return false;
  const double* p = e.pt10;
  return (e.i70 & 128) && !(e.i70 & 64) && p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// The type-specific part by the release's body layout, appended to `out`:
// returns the option word. storedOpts: the bits a copied entity had.
// flat: points stored as fmXYFlat go without their Z.
uint16_t encodeBody(std::vector<uint8_t>& out, KitEntity& e, bool flat, int v,
                    uint16_t storedOpts, uint32_t chainHead, const std::string& blockName) {
  // A BLOCK entity without a name of its own takes its block table entry's.
  auto textOf = [&](const KitBodyStep& step) -> const std::string& {
    const std::string& text = *kitEntityText(e, step.field);
    return (e.type == etBlock && step.field == kfText3 && text.empty()) ? blockName : text;
  };
  std::span<const KitBodyStep> steps;
  if (!kitBodyLayout(v, e.type, steps)) return 0;
  uint16_t opts = 0;
  for (const KitBodyStep& step : steps) {
    if (step.cond == kcOpt &&
        ((storedOpts & step.opt) || differs(e, step) || (step.form == fmText && !textOf(step).empty())))
      opts |= step.opt;
    if (step.cond == kcNotOpt && ((storedOpts & step.opt) || leftOut(e, step))) opts |= step.opt;
  }
  for (const KitBodyStep& step : steps) {
    if (step.cond == kcOpt && !(opts & step.opt)) continue;
    if (step.cond == kcNotOpt && (opts & step.opt)) continue;
    if (step.field == kfSeqend) {
      putU32(out, chainHead);
      continue;
    }
    switch (step.form) {
      case fmXY:
      case fmXY0:
      case fmXYZ:
      case fmXYFlat: {
        const double* p = kitEntityPoint(e, step.field);
        putReal(out, p[0]);
        putReal(out, p[1]);
        if (step.form == fmXYZ || (step.form == fmXYFlat && !flat)) putReal(out, p[2]);
        break;
      }
      case fmZ:
        putReal(out, kitEntityPoint(e, step.field)[2]);
        break;
      case fmReal:
        putReal(out, *kitEntityReal(e, step.field));
        break;
      case fmByte:
        putU8(out, static_cast<uint8_t>(*kitEntityShort(e, step.field)));
        break;
      case fmShort:
      case fmWord:
        putU16(out, static_cast<uint16_t>(*kitEntityShort(e, step.field)));
        break;
      case fmLong:
        putU32(out, static_cast<uint32_t>(*kitEntityLong(e, step.field)));
        break;
      case fmText: {
        const std::string& text = textOf(step);
        size_t n = text.size() > 0x7FFF ? 0x7FFF : text.size();
        putU16(out, static_cast<unsigned>(n));
        out.insert(out.end(), text.begin(), text.begin() + n);
        break;
      }
    }
  }
  return opts;
}

// Whether every point stored as X, Y and perhaps Z (fmXYFlat) has Z = z.
bool flatPointsAt(KitEntity& e, int v, double z) {
  std::span<const KitBodyStep> steps;
  kitBodyLayout(v, e.type, steps);
  for (const KitBodyStep& step : steps)
    if (step.form == fmXYFlat && kitEntityPoint(e, step.field)[2] != z) return false;
  return true;
}

// Whether the entity's points go 2D (flat): all their Z are 0, and a copied
// entity was stored flat.
bool storeFlat(KitEntity& e, int v, bool keep) {
  if (!kitFlatType(v, e.type)) return false;
  return flatPointsAt(e, v, 0) && (!keep || (e.flags & fElevation));
}

int16_t mapLinetype(int16_t lt, int from, int to) {
  if (from < 0 || (from >= 4) == (to >= 4)) return lt;
  if (lt == kitLinetypeByLayer(from)) return kitLinetypeByLayer(to);
  if (lt == kitLinetypeByBlock(from)) return kitLinetypeByBlock(to);
  return lt;
}

}  // namespace

bool kitWriterDropsEntity(const KitEntity& entity, int kitVersion) {
  return kitVersion < 4 && (entity.paperSpace || entity.type == etViewport);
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

std::vector<uint8_t> kitEncodeEntity(const KitEntity& entity, const std::vector<uint8_t>& xdata,
                                     int v, int sourceVersion, bool keep, uint32_t chainHead,
                                     const std::string& blockName) {
  std::vector<uint8_t> out;
  kitEncodeEntityTo(out, entity, xdata, v, sourceVersion, keep, chainHead, true, blockName);
  return out;
}

int kitEncodeEntityTo(std::vector<uint8_t>& out, const KitEntity& entity, const std::vector<uint8_t>& xdata,
                      int v, int sourceVersion, bool keep, uint32_t chainHead, bool crc,
                      const std::string& blockName) {
  // The layout accessors take a modifiable entity; nothing here changes it.
  KitEntity& e = const_cast<KitEntity&>(entity);
  // Stored flags exist only for an entity read from a file (writeEntity
  // builds them afresh).
  keep = keep && e.size != 0;
  const uint8_t storedFlags = keep ? e.flags : 0;
  const int16_t byLayer = kitLinetypeByLayer(v);
  const int16_t linetype = mapLinetype(e.linetype, sourceVersion, v);

  uint8_t flags = 0;
  if (e.color != 0) flags |= fColor;
  if (linetype != byLayer || (storedFlags & fLinetype)) flags |= fLinetype;
  const bool flat = storeFlat(e, v, keep);
  const bool flatType = kitFlatType(v, e.type);
  if (flat) {
    flags |= fElevation;
  } else if (!flatType && (e.elevation != 0 || (storedFlags & fElevation))) {
    // The other types store the elevation as a value of its own; their 3D
    // points keep their Z.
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
  if (e.type == etPolyline || (e.type == etInsert && e.i66 != 0) ||
      (e.type != etInsert && (storedFlags & fFollows)))
    flags |= fFollows;
  flags |= storedFlags & fUnknown10;

  out.clear();
  putU8(out, static_cast<unsigned>(e.type) | (e.deleted ? 0x80u : 0u));
  putU8(out, flags);
  putU16(out, 0);  // size, below
  putU16(out, static_cast<uint16_t>(e.layer));
  putU16(out, 0);  // option word, once the body is written
  if (flags & fExtra) {
    putU8(out, extra);
    if (extra & xXdata) {
      putU16(out, static_cast<unsigned>(xdata.size()));
      out.insert(out.end(), xdata.begin(), xdata.end());
    }
  }
  if (flags & fColor) putU8(out, e.color < 0 ? 0u : static_cast<unsigned>(e.color));
  if (flags & fLinetype) {
    if (kitLinetypeBytes(v) == 2)
      putU16(out, static_cast<uint16_t>(linetype));
    else
      putU8(out, static_cast<uint8_t>(linetype));
  }
  const bool elevation = (flags & fElevation) && !flatType;
  if (kitThicknessFirst(v)) {
    if (flags & fThickness) putReal(out, e.thickness);
    if (elevation) putReal(out, e.elevation);
  } else {
    if (elevation) putReal(out, e.elevation);
    if (flags & fThickness) putReal(out, e.thickness);
  }
  if (flags & fHandle) {
    int n = e.handleLen > 8 ? 8 : e.handleLen;
    putU8(out, static_cast<unsigned>(n));
    out.insert(out.end(), e.handle + 8 - n, e.handle + 8);
  }
  if (extra & xViewport) putU16(out, e.hasViewportWord ? e.viewportWord : 1);
  const uint16_t opts =
      encodeBody(out, e, (flags & fElevation) != 0, v, keep ? e.opts : 0, chainHead, blockName);
  setU16(out, 6, opts);
  const int crcBytes = kitEntityHasCrc(v) ? 2 : 0;
  setU16(out, 2, static_cast<unsigned>(out.size() + crcBytes));
  if (!crcBytes) return 0;
  if (!crc) return crcBytes;
  putU16(out, kitCrc16(out, 0xC0C1));
  return 0;
}

void kitPutEntityCommon(KitWriterState& w) { w.xdata.clear(); }

void kitBeginXdata(KitWriterState& w) { w.xdata.clear(); }

void kitPutXdataItem(KitWriterState& w) { kitEncodeXdataItem(w.kit->entity.xd, w.xdata); }

void kitPutEntityBody(KitWriterState& /*w*/) {}

void kitEndEntity(KitWriterState& w) {
  const KitEntity& e = w.kit->entity;
  const int v = w.version;
  if (kitOldRelease(v)) {
    kitOldRefuseEntity(w);
    return;
  }
  if (kitWriterDropsEntity(e, v)) return;
  if (w.section == KitWriteSection::none) w.section = KitWriteSection::entities;
  bool inBlocks = w.section == KitWriteSection::blocks;
  std::vector<uint8_t>& sec = inBlocks ? w.blocks : w.entities;
  uint32_t here = static_cast<uint32_t>(sec.size());
  uint32_t address = inBlocks ? (0x40000000u | here) : kitEntitiesStart(w) + here;
  bool keep = w.sourceVersion == v;
  std::string blockName;
  if (e.type == etBlock && inBlocks && w.currentBlock >= 0 &&
      static_cast<size_t>(w.currentBlock) < w.blockNames.size())
    blockName = w.blockNames[w.currentBlock];
  std::vector<uint8_t> bytes =
      kitEncodeEntity(e, v >= 4 ? w.xdata : std::vector<uint8_t>(), v, w.sourceVersion, keep, w.chainHead,
                           blockName);
  // Body bytes the reader did not take into fields go back after the body.
  if (keep && e.size != 0 && !e.bodyRest.empty()) {
    const bool crc = kitEntityHasCrc(v);
    if (crc) bytes.resize(bytes.size() - 2);
    bytes.insert(bytes.end(), e.bodyRest.begin(), e.bodyRest.end());
    setU16(bytes, 2, static_cast<unsigned>(std::min<size_t>(bytes.size() + (crc ? 2 : 0), 0x10000)));
    if (crc) putU16(bytes, kitCrc16(bytes, 0xC0C1));
  }
  // An entity keeps its length in 16 bits: a longer one would be read as
  // a shorter entity followed by garbage.
  if (bytes.size() > 0xFFFF) {
    if (w.refused.empty()) w.refused = w.kit->diag.error = "an entity of more than 65,535 bytes cannot be written";
    w.xdata.clear();
    return;
  }
  sec.insert(sec.end(), bytes.begin(), bytes.end());
  if (e.type == etPolyline || e.type == etInsert) w.chainHead = address;
  if (e.type == etViewport && !inBlocks) {
    w.viewportOffsets.emplace(e.i69, here);
    if (e.fileOffset) w.copiedViewports.emplace(e.fileOffset, here);
  }
  w.xdata.clear();
}
