// Drawings built byte by byte from the published layouts of release 10
// ("AC1006") and 11/12 ("AC1009") files, without the kit's writer: entity
// records with every entity-mode part (colour, linetype, thickness,
// elevation, handle, extended data, paper space with its viewport word) and
// the bodies' optional fields, placed into a sample drawing's entity section,
// and a release-10 header of 160 variables. Each record keeps what it holds
// by DXF group code, for comparing what a reader finds.
//
// Entity record ("AC1009"): type, mode byte, size (16-bit, CRC included),
// layer (16-bit), option word; [extra flag byte: 0x02 extended data, 0x04
// viewport word]; [extended data: 16-bit length and items]; [colour byte];
// [linetype, 16-bit]; [thickness]; [elevation]; [handle: length byte and
// bytes]; [viewport word]; body; CRC-16 (seed 0xC0C1). Release 10: no extra
// byte, a one-byte linetype, elevation before thickness, no CRC.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dwgkit/byte_reader.h"
#include "dwgkit/dwg_layout.h"

namespace fixture {

// Entity-mode bits (mFollow: attributes or vertices and a SEQEND follow).
constexpr uint8_t mColor = 0x01, mLinetype = 0x02, mElevation = 0x04, mThickness = 0x08,
                  mHandle = 0x20, mExtra = 0x40, mFollow = 0x80;

struct Bytes {
  std::vector<uint8_t> b;
  void u8(unsigned v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(unsigned v) { u8(v & 0xFF), u8((v >> 8) & 0xFF); }
  void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
  void f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) u8(static_cast<unsigned>(bits >> (8 * i)) & 0xFF);
  }
};

// A body, with what it holds by group code (10/20/30 for point 10, 40, 50,
// 70, 210/220/230, ...; -2 for a block index).
struct Body {
  Bytes bytes;
  std::map<int, double> num;
  std::map<int, std::string> text;
  Body& pt2(int g, double x, double y) {
    bytes.f64(x), bytes.f64(y);
    num[g] = x, num[g + 10] = y;
    return *this;
  }
  Body& pt3(int g, double x, double y, double z) {
    pt2(g, x, y);
    bytes.f64(z);
    num[g == 210 ? 230 : g + 20] = z;
    return *this;
  }
  Body& real(int g, double v) { return bytes.f64(v), num[g] = v, *this; }
  Body& byte(int g, int v) { return bytes.u8(v), num[g] = v, *this; }
  Body& i16(int g, int v) { return bytes.u16(v & 0xFFFF), num[g] = static_cast<int16_t>(v), *this; }
  Body& str(int g, const std::string& s) {
    bytes.u16(static_cast<unsigned>(s.size()));
    bytes.b.insert(bytes.b.end(), s.begin(), s.end());
    text[g] = s;
    return *this;
  }
  // What a reader finds without it being stored (Z of a flat point).
  Body& implied(int g, double v) { return num[g] = v, *this; }
};

struct Entity {
  int type = 0;
  uint8_t mode = 0;  // entity-mode bits (mExtra is set from xdata / paper)
  uint16_t opts = 0;
  int16_t layer = 0;
  int color = 0;
  int linetype = 0;
  double thickness = 0, elevation = 0;
  std::vector<uint8_t> handle;
  std::vector<uint8_t> xdata;  // extended data items as stored
  bool paper = false;
  uint16_t viewport = 0;
  Body body;
};

