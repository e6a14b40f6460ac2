// The writer's tables: one fixed-size record per entry (flag byte, name,
// link word from "AC1009", the kind's fields, CRC from "AC1009"), VX entries
// pointing at their VIEWPORT entities.
#include <cstring>

#include "dwgkit/dwg_layout.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/dwg_write_state.h"

namespace {

constexpr int nameSize = 32;

// Bytes of a kind's own fields (after flag, name and link).
int bodySize(int kind, int v) {
  switch (kind) {
    case kitBlockTable: return v >= 4 ? 8 : 4;
    case kitLayerTable: return 4;
    case kitStyleTable: return 8 * 3 + 1 + 8 + 64 + 64;
    case kitLinetypeTable: return 48 + 1 + 1 + 8 + 12 * 8;
    case kitViewTable: return 8 + 16 + 8 + 24 + 2 + 24 + 2 + 8 * 4;
    case kitUcsTable: return 72;
    case kitVportTable: return 16 + 16 + 24 + 24 + 8 + 8 + 16 + 8 * 4 + 8 * 2 + 8 + 16 * 3;
    case kitAppidTable: return 0;
    case kitDimstyleTable: return 15 * 8 + 14 + 16 * 4 + 66 + 6 + 1 + 16;
    case kitVxTable: return 6;
    default: return 0;
  }
}

struct Fields {
  uint8_t* p;
  void real(double v) {
    std::memcpy(p, &v, 8);
    p += 8;
  }
  void reals(const double* v, int n) {
    for (int i = 0; i < n; ++i) real(v[i]);
  }
  void u8(unsigned v) { *p++ = static_cast<uint8_t>(v); }
  void u16(unsigned v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p += 2;
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    p += 4;
  }
  void text(const std::string& s, size_t size) {
    putFixedText(p, size, s);
    p += size;
  }
};

void encodeFields(Fields& f, const KitTableEntry& e, int kind, int v) {
  switch (kind) {
    case kitBlockTable:
      f.u32(e.blockAddress);
      if (v >= 4) {
        f.u16(static_cast<uint16_t>(e.blockEntity));
        f.u8(e.blockFlags2);
        f.u8(e.blockExtra);
      }
      break;
    case kitLayerTable:
      f.u16(static_cast<uint16_t>(e.color));
      f.u16(static_cast<uint16_t>(e.linetype));
      break;
    case kitStyleTable:
      f.real(e.height);
      f.real(e.widthFactor);
      f.real(e.oblique);
      f.u8(e.generation);
      f.real(e.lastHeight);
      f.text(e.fontFile, 64);
      f.text(e.bigFontFile, 64);
      break;
    case kitLinetypeTable:
      f.text(e.description, 48);
      f.u8(e.alignment);
      f.u8(e.dashCount);
      f.real(e.patternLength);
      f.reals(e.dashes.data(), 12);
      break;
    case kitViewTable:
      f.real(e.viewHeight);
      f.reals(e.viewCenter, 2);
      f.real(e.viewWidth);
      f.reals(e.viewDir, 3);
      f.u16(static_cast<uint16_t>(e.viewFlag3d));
      f.reals(e.target, 3);
      f.u16(static_cast<uint16_t>(e.viewMode));
      f.real(e.lensLength);
      f.real(e.frontZ);
      f.real(e.backZ);
      f.real(e.twist);
      break;
    case kitUcsTable:
      f.reals(e.ucsOrigin, 3);
      f.reals(e.ucsXDir, 3);
      f.reals(e.ucsYDir, 3);
      break;
    case kitVportTable:
      f.reals(e.vpLowerLeft, 2);
      f.reals(e.vpUpperRight, 2);
      f.reals(e.target, 3);
      f.reals(e.viewDir, 3);
      f.real(e.twist);
      f.real(e.vpViewSize);
      f.reals(e.vpCenter, 2);
      f.real(e.vpAspect);
      f.real(e.lensLength);
      f.real(e.frontZ);
      f.real(e.backZ);
      for (int16_t w : {e.viewMode, e.vpCircleZoom, e.vpFastZoom, e.vpUcsIcon, e.vpSnapMode,
                        e.vpGridMode, e.vpSnapStyle, e.vpSnapIsoPair})
        f.u16(static_cast<uint16_t>(w));
      f.real(e.vpSnapAngle);
      f.reals(e.vpSnapBase, 2);
      f.reals(e.vpSnapUnit, 2);
      f.reals(e.vpGridUnit, 2);
      break;
    case kitAppidTable:
      break;
    case kitDimstyleTable: {
      const KitTableEntry::Dim& d = e.dim;
      for (double r : {d.dimscale, d.dimasz, d.dimexo, d.dimdli, d.dimexe, d.dimrnd, d.dimdle,
                       d.dimtp, d.dimtm, d.dimtxt, d.dimcen, d.dimtsz, d.dimaltf, d.dimlfac,
                       d.dimtvp})
        f.real(r);
      for (uint8_t b : {d.dimtol, d.dimlim, d.dimtih, d.dimtoh, d.dimse1, d.dimse2, d.dimtad,
                        d.dimzin, d.dimalt, d.dimaltd, d.dimtofl, d.dimsah, d.dimtix, d.dimsoxd})
        f.u8(b);
      f.text(d.dimpost, 16);
      f.text(d.dimapost, 16);
      f.text(d.dimblk, 16);
      f.text(d.dimblk1, 16);
      f.text(d.dimblk2, 66);
      f.u16(static_cast<uint16_t>(d.dimclrd));
      f.u16(static_cast<uint16_t>(d.dimclre));
      f.u16(static_cast<uint16_t>(d.dimclrt));
      f.u8(d.dimupt);
      f.real(d.dimtfac);
      f.real(d.dimgap);
      break;
    }
    case kitVxTable:
      f.u32(e.vxEntity);
      f.u16(static_cast<uint16_t>(e.vxVport));
      break;
    default:
      break;
  }
}

}  // namespace

