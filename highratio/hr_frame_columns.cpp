#include "highratio/hr_frame_columns.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "highratio/hr_varint.h"
#include "library/lib_format.h"

namespace {

enum Column : size_t {
  colHead,            // the file's signature and table heads (first segment)
  colTypes,           // record type bytes
  colNames,           // member names: u8 bytes dropped from the end of the previous one, the bytes added, 0
  colFlags,           // flags byte, and the u16 password check when flagged
  colGreater,         // tree and same-hash links
  colSmaller,
  colSame,
  colArrival,         // arrival link against the previous member record
  colDepends,         // dependency-list link
  colDates,           // date/time as a delta to the previous member's
  colSizes,           // size (or the prototype field)
  colSpaces,          // space: as the member before, as the drawing's extent, or against the stream length
  colStreams,         // member stream lengths
  colDependsHeads,    // entry count, next link of each dependency list
  colEntryTypes,      // entry type bytes
  colEntryNames,      // u8 length, name
  colEntryPositions,  // entry positions, each against the one before in its list
  colProperties,      // property records (next link coded), system-variable stream lengths
  colSysVars,         // system-variable stream bytes
  kColumnCount
};

constexpr uint32_t kFileHeadLength = kRecordsOffset;

// Reads the fields of a frame in order, keeping the body position (the
// runs between the frame's pieces counted in).
class FrameCursor {
 public:
  FrameCursor(std::span<const uint8_t> frame, uint64_t bodyStart) : frame_(frame), pos_(bodyStart) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == frame_.size(); }
  uint64_t pos() const { return pos_; }
  void skipRun(uint32_t length) { pos_ += length; }
  std::span<const uint8_t> bytes(size_t n) {
    if (!ok_ || n > frame_.size() - at_) return ok_ = false, std::span<const uint8_t>();
    std::span<const uint8_t> b = frame_.subspan(at_, n);
    at_ += n;
    pos_ += n;
    return b;
  }
  uint8_t u8() { return read(1); }
  uint16_t u16() { return uint16_t(read(2)); }
  uint32_t u32() { return read(4); }

 private:
  uint32_t read(size_t n) {
    std::span<const uint8_t> b = bytes(n);
    uint32_t v = 0;
    for (size_t i = 0; i < b.size(); ++i) v |= uint32_t(b[i]) << (8 * i);
    return v;
  }
  std::span<const uint8_t> frame_;
  size_t at_ = 0;
  uint64_t pos_;
  bool ok_ = true;
};

using Columns = std::array<std::vector<uint8_t>, kColumnCount>;

