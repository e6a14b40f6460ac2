#include "highratio/hr_proto_streams.h"

#include <algorithm>
#include <cstring>

#include "dwgkit/byte_reader.h"
#include "dwgkit/dwg_layout.h"

namespace {

// Where the header fields begin: the header variables of every release sit
// at the same offsets (a later release only appends), so a field holds one
// variable, or the bytes between two, in every drawing. The last field runs
// to the header's end. Part of the byte format: never change it.
constexpr uint16_t kFieldStarts[] = {
    0x0,   0x5e,  0x76,  0x78,  0x90,  0xa8,  0xb8,  0xc8,  0xe0,  0xe8,  0xea,  0xfa,  0x10a, 0x112, 0x114,
    0x116, 0x118, 0x128, 0x12a, 0x12c, 0x12e, 0x130, 0x132, 0x13a, 0x142, 0x14a, 0x14c, 0x156, 0x158, 0x15a,
    0x15c, 0x164, 0x166, 0x168, 0x16a, 0x17a, 0x182, 0x18a, 0x18c, 0x18e, 0x190, 0x192, 0x194, 0x1a3, 0x1ab,
    0x1b3, 0x1bb, 0x1c3, 0x1cb, 0x1d3, 0x1db, 0x1e3, 0x1eb, 0x1f3, 0x1f4, 0x1f5, 0x1f6, 0x1f7, 0x1f8, 0x1f9,
    0x1fa, 0x1fc, 0x229, 0x231, 0x239, 0x251, 0x2e3, 0x2e5, 0x2e6, 0x2ee, 0x2f6, 0x317, 0x319, 0x31b, 0x31d,
    0x31f, 0x327, 0x32f, 0x337, 0x33f, 0x341, 0x343, 0x345, 0x353, 0x35b, 0x35d, 0x35f, 0x367, 0x36f, 0x371,
    0x373, 0x375, 0x377, 0x379, 0x381, 0x389, 0x391, 0x399, 0x3a1, 0x3a2, 0x3a3, 0x3a4, 0x3a5, 0x3b5, 0x3c5,
    0x3cd, 0x3d5, 0x3d7, 0x3d9, 0x3db, 0x3dd, 0x3e5, 0x3ed, 0x3ef, 0x3f9, 0x3fb, 0x413, 0x42b, 0x443, 0x45b,
    0x463, 0x46b, 0x473, 0x47b, 0x47d, 0x47e, 0x49f, 0x4c0, 0x4c1, 0x4c2, 0x4c3, 0x4cb, 0x4ec, 0x4ee, 0x4f6,
    0x4f8, 0x4fa, 0x4fc, 0x4fe, 0x500, 0x50a, 0x50c, 0x50e, 0x510, 0x512, 0x51c, 0x51e, 0x520, 0x522, 0x52c,
    0x52e, 0x531, 0x533, 0x535, 0x537, 0x539, 0x53b, 0x53d, 0x53f, 0x5df, 0x5e7, 0x5ff, 0x617, 0x62f, 0x631,
    0x633, 0x635, 0x637, 0x64f, 0x667, 0x677, 0x687, 0x69f, 0x6a9, 0x6ab, 0x6b3, 0x6bb, 0x6bd, 0x6bf,
};
constexpr size_t kFieldCount = std::size(kFieldStarts);
static_assert(kFieldCount <= 256);

// The fixed header fields the writer derives, and the dates.
constexpr size_t kFixedEnd = 0x2C;  // a header shorter than its fixed part is not taken apart
constexpr size_t kCreated = 0x31F, kUpdated = 0x327, kInDrawing = 0x32F, kUserTimer = 0x337, kDatesEnd = 0x33F;
constexpr size_t kHandles = 0x4EC, kHandleSeed = 0x4EE;
constexpr uint32_t kBlocksFlag = 0x40000000, kExtrasFlag = 0x80000000;
constexpr uint16_t kCrcSeed = 0xC0C1;

void store16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void store32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void append16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void append32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t sentinelLength(int v) { return v >= 4 ? 16 : 0; }

// One pass over a header's derived fields in file order. `actual` holds the
// true value of every field before the current one: splitting, it is the
// drawing's header and `coded` gets each field's difference from the value
// derived; joining, `coded` is given and `actual` gets each field back.
struct HeaderCoder {
  std::vector<uint8_t>& actual;
  std::vector<uint8_t>& coded;
  bool restore;
  bool fits(size_t at, size_t n) const { return at <= actual.size() && actual.size() - at >= n; }
  uint32_t value(size_t at) const { return fits(at, 4) ? loadU32(&actual[at]) : 0; }
  uint16_t value16(size_t at) const { return fits(at, 2) ? loadU16(&actual[at]) : 0; }
  void field(size_t at, uint32_t derived) {
    if (!fits(at, 4)) return;
    if (restore)
      store32(actual, at, loadU32(&coded[at]) + derived);
    else
      store32(coded, at, loadU32(&actual[at]) - derived);
  }
  void check(size_t at, uint16_t derived) {
    if (!fits(at, 2)) return;
    std::vector<uint8_t>& to = restore ? actual : coded;
    const std::vector<uint8_t>& from = restore ? coded : actual;
    store16(to, at, loadU16(&from[at]) ^ derived);
  }
};

// The section addresses as the writer lays the file out: header, entities,
// the tables in kind order, block entities, extras, each between sentinels
// from "AC1009".
void codeAddresses(HeaderCoder& c, int v) {
  const uint32_t s = sentinelLength(v);
  c.field(kitOffEntitiesStart, uint32_t(c.actual.size()) + s);
  c.field(kitOffEntitiesEnd, c.value(kitOffEntitiesStart));
  uint32_t pos = c.value(kitOffEntitiesEnd) + s;
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    if (!kitHasTable(v, kind)) continue;
    pos += s;
    const int off = kitTableDescOffset(v, kind);
    if (!c.fits(size_t(off), kitTableDescSize)) continue;
    c.field(size_t(off) + 6, pos);
    pos = c.value(size_t(off) + 6) + uint32_t(c.value16(size_t(off))) * c.value16(size_t(off) + 2) + s;
  }
  c.field(kitOffBlocksStart, pos + s);
  c.field(kitOffBlocksSize, kBlocksFlag);
  c.field(kitOffExtrasStart, c.value(kitOffBlocksStart) + (c.value(kitOffBlocksSize) - kBlocksFlag) + 2 * s);
  c.field(kitOffExtrasSize, kExtrasFlag);
}