int kitEntrySize(int kind, int v) {
  if (!kitHasTable(v, kind)) return 0;
  return 1 + nameSize + bodySize(kind, v) + (v >= 4 ? 4 : 0);
}

std::vector<uint8_t> kitEncodeTableEntry(const KitTableEntry& e, int kind, int v, bool keepRaw) {
  const int size = kitEntrySize(kind, v);
  std::vector<uint8_t> out(size, 0);
  if (size == 0) return out;
  if (keepRaw && e.raw.size() == static_cast<size_t>(size)) out = e.raw;
  out[0] = static_cast<uint8_t>(e.flags | (e.deleted ? 0x80 : 0));
  putFixedText(out.data() + 1, nameSize, e.name);
  Fields f{out.data() + 1 + nameSize};
  if (v >= 4) f.u16(static_cast<uint16_t>(e.link));
  encodeFields(f, e, kind, v);
  if (v >= 4) setU16(out, size - 2, kitCrc16(std::span<const uint8_t>(out.data(), size - 2), 0xC0C1));
  return out;
}

void kitPutTableEntry(int kind) {
  KitWriterState& w = kitWriter;
  const int v = w.version;
  if (kind < 0 || kind >= kitTableKinds || !kitHasTable(v, kind)) return;
  bool keep = w.sourceVersion == v;
  std::vector<uint8_t> bytes = kitEncodeTableEntry(kitTableEntry, kind, v, keep);
  w.tables[kind].insert(w.tables[kind].end(), bytes.begin(), bytes.end());
  if (kind == kitBlockTable) w.blockNames.push_back(kitTableEntry.name);
  ++w.counts[kind];
}

void kitPutVxEntry(int number) {
  KitWriterState& w = kitWriter;
  const int v = w.version;
  if (!kitHasTable(v, kitVxTable)) return;
  KitTableEntry e = kitTableEntry;
  if (e.vxOn) e.flags |= 0x01;
  if (e.name.empty() && number > 0) e.name = std::to_string(number);
  bool keep = w.sourceVersion == v;
  std::vector<uint8_t> bytes = kitEncodeTableEntry(e, kitVxTable, v, keep);
  size_t at = w.tables[kitVxTable].size() + 1 + nameSize + 2;
  w.tables[kitVxTable].insert(w.tables[kitVxTable].end(), bytes.begin(), bytes.end());
  w.vxPatches.push_back({at, number});
  ++w.counts[kitVxTable];
}