void putU32To(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void putBytes(std::vector<uint8_t>& out, std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }

// What the coder of one frame carries from record to record.
struct CodingState {
  uint64_t lastMember = 0, lastDepends = 0, lastProperty = 0;
  int64_t lastDate = 0;
  std::string lastName;
  uint32_t lastSize = 0, lastSpace = 0;
  std::map<uint32_t, uint32_t> ordinals;  // member record offset -> its number in the body
  std::vector<uint32_t> members;          // member record offsets met
  std::vector<std::string> names;         // member names met
  std::vector<uint32_t> starts;           // where each member's bytes begin (its dependency list, when just before)
  std::vector<uint64_t> ends;             // where each member's stream ends
  std::vector<uint32_t> extents;          // from pass one: each member's drawing extent
  bool afterDepends = false;              // the record just read was a dependency list
  std::vector<HrRun> runs;
  // Per member record, the numbers of the records its greater, smaller and
  // same-hash links name when the body's records make up a tree of their
  // own (-1: none).
  std::vector<std::array<int64_t, 3>> predicted;
};

// The member name tree the body's records make by themselves, inserted in
// order (a name met again takes the place of the record before, with its
// links); each link as the number of the record it names.
std::vector<std::array<int64_t, 3>> treeOfNames(const std::vector<std::string>& names) {
  std::vector<std::array<int64_t, 3>> links(names.size(), {-1, -1, -1});
  int64_t root = -1;
  // A tree that grows deep (a hostile index) stops growing: the records
  // after are then coded without it.
  uint64_t steps = 64 * uint64_t(names.size()) + (1u << 20);
  for (size_t i = 0; i < names.size(); ++i) {
    const uint16_t hash = nameHash(names[i]);
    int64_t* link = &root;
    for (; *link >= 0; --steps) {
      if (steps == 0) return links;
      const size_t at = size_t(*link);
      if (names[at] == names[i]) {
        links[i] = links[at];
        break;
      }
      const uint16_t h = nameHash(names[at]);
      link = &links[at][h < hash ? 0 : h > hash ? 1 : 2];
    }
    *link = int64_t(i);
  }
  return links;
}

// The bytes each member's drawing takes: from its start to the end of the
// stream of the last of the members that follow it at once under the same
// stem ("PLAN_DWE", "PLAN_DWG").
std::vector<uint32_t> drawingExtents(const CodingState& st) {
  const size_t n = st.members.size();
  std::vector<uint32_t> extents(n);
  uint64_t end = 0;  // of the stream of the last member of the drawing of member i
  for (size_t i = n; i-- > 0;) {
    const bool goesOn = i + 1 < n && st.members[i + 1] == st.ends[i] &&
                        drawingStemOf(st.names[i + 1]) == drawingStemOf(st.names[i]);
    if (!goesOn) end = st.ends[i];
    extents[i] = uint32_t(end - st.starts[i]);
  }
  return extents;
}

// A tree link: 0 as the body's own tree has it, else 1 for none, even for a
// member record of this body by its number, odd (3 on) for a byte distance.
uint64_t treeLinkCode(uint32_t v, uint64_t off, const CodingState& st, int which) {
  const size_t i = st.members.size();
  const int64_t expected = i < st.predicted.size() ? st.predicted[i][size_t(which)] : -2;
  auto found = st.ordinals.find(v);
  const int64_t number = v == 0 ? -1 : found != st.ordinals.end() ? int64_t(found->second) : -3;
  if (number == expected) return 0;
  if (v == 0) return 1;
  if (number >= 0) return 2 * zigzag(number - int64_t(i));
  return 2 * zigzag(int64_t(v) - int64_t(off)) + 1;
}

bool encodeMember(FrameCursor& in, uint8_t layout, uint64_t bodyEnd, CodingState& st, Columns& c) {
  const uint64_t off = in.pos() - 1;
  const uint8_t n = in.u8();
  std::span<const uint8_t> name = in.bytes(n);
  size_t shared = 0;
  while (shared < name.size() && shared < st.lastName.size() && shared < 255 && name[shared] == uint8_t(st.lastName[shared]))
    ++shared;
  if (std::find(name.begin(), name.end(), 0) != name.end()) return false;
  c[colNames].push_back(uint8_t(st.lastName.size() - shared));
  putBytes(c[colNames], name.subspan(shared));
  c[colNames].push_back(0);
  st.lastName.assign(name.begin(), name.end());
  st.names.emplace_back(name.begin(), name.end());
  uint8_t flags = 0;
  if (layout & kFrameFlagsByte) c[colFlags].push_back(flags = in.u8());
  const uint32_t greater = in.u32(), smaller = in.u32(), same = in.u32(), arrival = in.u32(), depends = in.u32();
  if (greater == off || smaller == off || same == off) return false;
  putVarint(c[colGreater], treeLinkCode(greater, off, st, 0));
  putVarint(c[colSmaller], treeLinkCode(smaller, off, st, 1));
  putVarint(c[colSame], treeLinkCode(same, off, st, 2));
  putVarint(c[colArrival], zigzag(int64_t(arrival) - int64_t(st.lastMember)));
  putVarint(c[colDepends], depends == 0 ? 0 : depends == st.lastDepends ? 1 : 2 + zigzag(int64_t(depends) - int64_t(off)));
  if ((layout & kFrameFlagsByte) && (flags & kMemberHasPassword)) putVarint(c[colFlags], in.u16());
  uint32_t space = 0;
  if (layout & kFrameArchive) {
    const uint32_t date = in.u32();
    putVarint(c[colDates], zigzag(int64_t(date) - st.lastDate));
    st.lastDate = date;
    const uint32_t size = in.u32();
    putVarint(c[colSizes], size == st.lastSize ? 0 : uint64_t(size) + 1);
    st.lastSize = size;
    space = in.u32();
  } else {
    putVarint(c[colSizes], in.u32());
  }
  const uint32_t length = in.u32();
  putVarint(c[colStreams], length);
  if (layout & kFrameArchive) {
    const size_t i = st.members.size();
    const bool extent = i < st.extents.size() && space == st.extents[i];
    putVarint(c[colSpaces], space == st.lastSpace ? 0 : extent ? 1 : zigzag(int64_t(space) - int64_t(length)) + 2);
    st.lastSpace = space;
  }
  if (!in.ok() || in.pos() + length > bodyEnd) return false;
  if (length > 0) {
    st.runs.push_back({uint32_t(in.pos()), length});
    in.skipRun(length);
  }
  st.starts.push_back(uint32_t(st.afterDepends ? st.lastDepends : off));
  st.ends.push_back(in.pos());
  st.lastMember = off;
  st.members.push_back(uint32_t(off));
  return true;
}

bool encodeDepends(FrameCursor& in, uint8_t layout, CodingState& st, Columns& c) {
  const uint64_t off = in.pos() - 1;
  const uint16_t count = in.u16();
  putVarint(c[colDependsHeads], count);
  putVarint(c[colDependsHeads], zigzag(int64_t(in.u32()) - int64_t(st.lastDepends)));
  int64_t position = 0;
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    c[colEntryTypes].push_back(in.u8());
    const uint8_t n = in.u8();
    c[colEntryNames].push_back(n);
    putBytes(c[colEntryNames], in.bytes(n));
    if (layout & kFrameDependsPositions) {
      const uint32_t at = in.u32();
      putVarint(c[colEntryPositions], zigzag(int64_t(at) - position));
      position = at;
      if (in.u8() != kNoChildren) return false;
    }
  }
  st.lastDepends = off;
  return in.ok();
}