inline std::vector<uint8_t> record(int release, const Entity& e) {
  const bool r12 = release >= 11;
  Bytes o;
  uint8_t mode = e.mode;
  uint8_t extra = (e.xdata.empty() ? 0 : 0x02) | (e.paper ? 0x04 : 0);
  if (r12 && extra) mode |= mExtra;
  if (!e.handle.empty()) mode |= mHandle;
  o.u8(e.type), o.u8(mode), o.u16(0), o.u16(static_cast<uint16_t>(e.layer)), o.u16(e.opts);
  if (mode & mExtra) {
    o.u8(extra);
    if (extra & 0x02) {
      o.u16(static_cast<unsigned>(e.xdata.size()));
      o.b.insert(o.b.end(), e.xdata.begin(), e.xdata.end());
    }
  }
  if (mode & mColor) o.u8(e.color);
  if (mode & mLinetype) r12 ? o.u16(e.linetype) : o.u8(e.linetype);
  const bool flat = e.type == 1 || e.type == 2 || e.type == 22;  // LINE, POINT, 3DFACE
  const bool elev = (mode & mElevation) && !flat;
  if (r12) {
    if (mode & mThickness) o.f64(e.thickness);
    if (elev) o.f64(e.elevation);
  } else {
    if (elev) o.f64(e.elevation);
    if (mode & mThickness) o.f64(e.thickness);
  }
  if (mode & mHandle) {
    o.u8(static_cast<unsigned>(e.handle.size()));
    o.b.insert(o.b.end(), e.handle.begin(), e.handle.end());
  }
  if (r12 && e.paper) o.u16(e.viewport);
  o.b.insert(o.b.end(), e.body.bytes.b.begin(), e.body.bytes.b.end());
  const size_t size = o.b.size() + (r12 ? 2 : 0);
  o.b[2] = static_cast<uint8_t>(size), o.b[3] = static_cast<uint8_t>(size >> 8);
  if (r12) o.u16(kitCrc16(o.b, 0xC0C1));
  return o.b;
}

// Where the file header keeps its table descriptors (10 bytes: item size,
// count, 16-bit word, address): block, layer, style, linetype, view at 0x2C
// on; UCS 0x3EF, viewport 0x500; "AC1009" also application id 0x512,
// dimension style 0x522, viewport entity table 0x69F.
inline std::vector<size_t> descriptorOffsets(int release) {
  std::vector<size_t> d = {0x2C, 0x36, 0x40, 0x4A, 0x54, 0x3EF, 0x500};
  if (release >= 11) d.insert(d.end(), {0x512, 0x522, 0x69F});
  return d;
}

