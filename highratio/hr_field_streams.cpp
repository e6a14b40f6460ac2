#include "highratio/hr_field_streams.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "base/item.h"
#include "defjam/record_walk.h"
#include "defjam/table_records.h"
#include "highratio/hr_proto_streams.h"
#include "library/lib_format.h"

namespace {

const std::string kCorrupted = "\nCorrupted library file.";
// Format 1 has no prototype part.
constexpr uint8_t kFormFormat = 2;
constexpr uint8_t kFormFormatNoPrototypes = 1;

// The streams: one per field kind and, for the kinds whose values differ
// most between fields, one for each of a few group codes (texts and shorts
// of layers, texts, block names), for each coordinate of a point (reals and
// packed coordinates) or for a class of entity types (group codes and point
// headers); real payloads also by their width.
constexpr int kSubStreams = 4;
constexpr int kStreamCount = kDjFieldCount * kSubStreams * 4;

// The group codes and points of an entity follow from its type: each class
// of types has its own streams of them.
int entityClass(int type) {
  switch (type) {
    case etLine: case et3dLine: case etTrace: case etSolid: case et3dFace: return 1;
    case etVertex: case etPolyline: case etSeqend: return 2;
    case etText: case etAttdef: case etAttrib: case etInsert: case etDimension: return 3;
    default: return 0;
  }
}

int subStreamOf(const DjFieldTag& f) {
  switch (f.kind) {
    case DjField::groupCode:
    case DjField::pointHeader:
      return entityClass(f.entity);
    case DjField::textLength:
    case DjField::textBytes:
    case DjField::shortValue:
      switch (f.code) {
        case 8: case 10: return 1;
        case 1: case 11: case 62: return 2;
        case 2: case 3: case 70: return 3;
        default: return 0;
      }
    case DjField::realCode:
    case DjField::realPayload:
    case DjField::quantBits: {
      const CType t = ctypeOf(f.code);
      return t == ctPoint2 || t == ctPoint3 ? 1 + std::clamp(f.axis, 0, 2) : 0;
    }
    default: return 0;
  }
}

// A real's payload of more than one byte goes to a stream of its width,
// its bytes most significant first (sign and exponent before the mantissa).
bool reversed(const DjFieldTag& f) { return f.kind == DjField::realPayload && f.width > 1 && f.width <= 8; }

int streamOf(const DjFieldTag& f) {
  int sub = subStreamOf(f);
  if (f.kind == DjField::realPayload) sub += kSubStreams * (f.width == 1 ? 0 : f.width == 2 ? 1 : f.width <= 4 ? 2 : 3);
  return int(f.kind) * kSubStreams * 4 + sub;
}

using Streams = std::vector<std::vector<uint8_t>>;

// Hands out the bytes of a member's records, each copied to its stream.
class SplitTap : public DjTap {
 public:
  SplitTap(std::span<const uint8_t> data, Streams& out) : data_(data), out_(out) {}
  int get(const DjFieldTag& field) override {
    if (pos_ >= data_.size()) return -1;
    if (!reversed(field)) {
      out_[size_t(streamOf(field))].push_back(data_[pos_]);
    } else if (field.index == 0) {
      const size_t w = size_t(field.width);
      if (data_.size() - pos_ < w) return -1;
      for (size_t i = w; i-- > 0;) out_[size_t(streamOf(field))].push_back(data_[pos_ + i]);
    }
    return data_[pos_++];
  }
  bool atEnd() const { return pos_ == data_.size(); }