bool isSysVarProperty(std::span<const uint8_t> name) {
  const std::string_view s(reinterpret_cast<const char*>(name.data()), name.size());
  return s.ends_with(kSuffixSysVars);
}

bool encodeProperty(FrameCursor& in, CodingState& st, Columns& c) {
  const uint64_t off = in.pos() - 1;
  const uint8_t n = in.u8();
  std::span<const uint8_t> name = in.bytes(n);
  c[colProperties].push_back(n);
  putBytes(c[colProperties], name);
  putVarint(c[colProperties], zigzag(int64_t(in.u32()) - int64_t(st.lastProperty)));
  const uint8_t valueLength = in.u8();
  c[colProperties].push_back(valueLength);
  putBytes(c[colProperties], in.bytes(valueLength));
  if (valueLength == 0 && isSysVarProperty(name)) {
    // Its stream follows, in the frame.
    const uint32_t length = in.u32();
    putVarint(c[colProperties], length);
    putBytes(c[colSysVars], in.bytes(length));
  }
  st.lastProperty = off;
  return in.ok();
}

// The file's signature and table heads: u8 1, the two version digits and
// each table head's offset (v) when they are as a library writes them, else
// u8 0 and the bytes as they are.
void encodeHead(std::span<const uint8_t> head, std::vector<uint8_t>& out) {
  bool usual = head.size() == kFileHeadLength;
  for (uint32_t i = 0; usual && i < kSignatureLength; ++i)
    usual = i == 3 || i == 4 || head[i] == uint8_t(kLibSignature[i]);
  for (int t = 0; usual && t < kTableCount; ++t) usual = head[kTableHeadsOffset + t * kTableHeadLength] == kTableLetters[t];
  if (!usual) {
    out.push_back(0);
    putBytes(out, head);
    return;
  }
  out.insert(out.end(), {1, head[3], head[4]});
  for (int t = 0; t < kTableCount; ++t) putVarint(out, getU32(&head[kTableHeadsOffset + t * kTableHeadLength + 1]));
}