inline void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void set16(std::vector<uint8_t>& b, size_t at, unsigned v) {
  b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The closing auxiliary header of an "AC1009" drawing (its begin sentinel's
// offset; 0 when there is none): two 16-bit words, four section addresses,
// handles and seed, the table count and per table number, item size, count
// and address, the header's own address, CRC.
inline size_t auxHeader(const std::vector<uint8_t>& b) {
  static const uint8_t auxBegin[16] = {0x29, 0x8D, 0xD1, 0x49, 0xA9, 0x73, 0x1F, 0xEA,
                                       0x99, 0xDE, 0x32, 0xF9, 0x4D, 0x0A, 0xE0, 0x19};
  for (size_t at = b.size() >= 200 ? b.size() - 200 : 0; at + 16 + 142 <= b.size(); ++at)
    if (std::memcmp(&b[at], auxBegin, 16) == 0) return at;
  return 0;
}
inline void sealAuxHeader(std::vector<uint8_t>& b, size_t at) {
  const size_t tables = at + 20 + 16 + 2 + 8 + 2;
  set16(b, tables + 104, kitCrc16(std::span<const uint8_t>(b).subspan(at + 16, tables + 104 - at - 16), 0xC0C1));
}

// Replaces bytes [from, to) of a drawing by `with`, moving every section and
// table address at or behind `to` (and, "AC1009", the header CRC at 0x6BD and
// the closing auxiliary header's addresses and CRC).
inline std::vector<uint8_t> splice(std::vector<uint8_t> b, int release, size_t from, size_t to,
                                   const std::vector<uint8_t>& with, bool headerGrows = false) {
  const int32_t delta = static_cast<int32_t>(with.size()) - static_cast<int32_t>(to - from);
  b.erase(b.begin() + from, b.begin() + to);
  b.insert(b.begin() + from, with.begin(), with.end());
  auto move = [&](size_t at) {
    uint32_t v = loadU32(&b[at]);
    if (v >= to || (headerGrows && v >= from)) set32(b, at, v + delta);
  };
  for (size_t at : {0x14, 0x18, 0x1C, 0x24}) move(at);
  for (size_t at : descriptorOffsets(release)) move(at + 6);
  if (release < 11 && loadU16(&b[0x11]) == 160) move(0x512 + 6);
  if (release < 11) return b;
  set16(b, 0x6BD, kitCrc16(std::span<const uint8_t>(b).first(0x6BD), 0xC0C1));
  if (const size_t at = auxHeader(b)) {
    const size_t p = at + 20, tables = p + 16 + 2 + 8 + 2;
    for (int i = 0; i < 4; ++i) move(p + 4 * i);
    for (int k = 0; k < 10; ++k) move(tables + 10 * k + 6);
    move(tables + 100);
    sealAuxHeader(b, at);
  }
  return b;
}

// Appends `entry` to the table whose descriptor is at `desc` (also counted
// in the closing auxiliary header); everything behind it moves.
inline std::vector<uint8_t> withTableEntry(std::vector<uint8_t> b, int release, size_t desc,
                                           const std::vector<uint8_t>& entry) {
  const uint32_t address = loadU32(&b[desc + 6]);
  const uint32_t at = address + loadU16(&b[desc]) * uint32_t(loadU16(&b[desc + 2]));
  set16(b, desc + 2, loadU16(&b[desc + 2]) + 1u);
  size_t k = 0;
  while (descriptorOffsets(release)[k] != desc) ++k;
  auto auxEntry = [&] { return auxHeader(b) + 20 + 16 + 2 + 8 + 2 + 10 * k; };
  const bool aux = release >= 11 && auxHeader(b);
  if (aux) set16(b, auxEntry() + 4, loadU16(&b[auxEntry() + 4]) + 1u);
  b = splice(std::move(b), release, at, at, entry);
  // An empty table's own address is where the entry goes: it stays.
  set32(b, desc + 6, address);
  if (release < 11) return b;
  set16(b, 0x6BD, kitCrc16(std::span<const uint8_t>(b).first(0x6BD), 0xC0C1));
  if (aux) {
    set32(b, auxEntry() + 6, address);
    sealAuxHeader(b, auxHeader(b));
  }
  return b;
}

// The drawing with every entry of the table whose descriptor is at `desc`
// made longer by `extra` (its item size with it, also in the closing
// auxiliary header): the bytes follow the entry's fields, in "AC1009" before
// its CRC, which covers them.
inline std::vector<uint8_t> withLongerEntries(std::vector<uint8_t> b, int release, size_t desc,
                                              const std::vector<uint8_t>& extra) {
  const bool r12 = release >= 11;
  const uint16_t size = loadU16(&b[desc]), count = loadU16(&b[desc + 2]);
  const uint32_t address = loadU32(&b[desc + 6]);
  const size_t fields = size - (r12 ? 2 : 0);
  std::vector<uint8_t> table;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> e(b.begin() + address + i * size, b.begin() + address + i * size + fields);
    e.insert(e.end(), extra.begin(), extra.end());
    if (r12) {
      const uint16_t crc = kitCrc16(e, 0xC0C1);
      e.push_back(static_cast<uint8_t>(crc)), e.push_back(static_cast<uint8_t>(crc >> 8));
    }
    table.insert(table.end(), e.begin(), e.end());
  }
  b = splice(std::move(b), release, address, address + size * size_t(count), table);
  const unsigned longer = size + static_cast<unsigned>(extra.size());
  set16(b, desc, longer);
  if (!r12) return b;
  set16(b, 0x6BD, kitCrc16(std::span<const uint8_t>(b).first(0x6BD), 0xC0C1));
  if (const size_t aux = auxHeader(b)) {
    size_t k = 0;
    while (descriptorOffsets(release)[k] != desc) ++k;
    set16(b, aux + 20 + 16 + 2 + 8 + 2 + 10 * k + 2, longer);
    sealAuxHeader(b, aux);
  }
  return b;
}

// A drawing holding `records` as its whole entity section; the extra entity
// section, reached only through jumps from the section replaced, goes.
inline std::vector<uint8_t> withEntities(std::vector<uint8_t> base, int release,
                                         const std::vector<std::vector<uint8_t>>& records) {
  const uint32_t extras = loadU32(&base[0x24]), extrasSize = loadU32(&base[0x28]) & 0xFFFFFF;
  if (extrasSize) {
    base = splice(std::move(base), release, extras, extras + extrasSize, {});
    set32(base, 0x28, loadU32(&base[0x28]) & 0xFF000000u);
  }
  std::vector<uint8_t> all;
  for (const auto& r : records) all.insert(all.end(), r.begin(), r.end());
  const uint32_t start = loadU32(&base[0x14]), end = loadU32(&base[0x18]);
  base = splice(std::move(base), release, start, end, all);
  set32(base, 0x18, start + static_cast<uint32_t>(all.size()));
  return base;
}

// A release-10 drawing with a 160-variable header: the count at 0x11, an
// application-id table descriptor at 0x512 and WORLDVIEW at 0x51C, the
// application-id table (one entry: flag byte and a 32-byte name) right after
// the viewport table.
inline std::vector<uint8_t> withLongR10Header(std::vector<uint8_t> b, int16_t worldview,
                                              const std::string& appName) {
  const uint32_t vports = loadU32(&b[0x500 + 6]);
  const uint32_t vportEnd = vports + loadU16(&b[0x500]) * uint32_t(loadU16(&b[0x502]));
  std::vector<uint8_t> entry(33, 0);
  std::memcpy(entry.data() + 1, appName.data(), appName.size());
  b = splice(std::move(b), 10, vportEnd, vportEnd, entry);
  Bytes extra;
  extra.u16(33), extra.u16(1), extra.u16(0), extra.u32(vportEnd);
  extra.u16(static_cast<unsigned>(worldview));
  b = splice(std::move(b), 10, 0x512, 0x512, extra.b, true);
  set32(b, 0x512 + 6, vportEnd + 12);
  set16(b, 0x11, 160);
  return b;
}

// An "AC1002" ... "AC1004" drawing whose header counts `count` variables and
// stops at `end`: the header's bytes from there to the entity section go, and
// the section and table addresses (all in the first five descriptors) move
// with what follows. For drawings whose entities hold no file addresses.
inline std::vector<uint8_t> withShortOldHeader(std::vector<uint8_t> b, size_t end, int16_t count) {
  const uint32_t start = loadU32(&b[0x14]);
  const uint32_t delta = static_cast<uint32_t>(start - end);
  b.erase(b.begin() + static_cast<long>(end), b.begin() + start);
  for (size_t at : {0x14, 0x18, 0x1C, 0x24}) set32(b, at, loadU32(&b[at]) - delta);
  for (size_t k = 0; k < 5; ++k) set32(b, 0x2C + 10 * k + 6, loadU32(&b[0x2C + 10 * k + 6]) - delta);
  set16(b, 0x11, static_cast<uint16_t>(count));
  return b;
}

// An "AC1009" drawing with a header of 204 variables: VISRETAIN (0x6BB)
// left out, the header CRC at 0x6BB, the entity section's sentinel at 0x6BD.
inline std::vector<uint8_t> withShortR12Header(std::vector<uint8_t> b) {
  b = splice(std::move(b), 12, 0x6BB, 0x6BD, {});
  // The splice sealed a 205-variable header: put back the sentinel's bytes.
  for (size_t i = 0; i < 2; ++i) b[0x6BD + i] = kitSentinelBegin[kitSentEntities][i];
  set16(b, 0x11, 204);
  set16(b, 0x6BB, kitCrc16(std::span<const uint8_t>(b).first(0x6BB), 0xC0C1));
  return b;
}

}  // namespace fixture