// The dates: the last update is usually the creation plus the time spent in
// the drawing, and the user timer that time (days and milliseconds each).
void codeDates(HeaderCoder& c) {
  if (!c.fits(0, kDatesEnd)) return;
  for (size_t half = 0; half < 8; half += 4) {
    c.field(kUpdated + half, c.value(kCreated + half) + c.value(kInDrawing + half));
    c.field(kUserTimer + half, c.value(kInDrawing + half));
  }
}

void codeHeader(std::vector<uint8_t>& actual, std::vector<uint8_t>& coded, int v, bool restore) {
  HeaderCoder c{actual, coded, restore};
  codeAddresses(c, v);
  codeDates(c);
  // The header's CRC, over every byte before it.
  if (kitHeaderHasCrc(v) && actual.size() >= 2)
    c.check(actual.size() - 2, kitCrc16(std::span<const uint8_t>(actual).first(actual.size() - 2), kCrcSeed));
}

int versionOf(std::span<const uint8_t> header) {
  return header.size() >= 6 ? kitVersionOf(reinterpret_cast<const char*>(header.data())) : -1;
}

// A part of the file after the header that goes to a stream of its own: the
// entity section or a table's entries.
struct Region {
  uint32_t at = 0;
  uint32_t length = 0;
  int stream = 0;
  uint16_t entrySize = 0;  // tables from "AC1009": each entry ends with its CRC
};

// The regions the true header describes inside a file of `length` bytes,
// ascending; a region that reaches outside the file or into one before it
// is left to the other bytes.
std::vector<Region> regionsOf(const std::vector<uint8_t>& h, int v, uint32_t length) {
  std::vector<Region> all;
  const auto u32 = [&](size_t at) { return loadU32(&h[at]); };
  all.push_back({u32(kitOffEntitiesStart), u32(kitOffEntitiesEnd) - u32(kitOffEntitiesStart), kProtoEntityStream, 0});
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    const int off = kitTableDescOffset(v, kind);
    if (off < 0 || size_t(off) + kitTableDescSize > h.size()) continue;
    const uint16_t size = loadU16(&h[size_t(off)]);
    const uint32_t bytes = uint32_t(size) * loadU16(&h[size_t(off) + 2]);
    all.push_back({u32(size_t(off) + 6), bytes, kProtoTableStreams + kind,
                   uint16_t(kitEntryHasCrc(v) && size > 2 ? size : 0)});
  }
  std::stable_sort(all.begin(), all.end(), [](const Region& a, const Region& b) { return a.at < b.at; });
  std::vector<Region> kept;
  uint64_t end = h.size();
  for (const Region& r : all) {
    if (r.length == 0 || r.at < end || r.at > length || length - r.at < r.length) continue;
    kept.push_back(r);
    end = uint64_t(r.at) + r.length;
  }
  return kept;
}