std::vector<uint8_t> decodeHead(VarintReader& in) {
  if (in.u8() == 0) {
    std::span<const uint8_t> b = in.bytes(kFileHeadLength);
    return {b.begin(), b.end()};
  }
  std::vector<uint8_t> head(kLibSignature, kLibSignature + kSignatureLength);
  head[3] = in.u8();
  head[4] = in.u8();
  for (int t = 0; t < kTableCount; ++t) {
    head.push_back(uint8_t(kTableLetters[t]));
    putU32To(head, in.v32());
  }
  return head;
}

// Takes the frame apart; false on a record this coder does not know.
bool encodeFrame(const HrSegment& s, uint8_t layout, CodingState& st, Columns& c) {
  FrameCursor in(s.frame, s.keptLength);
  const uint64_t bodyEnd = uint64_t(s.keptLength) + s.bodyLength;
  if (s.keptLength == 0) encodeHead(in.bytes(kFileHeadLength), c[colHead]);
  while (in.ok() && !in.atEnd()) {
    const uint8_t type = in.u8();
    c[colTypes].push_back(type);
    bool read = false;
    if (type == recMember) read = encodeMember(in, layout, bodyEnd, st, c);
    else if (type == recDepends) read = encodeDepends(in, layout, st, c);
    else if (type == recProperty) read = encodeProperty(in, st, c);
    if (!read) return false;
    st.afterDepends = type == recDepends;
  }
  return in.ok() && in.pos() == bodyEnd;
}

std::vector<uint8_t> formOf(const Columns& c, uint8_t layout) {
  std::vector<uint8_t> out{layout};
  for (const std::vector<uint8_t>& column : c) putVarint(out, column.size());
  for (const std::vector<uint8_t>& column : c) putBytes(out, column);
  return out;
}

// ---- Joining ----

// The next member name of the names column, made from the one before.
bool nextName(VarintReader& names, std::string& last) {
  const uint8_t dropped = names.u8();
  if (dropped > last.size()) return false;
  last.resize(last.size() - dropped);
  for (uint8_t b = names.u8(); b != 0 && names.ok(); b = names.u8()) last.push_back(char(b));
  return names.ok() && last.size() <= 255;
}

// Builds the frame from the columns, the body position kept as it grows.
struct Joiner {
  std::array<VarintReader, kColumnCount> col;
  HrSegment& s;
  uint8_t layout;
  uint64_t pos;
  uint64_t bodyEnd;
  CodingState st;
  std::vector<std::pair<size_t, uint64_t>> pending;  // frame position, member number of a link
  struct SpaceField {
    size_t at;  // in the frame
    uint64_t code;
    uint32_t length;  // of the member's stream
  };
  std::vector<SpaceField> spaces;

  bool fits(int64_t v) const { return v >= 0 && v <= int64_t(UINT32_MAX); }
  void put(std::span<const uint8_t> b) {
    putBytes(s.frame, b);
    pos += b.size();
  }
  void u8(uint8_t v) { put({&v, 1}); }
  void u32(uint32_t v) {
    putU32To(s.frame, v);
    pos += 4;
  }
  bool treeLink(uint64_t code, uint64_t off, int which) {
    const size_t i = st.members.size();
    int64_t number = -1;
    if (code == 0) {
      if (i >= st.predicted.size()) return false;
      number = st.predicted[i][size_t(which)];
    } else if (code >= 2 && code % 2 == 0) {
      number = int64_t(i) + unzigzag(code / 2);
      if (number < 0) return false;
    } else if (code > 1) {
      const int64_t v = int64_t(off) + unzigzag(code / 2);
      if (!fits(v)) return false;
      u32(uint32_t(v));
      return true;
    }
    if (number >= 0) pending.push_back({s.frame.size(), uint64_t(number)});
    u32(0);
    return true;
  }
  bool relative(int64_t base, uint64_t code) {
    const int64_t v = base + unzigzag(code);
    if (!fits(v)) return false;
    u32(uint32_t(v));
    return true;
  }
  bool member();
  bool depends();
  bool property();
};