 private:
  std::span<const uint8_t> data_;
  Streams& out_;
  size_t pos_ = 0;
};

// Takes each byte from the stream of its field, in the order the records
// read them, and collects the records' bytes (at most `limit`).
class JoinTap : public DjTap {
 public:
  JoinTap(std::vector<std::span<const uint8_t>>& streams, size_t limit) : streams_(streams), limit_(limit) {}
  int get(const DjFieldTag& field) override {
    if (out.size() >= limit_) return -1;
    std::span<const uint8_t>& s = streams_[size_t(streamOf(field))];
    int b = -1;
    if (!reversed(field)) {
      if (s.empty()) return -1;
      b = s.front();
      s = s.subspan(1);
    } else {
      if (field.index == 0) {
        const size_t w = size_t(field.width);
        if (s.size() < w) return -1;
        for (size_t i = 0; i < w; ++i) value_[i] = s[w - 1 - i];
        s = s.subspan(w);
      }
      b = value_[size_t(std::clamp(field.index, 0, 7))];
    }
    out.push_back(uint8_t(b));
    return b;
  }
  std::vector<uint8_t> out;

 private:
  std::vector<std::span<const uint8_t>>& streams_;
  size_t limit_;
  uint8_t value_[8] = {};
};

// Little-endian fields of a span; a read past its end gives nothing.
struct Bytes {
  std::span<const uint8_t> data;
  std::optional<uint32_t> u32(uint64_t at) const {
    if (at > data.size() || data.size() - at < 4) return std::nullopt;
    return getU32(data.data() + at);
  }
  std::optional<uint16_t> u16(uint64_t at) const {
    if (at > data.size() || data.size() - at < 2) return std::nullopt;
    return getU16(data.data() + at);
  }
  std::optional<uint8_t> u8(uint64_t at) const {
    if (at >= data.size()) return std::nullopt;
    return data[at];
  }
};

// The one-byte value of the newest property `name`, if any.
std::optional<uint8_t> property(const Bytes& lib, std::string_view name) {
  std::optional<uint32_t> off = lib.u32(kTableHeadsOffset + slotProperties * kTableHeadLength + 1);
  for (int guard = 0; off && *off != 0 && guard < 4096; ++guard) {
    std::optional<uint8_t> type = lib.u8(*off), length = lib.u8(*off + 1);
    if (type != recProperty || !length || lib.data.size() - *off < 2u + *length + 6) return std::nullopt;
    const uint8_t* at = lib.data.data() + *off;
    const std::string_view stored(reinterpret_cast<const char*>(at + 2), *length);
    const uint32_t next = getU32(at + 2 + *length);
    if (stored == name && at[2 + *length + 4] == 1) return at[2 + *length + 5];
    if (next >= *off) return std::nullopt;
    off = next;
  }
  return std::nullopt;
}

LibraryProperties propertiesOf(const Bytes& lib) {
  LibraryProperties p;
  if (lib.data.size() >= 5) p.version = 10 * (lib.data[3] - '0') + (lib.data[4] - '0');
  const auto rbuf = property(lib, kPropRealRing), r = property(lib, kPropCodecR), c = property(lib, kPropPacking),
             fr = property(lib, kPropFraction), kind = property(lib, kPropKind);
  p.realRingSize = rbuf ? *rbuf : kDefaultRealRingSize;
  p.codecR = r ? *r : 1;
  p.hasPacking = c.has_value();
  p.packing = c ? *c : packRaw;
  p.quantize = fr.has_value();
  p.fractionBits = fr ? *fr : 0;
  p.kind = kind ? int(*kind) : int(kindShared);
  return p;
}

// One drawing member's stream taken apart: where it is, how its chunks are
// framed and which records it holds.
struct MemberForm {
  uint32_t at = 0;              // offset of its stream's contents in the runs
  uint32_t contentsLength = 0;  // record bytes (a prototype: its file's bytes)
  uint16_t chunkLength = 0;     // of every chunk but the last; 0: a raw stream
  std::vector<uint8_t> types;   // the records, in stored order
  bool prototype = false;       // a prototype drawing ("_DWG"), not drawing records
  uint16_t headerLength = 0;    // a prototype's
};

uint32_t streamLengthOf(const MemberForm& m) {
  if (m.chunkLength == 0) return m.contentsLength;
  const uint32_t chunks = (m.contentsLength + m.chunkLength - 1) / m.chunkLength;
  return m.contentsLength + chunks * kChunkHeaderSize;
}

// The record types of a drawing member in stored order, from its dependency
// list (the drawing's own record first, at 0); none when the list does not
// describe records in order.
std::optional<std::vector<uint8_t>> recordTypes(const Bytes& lib, uint32_t depends, uint32_t contentsLength) {
  std::vector<std::pair<uint32_t, uint8_t>> records{{0, djBlock}};
  if (depends != 0) {
    std::optional<uint8_t> type = lib.u8(depends);
    std::optional<uint16_t> count = lib.u16(uint64_t(depends) + 1);
    if (type != recDepends || !count) return std::nullopt;
    uint64_t at = uint64_t(depends) + kDependsHeaderLength;
    for (uint16_t i = 0; i < *count; ++i) {
      std::optional<uint8_t> t = lib.u8(at), n = lib.u8(at + 1);
      if (!t || !n) return std::nullopt;
      std::optional<uint32_t> position = lib.u32(at + 2 + *n);
      std::optional<uint8_t> children = lib.u8(at + 6 + *n);
      if (!position || children != kNoChildren) return std::nullopt;
      if (*t != djBlock && *t != djLinetype && *t != djLayer && *t != djStyle) return std::nullopt;
      records.emplace_back(*position, *t);
      at += 7 + *n;
    }
  }
  std::sort(records.begin(), records.end());
  std::vector<uint8_t> types;
  for (size_t i = 0; i < records.size(); ++i) {
    if ((i > 0 && records[i].first <= records[i - 1].first) || records[i].first >= contentsLength)
      return std::nullopt;
    types.push_back(records[i].second);
  }
  return types;
}

// The records' bytes of the stream at `at` (its length field), with the
// framing that gives the stream back; none when the chunks are not all
// stored or not framed the regular way.
std::optional<std::vector<uint8_t>> streamContents(const Bytes& lib, uint64_t at, bool chunked, MemberForm& m) {
  std::optional<uint32_t> length = lib.u32(at);
  if (!length || lib.data.size() - at - 4 < *length) return std::nullopt;
  std::span<const uint8_t> s = lib.data.subspan(size_t(at + 4), *length);
  std::vector<uint8_t> contents;
  if (!chunked) {
    contents.assign(s.begin(), s.end());
  } else {
    while (!s.empty()) {
      if (s.size() < kChunkHeaderSize) return std::nullopt;
      const uint16_t n = getU16(s.data());
      if (n == 0 || getU16(s.data() + 2) != n || s.size() - kChunkHeaderSize < n) return std::nullopt;
      if (m.chunkLength == 0) m.chunkLength = n;
      // Every chunk but the last has the first one's length.
      if (n > m.chunkLength || (n < m.chunkLength && s.size() != kChunkHeaderSize + n)) return std::nullopt;
      contents.insert(contents.end(), s.begin() + kChunkHeaderSize, s.begin() + kChunkHeaderSize + n);
      s = s.subspan(kChunkHeaderSize + n);
    }
    if (m.chunkLength == 0) return std::nullopt;
  }
  m.contentsLength = uint32_t(contents.size());
  if (streamLengthOf(m) != *length) return std::nullopt;
  return contents;
}

// Joins one member's records from the streams; none when they do not read.
std::optional<std::vector<uint8_t>> joinMember(std::vector<std::span<const uint8_t>>& streams,
                                               const MemberForm& m, const LibraryProperties& p) {
  JoinTap tap(streams, m.contentsLength);
  DjReader r(tap);
  if (!walkDrawingRecords(r, m.types, p) || tap.out.size() != m.contentsLength) return std::nullopt;
  return std::move(tap.out);
}

// Takes one member's records apart into `streams`; false (streams as they
// were) when they do not parse or do not join back to the same bytes.
bool splitMember(std::span<const uint8_t> contents, const MemberForm& m, const LibraryProperties& p,
                 Streams& streams) {
  Streams own(kStreamCount);
  SplitTap tap(contents, own);
  DjReader r(tap);
  if (!walkDrawingRecords(r, m.types, p) || !tap.atEnd()) return false;
  std::vector<std::span<const uint8_t>> spans(own.begin(), own.end());
  std::optional<std::vector<uint8_t>> back = joinMember(spans, m, p);
  if (!back || !std::equal(back->begin(), back->end(), contents.begin(), contents.end())) return false;
  for (int k = 0; k < kStreamCount; ++k) streams[k].insert(streams[k].end(), own[k].begin(), own[k].end());
  return true;
}

void putU32To(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void putU16To(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// The header of the form: format, the library's codec properties, members
// (in stream order), each field of every member before the next field.
std::vector<uint8_t> formHeader(const LibraryProperties& p, const std::vector<MemberForm>& members) {
  std::vector<uint8_t> out{kFormFormat,
                           uint8_t(p.version),
                           uint8_t(p.realRingSize),
                           uint8_t(p.codecR),
                           uint8_t(p.hasPacking),
                           uint8_t(p.packing),
                           uint8_t(p.quantize),
                           uint8_t(p.fractionBits),
                           uint8_t(p.kind)};
  putU32To(out, uint32_t(members.size()));
  for (const MemberForm& m : members) out.push_back(m.prototype ? 1 : 0);
  uint64_t end = 0;  // of the member before
  for (const MemberForm& m : members) {
    putU32To(out, uint32_t(m.at - end));
    end = uint64_t(m.at) + streamLengthOf(m);
  }
  for (const MemberForm& m : members) putU32To(out, m.contentsLength);
  for (const MemberForm& m : members) putU32To(out, m.contentsLength - m.chunkLength);
  for (const MemberForm& m : members) {
    if (m.prototype) continue;
    putU16To(out, uint16_t(m.types.size()));
    out.insert(out.end(), m.types.begin(), m.types.end());
  }
  for (const MemberForm& m : members)
    if (m.prototype) putU16To(out, m.headerLength);
  return out;
}

}  // namespace

namespace {

// The member records on the arrival chain that the body holds: offset and
// name length, by offset.
std::vector<std::pair<uint32_t, uint8_t>> bodyRecords(const Bytes& lib, uint32_t bodyStart, bool flagsByte) {
  std::vector<std::pair<uint32_t, uint8_t>> found;
  std::optional<uint32_t> off = lib.u32(kTableHeadsOffset + slotArrival * kTableHeadLength + 1);
  for (int guard = 0; off && *off >= std::max(bodyStart, kRecordsOffset) && guard < 1 << 20; ++guard) {
    std::optional<uint8_t> type = lib.u8(*off), n = lib.u8(*off + 1);
    if (type != recMember || !n) break;
    std::optional<uint32_t> arrival = lib.u32(uint64_t(*off) + 2 + *n + (flagsByte ? 1 : 0) + 12);
    if (!arrival || lib.data.size() - *off < 2u + *n + (flagsByte ? 1 : 0) + kMemberLinksLength) break;
    found.emplace_back(*off, *n);
    if (*arrival >= *off) break;
    off = *arrival;
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The stream contents of the member whose record is at `record` when its
// name ends with `suffix`, it has no password and its stream is the run of
// `runLength` bytes; the member's framing and place go to `m`.
std::optional<std::vector<uint8_t>> memberContents(const Bytes& lib, uint32_t record, uint8_t nameLength,
                                                   std::string_view suffix, uint32_t runLength,
                                                   const LibraryProperties& p, MemberForm& m) {
  const bool flagsByte = p.version >= kFlagsByteVersion;
  const std::string_view name(reinterpret_cast<const char*>(lib.data.data() + record + 2), nameLength);
  if (!name.ends_with(suffix)) return std::nullopt;
  const uint64_t links = uint64_t(record) + 2 + nameLength + (flagsByte ? 1 : 0);
  if (flagsByte && (lib.data[links - 1] & kMemberHasPassword)) return std::nullopt;
  const uint64_t at = links + kMemberLinksLength + kMemberArchiveLength;
  std::optional<std::vector<uint8_t>> contents = streamContents(lib, at, p.hasPacking && p.packing == packCx, m);
  if (!contents || contents->empty() || streamLengthOf(m) != runLength) return std::nullopt;
  m.at = uint32_t(at);
  return contents;
}

// The drawing member whose record is at `record`, taken apart into
// `streams` when it can be.
std::optional<MemberForm> takeApart(const Bytes& lib, uint32_t record, uint8_t nameLength, uint32_t runLength,
                                    const LibraryProperties& p, Streams& streams) {
  MemberForm m;
  std::optional<std::vector<uint8_t>> contents =
      memberContents(lib, record, nameLength, kSuffixEntities, runLength, p, m);
  const bool flagsByte = p.version >= kFlagsByteVersion;
  std::optional<uint32_t> depends = lib.u32(uint64_t(record) + 2 + nameLength + (flagsByte ? 1 : 0) + 16);
  if (!contents || !depends) return std::nullopt;
  std::optional<std::vector<uint8_t>> types = recordTypes(lib, *depends, m.contentsLength);
  if (!types || types->size() > 0xFFFF) return std::nullopt;
  m.types = std::move(*types);
  if (!splitMember(*contents, m, p, streams)) return std::nullopt;
  return m;
}

// The prototype member whose record is at `record`, taken apart by
// `prototypes` when it can be.
std::optional<MemberForm> takeApartPrototype(const Bytes& lib, uint32_t record, uint8_t nameLength,
                                             uint32_t runLength, const LibraryProperties& p,
                                             ProtoSplitter& prototypes) {
  MemberForm m;
  std::optional<std::vector<uint8_t>> contents =
      memberContents(lib, record, nameLength, kSuffixPrototype, runLength, p, m);
  if (!contents || !prototypes.add(*contents)) return std::nullopt;
  m.headerLength = prototypes.headerLengths().back();
  return m;
}

}  // namespace

std::vector<uint8_t> splitFieldStreams(std::span<const uint8_t> library, uint32_t bodyStart,
                                       std::span<const HrRun> runs) {
  const Bytes lib{library};
  const LibraryProperties p = propertiesOf(lib);
  // Only an archive-kind library keeps all of a drawing's records in its
  // member (the others read them against prototypes stored elsewhere).
  if (bodyStart > library.size() || p.packing > packCx || p.kind != kindArchive) return {};
  std::vector<uint8_t> held;  // the runs, one after another
  std::vector<uint64_t> runAt;
  for (const HrRun& r : runs) {
    if (uint64_t(r.offset) + r.length > library.size()) return {};
    runAt.push_back(held.size());
    held.insert(held.end(), library.begin() + r.offset, library.begin() + r.offset + r.length);
  }
  // The member records in the order of their streams.
  const bool flagsByte = p.version >= kFlagsByteVersion;
  std::vector<std::tuple<uint64_t, uint32_t, uint8_t>> order;
  for (const auto& [record, n] : bodyRecords(lib, bodyStart, flagsByte))
    order.emplace_back(uint64_t(record) + 2 + n + (flagsByte ? 1 : 0) + kMemberLinksLength + kMemberArchiveLength +
                           kStreamLengthSize,
                       record, n);
  std::sort(order.begin(), order.end());
  Streams streams(kStreamCount);
  ProtoSplitter prototypes;
  std::vector<MemberForm> members;
  std::vector<uint8_t> rest;
  uint64_t copied = 0;  // runs bytes handled so far
  for (const auto& [contents, record, nameLength] : order) {
    const auto run = std::lower_bound(runs.begin(), runs.end(), contents,
                                      [](const HrRun& r, uint64_t at) { return r.offset < at; });
    if (run == runs.end() || run->offset != contents) continue;
    const uint64_t at = runAt[size_t(run - runs.begin())];
    if (at < copied) continue;
    std::optional<MemberForm> m = takeApart(lib, record, nameLength, run->length, p, streams);
    const bool prototype = !m;
    if (prototype) m = takeApartPrototype(lib, record, nameLength, run->length, p, prototypes);
    if (!m) continue;
    m->at = uint32_t(at);
    rest.insert(rest.end(), held.begin() + long(copied), held.begin() + long(at));
    copied = at + run->length;
    m->prototype = prototype;
    members.push_back(std::move(*m));
  }
  if (members.empty()) return {};
  rest.insert(rest.end(), held.begin() + long(copied), held.end());
  const ProtoStreams protoStreams = prototypes.streams();
  std::vector<uint8_t> out = formHeader(p, members);
  putU32To(out, uint32_t(rest.size()));
  const auto used = std::count_if(streams.begin(), streams.end(), [](const auto& s) { return !s.empty(); });
  out.push_back(uint8_t(used));
  out.push_back(uint8_t(used >> 8));
  for (size_t k = 0; k < streams.size(); ++k) {
    if (streams[k].empty()) continue;
    out.push_back(uint8_t(k));
    out.push_back(uint8_t(k >> 8));
    putU32To(out, uint32_t(streams[k].size()));
  }
  if (!prototypes.headerLengths().empty())
    for (const auto& s : protoStreams) putU32To(out, uint32_t(s.size()));
  out.insert(out.end(), rest.begin(), rest.end());
  for (const auto& s : streams) out.insert(out.end(), s.begin(), s.end());
  for (const auto& s : protoStreams) out.insert(out.end(), s.begin(), s.end());
  return out;
}

namespace {

// Reads the form's fields in order; a read past the end fails every later one.
struct FormReader {
  std::span<const uint8_t> data;
  size_t pos = 0;
  bool ok = true;
  std::span<const uint8_t> take(uint64_t n) {
    if (!ok || data.size() - pos < n) {
      ok = false;
      return {};
    }
    std::span<const uint8_t> s = data.subspan(pos, size_t(n));
    pos += size_t(n);
    return s;
  }
  uint32_t u32() {
    std::span<const uint8_t> s = take(4);
    return ok ? getU32(s.data()) : 0;
  }
  uint16_t u16() {
    std::span<const uint8_t> s = take(2);
    return ok ? getU16(s.data()) : 0;
  }
  uint8_t u8() {
    std::span<const uint8_t> s = take(1);
    return ok ? s[0] : 0;
  }
};

// A member's stream contents as stored: its records in chunks.
bool emitStream(const MemberForm& m, std::span<const uint8_t> contents,
                const std::function<bool(std::span<const uint8_t>)>& sink) {
  uint8_t head[kChunkHeaderSize];
  if (m.chunkLength == 0) return sink(contents);
  while (!contents.empty()) {
    const size_t n = std::min<size_t>(m.chunkLength, contents.size());
    putU16(head, uint16_t(n));
    putU16(head + 2, uint16_t(n));
    if (!sink({head, kChunkHeaderSize}) || !sink(contents.first(n))) return false;
    contents = contents.subspan(n);
  }
  return true;
}

}  // namespace

namespace {

// The parts of a field-stream form.
struct Form {
  LibraryProperties p;
  std::vector<MemberForm> members;
  std::vector<uint16_t> headerLengths;  // of the prototypes, in order
  std::span<const uint8_t> rest;
  std::vector<std::span<const uint8_t>> streams;
  ProtoStreamSpans prototypeStreams{};
};

bool readProperties(FormReader& in, LibraryProperties& p) {
  p.version = in.u8();
  p.realRingSize = in.u8();
  p.codecR = in.u8();
  p.hasPacking = in.u8() != 0;
  p.packing = in.u8();
  p.quantize = in.u8() != 0;
  p.fractionBits = in.u8();
  p.kind = in.u8();
  return in.ok && p.realRingSize != 0 && p.codecR >= 1 && p.codecR <= 3 && p.fractionBits <= kMaxFractionBits;
}

// The members of a form of format 1: drawing records only.
bool readMembersNoPrototypes(FormReader& in, Form& f) {
  const uint32_t count = in.u32();
  if (!in.ok || count > in.data.size() / 12) return false;
  f.members.resize(count);
  for (MemberForm& m : f.members) {
    m.at = in.u32();
    m.contentsLength = in.u32();
    m.chunkLength = in.u16();
    std::span<const uint8_t> types = in.take(in.u16());
    m.types.assign(types.begin(), types.end());
  }
  return in.ok;
}

bool readMembers(FormReader& in, Form& f) {
  const uint32_t count = in.u32();
  if (!in.ok || count > in.data.size() / 13) return false;
  f.members.resize(count);
  for (MemberForm& m : f.members) m.prototype = in.u8() != 0;
  std::vector<uint32_t> gaps(count);
  for (uint32_t& gap : gaps) gap = in.u32();
  for (MemberForm& m : f.members) m.contentsLength = in.u32();
  for (MemberForm& m : f.members) {
    const uint32_t chunk = m.contentsLength - in.u32();
    if (chunk > 0xFFFF) return false;
    m.chunkLength = uint16_t(chunk);
  }
  for (MemberForm& m : f.members) {
    if (m.prototype) continue;
    std::span<const uint8_t> types = in.take(in.u16());
    m.types.assign(types.begin(), types.end());
  }
  for (MemberForm& m : f.members)
    if (m.prototype) f.headerLengths.push_back(m.headerLength = in.u16());
  uint64_t end = 0;
  for (size_t i = 0; i < count && in.ok; ++i) {
    const uint64_t at = end + gaps[i];
    if (at > 0xFFFFFFFFu) return false;
    f.members[i].at = uint32_t(at);
    end = at + streamLengthOf(f.members[i]);
  }
  return in.ok;
}

bool readForm(std::span<const uint8_t> bytes, Form& f) {
  FormReader in{bytes};
  const uint8_t format = in.u8();
  if ((format != kFormFormat && format != kFormFormatNoPrototypes) || !readProperties(in, f.p)) return false;
  if (!(format == kFormFormat ? readMembers(in, f) : readMembersNoPrototypes(in, f))) return false;
  const uint32_t restLength = in.u32();
  std::vector<uint32_t> lengths(kStreamCount);
  const uint16_t used = in.u16();
  for (uint16_t i = 0, last = 0; i < used && in.ok; ++i) {
    const uint16_t k = in.u16();
    if (k >= kStreamCount || (i > 0 && k <= last)) return false;
    lengths[k] = in.u32();
    last = k;
  }
  std::array<uint32_t, kProtoStreamCount> protoLengths{};
  if (!f.headerLengths.empty())
    for (uint32_t& n : protoLengths) n = in.u32();
  f.rest = in.take(restLength);
  for (uint32_t n : lengths) f.streams.push_back(in.take(n));
  for (size_t k = 0; k < protoLengths.size(); ++k) f.prototypeStreams[k] = in.take(protoLengths[k]);
  return in.ok && in.pos == bytes.size();
}

}  // namespace

Status joinFieldStreams(std::span<const uint8_t> bytes, const std::function<bool(std::span<const uint8_t>)>& sink) {
  const Status corrupted = Status::error(kCorrupted);
  const Status full = Status::error("\nError: out of disk space.");
  Form f;
  if (!readForm(bytes, f)) return corrupted;
  ProtoJoiner prototypes;
  if (!prototypes.begin(f.headerLengths, f.prototypeStreams)) return corrupted;
  std::span<const uint8_t> rest = f.rest;
  uint64_t at = 0;  // runs bytes given so far
  for (const MemberForm& m : f.members) {
    if (m.at < at || m.at - at > rest.size()) return corrupted;
    if (!sink(rest.first(size_t(m.at - at)))) return full;
    rest = rest.subspan(size_t(m.at - at));
    std::optional<std::vector<uint8_t>> contents =
        m.prototype ? prototypes.next(m.contentsLength) : joinMember(f.streams, m, f.p);
    if (!contents || contents->size() != m.contentsLength) return corrupted;
    if (!emitStream(m, *contents, sink)) return full;
    at = uint64_t(m.at) + streamLengthOf(m);
  }
  for (const auto& s : f.streams)
    if (!s.empty()) return corrupted;
  if (!prototypes.allUsed()) return corrupted;
  if (!sink(rest)) return full;
  return Status::ok();
}