// The bytes outside the header and the regions as the writer makes them
// (from "AC1009": the sentinels and the auxiliary header), zero where it
// writes nothing of its own; `length` bytes.
void put(std::vector<uint8_t>& out, uint64_t at, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size() && at + i < out.size(); ++i) out[size_t(at + i)] = bytes[i];
}
void putSentinels(std::vector<uint8_t>& out, int s, uint64_t begin, uint64_t end) {
  uint8_t closing[16];
  for (int i = 0; i < 16; ++i) closing[i] = kitSentinelEndByte(s, i);
  if (begin >= 16) put(out, begin - 16, kitSentinelBegin[s]);
  put(out, end, closing);
}

std::vector<uint8_t> auxiliaryHeader(const std::vector<uint8_t>& h, uint32_t auxAt) {
  std::vector<uint8_t> aux(kitAuxSentinelBegin, kitAuxSentinelBegin + 16);
  append16(aux, 16);
  append16(aux, 138);
  for (size_t at : {kitOffEntitiesStart, kitOffEntitiesEnd, kitOffBlocksStart, kitOffExtrasStart})
    append32(aux, loadU32(&h[at]));
  const bool handles = h.size() >= kHandleSeed + 8;
  append16(aux, handles ? loadU16(&h[kHandles]) : 0);
  for (size_t i = 0; i < 8; ++i) aux.push_back(handles ? h[kHandleSeed + i] : 0);
  append16(aux, kitTableKinds);
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    const int off = kitTableDescOffset(4, kind);
    const bool has = off >= 0 && size_t(off) + kitTableDescSize <= h.size();
    append16(aux, kitAuxTableNumber[kind]);
    append16(aux, has ? loadU16(&h[size_t(off)]) : 0);
    append16(aux, has ? loadU16(&h[size_t(off) + 2]) : 0);
    append32(aux, has ? loadU32(&h[size_t(off) + 6]) : 0);
  }
  append32(aux, auxAt);
  append16(aux, kitCrc16(std::span<const uint8_t>(aux).subspan(16), kCrcSeed));
  aux.insert(aux.end(), kitAuxSentinelEnd, kitAuxSentinelEnd + 16);
  return aux;
}

std::vector<uint8_t> writerFrame(const std::vector<uint8_t>& h, int v, uint32_t length) {
  std::vector<uint8_t> out(length, 0);
  if (v < 4) return out;
  const auto u32 = [&](size_t at) { return uint64_t(loadU32(&h[at])); };
  putSentinels(out, kitSentEntities, u32(kitOffEntitiesStart), u32(kitOffEntitiesEnd));
  for (int kind = 0; kind < kitTableKinds; ++kind) {
    const int off = kitTableDescOffset(v, kind);
    if (off < 0 || size_t(off) + kitTableDescSize > h.size()) continue;
    const uint64_t at = u32(size_t(off) + 6);
    putSentinels(out, kitSentTableFirst + kind, at, at + uint64_t(loadU16(&h[size_t(off)])) * loadU16(&h[size_t(off) + 2]));
  }
  const uint64_t blocks = u32(kitOffBlocksStart), extras = u32(kitOffExtrasStart);
  putSentinels(out, kitSentBlocks, blocks, blocks + ((u32(kitOffBlocksSize) - kBlocksFlag) & 0xFFFFFFFF));
  putSentinels(out, kitSentExtras, extras, extras);
  put(out, extras + 16, auxiliaryHeader(h, uint32_t(extras + 16)));
  return out;
}

// A table entry's CRC after the bytes before it, in place (either way).
void codeEntryChecks(std::span<uint8_t> entries, const std::vector<uint8_t>& plain, size_t entrySize) {
  if (entrySize <= 2) return;
  for (size_t at = 0; at + entrySize <= entries.size(); at += entrySize) {
    const uint16_t crc = kitCrc16(std::span<const uint8_t>(plain).subspan(at, entrySize - 2), kCrcSeed);
    entries[at + entrySize - 2] ^= uint8_t(crc);
    entries[at + entrySize - 1] ^= uint8_t(crc >> 8);
  }
}