bool Joiner::member() {
  const uint64_t off = pos - 1;
  if (!nextName(col[colNames], st.lastName)) return false;
  u8(uint8_t(st.lastName.size()));
  put({reinterpret_cast<const uint8_t*>(st.lastName.data()), st.lastName.size()});
  st.names.push_back(st.lastName);
  uint8_t flags = 0;
  if (layout & kFrameFlagsByte) u8(flags = col[colFlags].u8());
  if (!treeLink(col[colGreater].varint(), off, 0) || !treeLink(col[colSmaller].varint(), off, 1) ||
      !treeLink(col[colSame].varint(), off, 2) || !relative(int64_t(st.lastMember), col[colArrival].varint()))
    return false;
  const uint64_t dependsCode = col[colDepends].varint();
  if (dependsCode < 2) u32(dependsCode == 0 ? 0 : uint32_t(st.lastDepends));
  else if (!relative(int64_t(off), dependsCode - 2)) return false;
  if ((layout & kFrameFlagsByte) && (flags & kMemberHasPassword)) {
    const uint64_t check = col[colFlags].varint();
    if (check > 0xFFFF) return false;
    const uint8_t b[2] = {uint8_t(check), uint8_t(check >> 8)};
    put(b);
  }
  const uint32_t length = col[colStreams].v32();
  if (layout & kFrameArchive) {
    const int64_t date = st.lastDate + unzigzag(col[colDates].varint());
    if (!fits(date)) return false;
    u32(uint32_t(date));
    st.lastDate = date;
    const uint64_t size = col[colSizes].varint();
    if (size > uint64_t(UINT32_MAX) + 1) return false;
    st.lastSize = size == 0 ? st.lastSize : uint32_t(size - 1);
    u32(st.lastSize);
    spaces.push_back({s.frame.size(), col[colSpaces].varint(), length});
    u32(0);
  } else {
    u32(col[colSizes].v32());
  }
  u32(length);
  if (pos + length > bodyEnd) return false;
  if (length > 0) {
    st.runs.push_back({uint32_t(pos), length});
    pos += length;
  }
  st.starts.push_back(uint32_t(st.afterDepends ? st.lastDepends : off));
  st.ends.push_back(pos);
  st.lastMember = off;
  st.members.push_back(uint32_t(off));
  return true;
}

bool Joiner::depends() {
  const uint64_t off = pos - 1;
  const uint64_t count = col[colDependsHeads].varint();
  if (count > 0xFFFF) return false;
  const uint8_t b[2] = {uint8_t(count), uint8_t(count >> 8)};
  put(b);
  if (!relative(int64_t(st.lastDepends), col[colDependsHeads].varint())) return false;
  int64_t position = 0;
  for (uint64_t i = 0; i < count; ++i) {
    u8(col[colEntryTypes].u8());
    const uint8_t n = col[colEntryNames].u8();
    u8(n);
    put(col[colEntryNames].bytes(n));
    if (layout & kFrameDependsPositions) {
      position += unzigzag(col[colEntryPositions].varint());
      if (!fits(position)) return false;
      u32(uint32_t(position));
      u8(kNoChildren);
    }
    if (!col[colEntryNames].ok() || pos > bodyEnd) return false;
  }
  st.lastDepends = off;
  return true;
}

bool Joiner::property() {
  const uint64_t off = pos - 1;
  VarintReader& p = col[colProperties];
  const uint8_t n = p.u8();
  std::span<const uint8_t> name = p.bytes(n);
  u8(n);
  put(name);
  if (!relative(int64_t(st.lastProperty), p.varint())) return false;
  const uint8_t valueLength = p.u8();
  u8(valueLength);
  put(p.bytes(valueLength));
  if (valueLength == 0 && isSysVarProperty(name)) {
    const uint32_t length = p.v32();
    u32(length);
    put(col[colSysVars].bytes(length));
  }
  st.lastProperty = off;
  return p.ok();
}

bool sameRuns(const std::vector<HrRun>& a, const std::vector<HrRun>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const HrRun& x, const HrRun& y) { return x.offset == y.offset && x.length == y.length; });
}

// The member names the columns hold, in order.
std::optional<std::vector<std::string>> namesOf(VarintReader types, VarintReader names) {
  std::vector<std::string> out;
  std::string last;
  while (!types.atEnd()) {
    if (types.u8() != recMember) continue;
    if (!nextName(names, last)) return std::nullopt;
    out.push_back(last);
  }
  return out;
}

bool joinRecords(Joiner& j) {
  std::optional<std::vector<std::string>> names = namesOf(j.col[colTypes], j.col[colNames]);
  if (!names) return false;
  j.st.predicted = treeOfNames(*names);
  if (j.s.keptLength == 0) j.put(decodeHead(j.col[colHead]));
  VarintReader& types = j.col[colTypes];
  while (!types.atEnd()) {
    const uint8_t type = types.u8();
    j.u8(type);
    bool joined = false;
    if (type == recMember) joined = j.member();
    else if (type == recDepends) joined = j.depends();
    else if (type == recProperty) joined = j.property();
    if (!joined || j.pos > j.bodyEnd) return false;
    j.st.afterDepends = type == recDepends;
  }
  const std::vector<uint32_t> extents = j.st.names.size() == j.st.members.size() ? drawingExtents(j.st)
                                                                                 : std::vector<uint32_t>();
  uint32_t lastSpace = 0;
  for (size_t k = 0; k < j.spaces.size(); ++k) {
    const Joiner::SpaceField& f = j.spaces[k];
    int64_t space = f.code == 0 ? lastSpace : f.code == 1 && k < extents.size() ? extents[k] : -1;
    if (f.code >= 2) space = int64_t(f.length) + unzigzag(f.code - 2);
    if (!j.fits(space)) return false;
    putU32(j.s.frame.data() + f.at, lastSpace = uint32_t(space));
  }
  for (const auto& [at, number] : j.pending) {
    if (number >= j.st.members.size()) return false;
    putU32(j.s.frame.data() + at, j.st.members[size_t(number)]);
  }
  for (const VarintReader& c : j.col)
    if (!c.ok() || !c.atEnd()) return false;
  return j.pos == j.bodyEnd;
}

}  // namespace

bool joinFrameColumns(std::span<const uint8_t> columns, HrSegment& segment) {
  VarintReader head(columns);
  const uint8_t layout = head.u8();
  std::array<uint64_t, kColumnCount> lengths{};
  for (uint64_t& n : lengths) n = head.varint();
  if (!head.ok() || layout > (kFrameFlagsByte | kFrameArchive | kFrameDependsPositions)) return false;
  std::array<std::span<const uint8_t>, kColumnCount> parts;
  for (size_t k = 0; k < kColumnCount; ++k) parts[k] = head.bytes(lengths[k]);
  if (!head.ok() || !head.atEnd()) return false;
  segment.frame.clear();
  segment.runs.clear();
  Joiner j{{}, segment, layout, segment.keptLength, uint64_t(segment.keptLength) + segment.bodyLength, {}, {}, {}};
  for (size_t k = 0; k < kColumnCount; ++k) j.col[k] = VarintReader(parts[k]);
  const bool joined = joinRecords(j);
  segment.runs = std::move(j.st.runs);
  return joined;
}

std::vector<uint8_t> frameColumns(const HrSegment& segment, uint8_t layout) {
  if (layout == kFrameLayoutUnknown || !segment.split) return {};
  // First the member records' offsets, so that tree links can name them by number.
  CodingState first;
  Columns scratch;
  if (!encodeFrame(segment, layout, first, scratch)) return {};
  CodingState st;
  for (size_t k = 0; k < first.members.size(); ++k) st.ordinals[first.members[k]] = uint32_t(k);
  st.predicted = treeOfNames(first.names);
  st.extents = drawingExtents(first);
  Columns c;
  if (!encodeFrame(segment, layout, st, c) || !sameRuns(st.runs, segment.runs)) return {};
  std::vector<uint8_t> form = formOf(c, layout);
  // Only a form that joins back to the very frame and runs is kept.
  HrSegment back;
  back.keptLength = segment.keptLength;
  back.bodyLength = segment.bodyLength;
  back.split = true;
  if (!joinFrameColumns(form, back) || back.frame != segment.frame || !sameRuns(back.runs, segment.runs)) return {};
  return form;
}