std::span<const uint8_t> take(std::span<const uint8_t>& stream, size_t n, bool& ok) {
  if (!ok || stream.size() < n) {
    ok = false;
    return {};
  }
  std::span<const uint8_t> s = stream.first(n);
  stream = stream.subspan(n);
  return s;
}

// Where field f of a header of `length` bytes ends.
size_t fieldEnd(size_t f, size_t length) {
  return f + 1 < kFieldCount ? std::min<size_t>(kFieldStarts[f + 1], length) : length;
}

// A whole date field (creation, update, time in the drawing) is stored as
// its days, most significant byte first, its milliseconds divided by ten
// the same way, and their remainder: dates are kept in hundredths of a
// second, and the big-endian values pack better.
constexpr size_t kDateLength = 8, kStoredDateLength = 9;
bool isDate(size_t f, size_t length) {
  const size_t at = kFieldStarts[f];
  return (at == kCreated || at == kUpdated || at == kInDrawing) && fieldEnd(f, length) - at == kDateLength;
}

void appendBigEndian(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
uint32_t bigEndian(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The order the fields are stored in: by their width (values of one kind
// together), then by offset, the dates last.
const std::array<uint8_t, kFieldCount>& fieldOrder() {
  static const std::array<uint8_t, kFieldCount> order = [] {
    std::array<uint8_t, kFieldCount> o{};
    for (size_t f = 0; f < kFieldCount; ++f) o[f] = uint8_t(f);
    const auto key = [](size_t f) {
      const size_t width = f + 1 < kFieldCount ? kFieldStarts[f + 1] - kFieldStarts[f] : 0x10000;
      const size_t at = kFieldStarts[f];
      return std::pair(at == kCreated || at == kUpdated || at == kInDrawing, width);
    };
    std::stable_sort(o.begin(), o.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
    return o;
  }();
  return order;
}

// The header fields one after another: for each field (in fieldOrder), its
// value in every header that reaches it, in order.
std::vector<uint8_t> fieldMajor(const std::vector<std::vector<uint8_t>>& headers) {
  std::vector<uint8_t> out;
  for (size_t f : fieldOrder())
    for (const std::vector<uint8_t>& h : headers) {
      const size_t at = kFieldStarts[f];
      if (h.size() <= at) continue;
      if (isDate(f, h.size())) {
        const uint32_t ms = loadU32(&h[at + 4]);
        appendBigEndian(out, loadU32(&h[at]));
        appendBigEndian(out, ms / 10);
        out.push_back(uint8_t(ms % 10));
        continue;
      }
      out.insert(out.end(), h.begin() + long(at), h.begin() + long(fieldEnd(f, h.size())));
    }
  return out;
}

// The inverse of fieldMajor for one field of one header.
bool readField(std::span<const uint8_t>& in, size_t f, std::vector<uint8_t>& h) {
  const size_t at = kFieldStarts[f];
  bool ok = true;
  if (isDate(f, h.size())) {
    std::span<const uint8_t> v = take(in, kStoredDateLength, ok);
    if (!ok || v[8] > 9) return false;
    store32(h, at, bigEndian(v.data()));
    const uint64_t ms = uint64_t(bigEndian(v.data() + 4)) * 10 + v[8];
    if (ms > 0xFFFFFFFFu) return false;
    store32(h, at + 4, uint32_t(ms));
    return true;
  }
  std::span<const uint8_t> bytes = take(in, fieldEnd(f, h.size()) - at, ok);
  std::copy(bytes.begin(), bytes.end(), h.begin() + long(at));
  return ok;
}

}  // namespace

bool ProtoSplitter::add(std::span<const uint8_t> dwg) {
  const int v = versionOf(dwg);
  if (v < 0 || dwg.size() < kFixedEnd || dwg.size() > 0xFFFFFFFFu) return false;
  const uint32_t entities = loadU32(&dwg[kitOffEntitiesStart]);
  if (entities < sentinelLength(v) || entities - sentinelLength(v) < kFixedEnd ||
      entities - sentinelLength(v) > std::min<size_t>(dwg.size(), 0xFFFF))
    return false;
  std::vector<uint8_t> header(dwg.begin(), dwg.begin() + (entities - sentinelLength(v)));
  std::vector<uint8_t> coded = header;
  codeHeader(header, coded, v, false);
  ProtoStreams own;
  const uint32_t length = uint32_t(dwg.size());
  const std::vector<uint8_t> frame = writerFrame(header, v, length);
  size_t at = header.size();
  auto other = [&](size_t end) {
    for (; at < end; ++at) own[kProtoOtherStream].push_back(dwg[at] ^ frame[at]);
  };
  for (const Region& r : regionsOf(header, v, length)) {
    other(r.at);
    std::vector<uint8_t>& to = own[size_t(r.stream)];
    const size_t from = to.size();
    to.insert(to.end(), dwg.begin() + r.at, dwg.begin() + r.at + r.length);
    const std::vector<uint8_t> plain(dwg.begin() + r.at, dwg.begin() + r.at + r.length);
    codeEntryChecks(std::span<uint8_t>(to).subspan(from), plain, r.entrySize);
    at = size_t(r.at) + r.length;
  }
  other(dwg.size());
  // The drawing alone must join back to the same bytes.
  ProtoJoiner check;
  ProtoStreamSpans spans;
  std::vector<std::vector<uint8_t>> one{coded};
  ProtoStreams heads = own;
  heads[kProtoHeaderStream] = fieldMajor(one);
  for (int k = 0; k < kProtoStreamCount; ++k) spans[size_t(k)] = heads[size_t(k)];
  const std::vector<uint16_t> lengths{uint16_t(header.size())};
  if (!check.begin(lengths, spans)) return false;
  std::optional<std::vector<uint8_t>> back = check.next(length);
  if (!back || !std::equal(back->begin(), back->end(), dwg.begin(), dwg.end()) || !check.allUsed()) return false;
  headerLengths_.push_back(uint16_t(header.size()));
  headers_.push_back(std::move(coded));
  for (int k = 0; k < kProtoStreamCount; ++k)
    rest_[size_t(k)].insert(rest_[size_t(k)].end(), own[size_t(k)].begin(), own[size_t(k)].end());
  return true;
}

ProtoStreams ProtoSplitter::streams() const {
  ProtoStreams out = rest_;
  out[kProtoHeaderStream] = fieldMajor(headers_);
  return out;
}

bool ProtoJoiner::begin(std::span<const uint16_t> headerLengths, const ProtoStreamSpans& streams) {
  streams_ = streams;
  headers_.clear();
  next_ = 0;
  // Every header byte is stored (a date in one more), so lengths beyond the
  // stream are damage, found before anything is made.
  uint64_t total = 0;
  for (uint16_t n : headerLengths) total += n;
  if (total > streams_[kProtoHeaderStream].size()) return false;
  for (uint16_t n : headerLengths) headers_.emplace_back(n);
  std::span<const uint8_t>& in = streams_[kProtoHeaderStream];
  for (size_t f : fieldOrder())
    for (std::vector<uint8_t>& h : headers_)
      if (h.size() > kFieldStarts[f] && !readField(in, f, h)) return false;
  return in.empty();
}

std::optional<std::vector<uint8_t>> ProtoJoiner::next(uint32_t length) {
  if (next_ >= headers_.size()) return std::nullopt;
  std::vector<uint8_t>& coded = headers_[next_++];
  const int v = versionOf(coded);
  if (v < 0 || coded.size() < kFixedEnd || coded.size() > length) return std::nullopt;
  // Every byte after the header comes from a stream.
  uint64_t left = 0;
  for (size_t k = kProtoTableStreams; k < kProtoStreamCount; ++k) left += streams_[k].size();
  if (length - coded.size() > left) return std::nullopt;
  std::vector<uint8_t> header = coded;
  codeHeader(header, coded, v, true);
  std::vector<uint8_t> out(header);
  out.reserve(length);
  const std::vector<uint8_t> frame = writerFrame(header, v, length);
  bool ok = true;
  auto other = [&](size_t end) {
    std::span<const uint8_t> bytes = take(streams_[kProtoOtherStream], end - out.size(), ok);
    for (uint8_t b : bytes) out.push_back(b ^ frame[out.size()]);
  };
  for (const Region& r : regionsOf(header, v, length)) {
    other(r.at);
    std::span<const uint8_t> bytes = take(streams_[size_t(r.stream)], r.length, ok);
    if (!ok) return std::nullopt;
    const size_t from = out.size();
    out.insert(out.end(), bytes.begin(), bytes.end());
    std::span<uint8_t> entries = std::span<uint8_t>(out).subspan(from);
    if (r.entrySize > 2) {
      const std::vector<uint8_t> plain(entries.begin(), entries.end());
      codeEntryChecks(entries, plain, r.entrySize);
    }
  }
  other(length);
  if (!ok) return std::nullopt;
  return out;
}

bool ProtoJoiner::allUsed() const {
  if (next_ != headers_.size()) return false;
  return std::all_of(streams_.begin(), streams_.end(), [](const auto& s) { return s.empty(); });
}
