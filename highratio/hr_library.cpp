#include "highratio/hr_library.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <optional>

#include "highratio/hr_body.h"
#include "highratio/hr_field_streams.h"
#include "highratio/xz_codec.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "platform/file_ops.h"
#include "platform/file_truncate.h"
#include "platform/temp_file.h"

namespace {

const std::string kCorrupted = "\nCorrupted library file.";
constexpr char kScratchName[] = "$orhr.QOR";

// A new nameless scratch library (platform/temp_file.h: it takes no folder
// entry, so a killed run leaves nothing) under TEMP, else in the system's
// folder for temporary files, else in the current directory.
std::FILE* createScratchLibraryFile(std::string& name) {
  std::FILE* f = nullptr;
  if (std::optional<std::string> temp = getEnvironment("TEMP"))
    name = createNamelessScratch(tempNameUnder(*temp, kScratchName), &f);
  if (!f) name = createNamelessScratch(inSystemTempDir(kScratchName), &f);
  if (!f) name = createNamelessScratch(kScratchName, &f);
  return f;
}

}  // namespace

namespace {

// Reads `out.size()` bytes of a high-ratio file at `offset`; false when they
// are not all there.
using FileBytes = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

}  // namespace

Result<std::vector<uint8_t>> packIndex(std::span<const uint8_t> body) {
  return lzmaPackSegment(
      uint32_t(body.size()),
      [body, at = size_t(0)](std::span<uint8_t> out) mutable {
        const size_t n = std::min(out.size(), body.size() - at);
        std::copy_n(body.begin() + long(at), n, out.begin());
        at += n;
        return n;
      },
      {});
}

Result<std::vector<uint8_t>> unpackIndex(std::span<const uint8_t> packed, const HrTrailer& trailer) {
  if (!trailer.rawIndex) return xzUnpack(packed, trailer.indexBodyLength);
  std::vector<uint8_t> body;
  QOR_TRY(lzmaUnpackSegmentTo(packed, trailer.indexBodyLength, {}, [&body](std::span<const uint8_t> piece) {
    body.insert(body.end(), piece.begin(), piece.end());
    return true;
  }));
  if (body.size() != trailer.indexBodyLength) return Status::error(kCorrupted);
  return body;
}

namespace {

Result<HrIndex> indexOf(const FileBytes& read, uint64_t fileLength) {
  uint8_t head[5], tail[kHighRatioTrailerLength];
  if (fileLength < kHighRatioSignatureLength + kHighRatioTrailerLength || !read(0, head) ||
      !isHighRatioSignature(head) || !read(fileLength - kHighRatioTrailerLength, tail))
    return Status::error(kCorrupted);
  Result<HrTrailer> trailer = parseTrailer(tail, fileLength);
  if (trailer.failed()) return trailer.status();
  const HrTrailer& t = trailer.value();
  std::vector<uint8_t> packed(t.indexLength);
  if (!read(t.indexOffset, packed) || hrCrc32(packed) != t.indexCrc) return Status::error(kCorrupted);
  Result<std::vector<uint8_t>> body = unpackIndex(packed, t);
  if (body.failed()) return body.status();
  return parseIndex(body.value(), t.indexOffset);
}

FileBytes bytesOfFile(std::FILE* f) {
  return [f](uint64_t offset, std::span<uint8_t> out) {
    return std::fseek(f, long(offset), SEEK_SET) == 0 &&
           (out.empty() || std::fread(out.data(), 1, out.size(), f) == out.size());
  };
}

}  // namespace

std::FILE* createScratchLibraryCopy() {
  std::string name;
  std::FILE* f = createScratchLibraryFile(name);
  // Used through the stream alone: the name goes at once.
  if (f) discardTempFile(name);
  return f;
}

Result<HrIndex> readHighRatioIndex(std::span<const uint8_t> file) {
  return indexOf(
      [file](uint64_t offset, std::span<uint8_t> out) {
        if (offset > file.size() || file.size() - offset < out.size()) return false;
        std::copy_n(file.data() + offset, out.size(), out.data());
        return true;
      },
      file.size());
}

Result<HrIndex> readHighRatioIndex(std::FILE* file, uint64_t fileLength) {
  return indexOf(bytesOfFile(file), fileLength);
}

namespace {

// Reads bytes of a library at an offset; false when they are not all there.
using ByteSource = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

std::optional<uint32_t> u32At(const ByteSource& read, uint64_t at) {
  uint8_t b[4];
  if (!read(at, b)) return std::nullopt;
  return getU32(b);
}

// The one-byte value of the property `name`, or -1 when it cannot be found.
int propertyOf(const ByteSource& read, std::string_view name) {
  std::optional<uint32_t> off = u32At(read, kTableHeadsOffset + slotProperties * kTableHeadLength + 1);
  for (int guard = 0; off && *off != 0 && guard < 4096; ++guard) {
    uint8_t head[2 + 255];
    if (!read(*off, {head, 2}) || head[0] != recProperty || !read(*off + 2, {head + 2, head[1]})) return -1;
    const uint64_t next = uint64_t(*off) + 2 + head[1];
    uint8_t value[6];
    if (!read(next, value)) return -1;
    if (std::string_view(reinterpret_cast<const char*>(head + 2), head[1]) == name && value[4] == 1) return value[5];
    const uint32_t link = getU32(value);
    if (link >= *off) return -1;
    off = link;
  }
  return -1;
}

std::vector<HrMemberRecord> memberRecordsFrom(const ByteSource& read) {
  std::vector<HrMemberRecord> records;
  uint8_t signature[5];
  if (!read(0, signature)) return records;
  const int version = 10 * (signature[3] - '0') + (signature[4] - '0');
  const MemberLayout layout = memberLayout(version, propertyOf(read, kPropKind));
  std::optional<uint32_t> off = u32At(read, kTableHeadsOffset + slotArrival * kTableHeadLength + 1);
  uint8_t head[2 + 255 + kMaxMemberHeadLength + kMemberPasswordLength + kMemberArchiveLength];
  while (off && *off >= kRecordsOffset && read(*off, {head, 2}) && head[0] == recMember) {
    const size_t nameLength = head[1];
    uint8_t* fixed = head + 2 + nameLength;
    if (!read(*off + 2, {head + 2, nameLength + layout.headLength()})) break;
    MemberRecord member;
    decodeMemberHead(layout, fixed, member);
    HrMemberRecord r;
    r.offset = *off;
    r.name.assign(reinterpret_cast<const char*>(head + 2), nameLength);
    const bool password = layout.flagsByte && (member.flags & kMemberHasPassword);
    const uint64_t tailAt = uint64_t(*off) + 2 + nameLength + layout.headLength() + (password ? 2 : 0);
    // The tail may end the file: a record without it has no space field and no stream.
    if (read(tailAt, {fixed, layout.tailLength()})) {
      decodeMemberTail(layout, fixed, member);
      if (layout.archive) {
        r.spaceField = uint32_t(tailAt + 8);
        r.space = member.space;
      }
      r.streamAt = uint32_t(tailAt + layout.tailLength());
    }
    records.push_back(std::move(r));
    if (member.arrival >= *off) break;
    off = member.arrival;
  }
  return records;
}

}  // namespace

Result<std::vector<uint8_t>> readWholeFile(const std::string& path) {
  FileHandle f = openFileHandle(path, "rb");
  if (!f) return Status::error("\nCannot open library file: " + path + ". ");
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  if (std::ferror(f.get())) return Status::error("\nError reading file.");
  return bytes;
}

bool isHighRatioFile(const std::string& path) {
  FileHandle f = openFileHandle(path, "rb");
  uint8_t head[5];
  return f && std::fread(head, 1, 5, f.get()) == 5 && isHighRatioSignature(head);
}

namespace {

ByteSource fileSource(std::FILE* f) {
  return [f](uint64_t offset, std::span<uint8_t> out) {
    return std::fseek(f, long(offset), SEEK_SET) == 0 && std::fread(out.data(), 1, out.size(), f) == out.size();
  };
}

// The CRC-32 of the contents of the stream at `at`: its bytes when raw, the
// chunks' bytes without their heads when chunked. None when a chunk is
// packed (its contents are not stored bytes) or the framing does not fit.
std::optional<uint32_t> streamContentsCrc(const ByteSource& read, uint64_t at, bool chunked, uint32_t crc = 0) {
  std::optional<uint32_t> length = u32At(read, at);
  if (!length) return std::nullopt;
  uint64_t pos = at + kStreamLengthSize;
  const uint64_t end = pos + *length;
  std::vector<uint8_t> piece(size_t(std::min<uint64_t>(65536, *length)));
  while (pos < end) {
    uint64_t n = end - pos;
    if (chunked) {
      uint8_t head[kChunkHeaderSize];
      if (!read(pos, head)) return std::nullopt;
      n = getU16(head);
      if (n == 0 || getU16(head + 2) != n || end - pos - kChunkHeaderSize < n) return std::nullopt;
      pos += kChunkHeaderSize;
    }
    for (const uint64_t stop = pos + n; pos < stop;) {
      const size_t k = size_t(std::min<uint64_t>(piece.size(), stop - pos));
      if (!read(pos, {piece.data(), k})) return std::nullopt;
      crc = hrCrc32({piece.data(), k}, crc);
      pos += k;
    }
  }
  return crc;
}

}  // namespace

std::vector<HrMemberCheck> memberChecks(std::FILE* library) {
  const ByteSource read = fileSource(library);
  const bool chunked = propertyOf(read, kPropPacking) == packCx;
  std::vector<HrMemberCheck> checks;
  for (const HrMemberRecord& r : memberRecordsFrom(read)) {
    if (r.spaceField == 0) continue;
    if (std::optional<uint32_t> crc = streamContentsCrc(read, r.streamAt, chunked))
      checks.push_back({r.offset, *crc});
  }
  std::sort(checks.begin(), checks.end(),
            [](const HrMemberCheck& a, const HrMemberCheck& b) { return a.recordOffset < b.recordOffset; });
  return checks;
}

namespace {

// The segment whose body holds the byte at `offset` of the rebuilt library
// (the last one written there), or none.
std::optional<size_t> holderOf(const HrIndex& index, uint64_t offset) {
  std::optional<size_t> holder;
  for (size_t k = 0; k < index.segments.size(); ++k) {
    const HrSegment& s = index.segments[k];
    if (offset >= s.keptLength && offset - s.keptLength < s.bodyLength) holder = k;
  }
  return holder;
}

}  // namespace

std::vector<HrCheckGroup> memberCheckGroups(std::FILE* library, const HrIndex& index) {
  const ByteSource read = fileSource(library);
  const bool chunked = propertyOf(read, kPropPacking) == packCx;
  std::vector<HrMemberRecord> records = memberRecordsFrom(read);
  std::sort(records.begin(), records.end(),
            [](const HrMemberRecord& a, const HrMemberRecord& b) { return a.offset < b.offset; });
  std::vector<HrCheckGroup> groups;
  std::optional<size_t> lastHolder;
  for (const HrMemberRecord& r : records) {
    if (r.spaceField == 0) continue;
    const std::string shown = shownMemberName(r.name);
    const std::optional<size_t> holder = holderOf(index, r.offset);
    if (groups.empty() || shown.empty() || shown != groups.back().name || holder != lastHolder)
      groups.push_back({r.offset, shown, holder, 0});
    lastHolder = holder;
    HrCheckGroup& g = groups.back();
    // Contents that are not stored bytes are checked as the stream holds them;
    // a stream that cannot be read adds nothing (the frame fixes where it lies).
    std::optional<uint32_t> crc = streamContentsCrc(read, r.streamAt, chunked, g.crc);
    if (!crc && chunked) crc = streamContentsCrc(read, r.streamAt, false, g.crc);
    if (crc) g.crc = *crc;
  }
  return groups;
}

std::vector<HrMemberRecord> memberRecords(std::span<const uint8_t> lib) {
  return memberRecordsFrom([lib](uint64_t offset, std::span<uint8_t> out) {
    if (offset > lib.size() || lib.size() - offset < out.size()) return false;
    std::memcpy(out.data(), lib.data() + offset, out.size());
    return true;
  });
}

std::vector<HrMemberRecord> memberRecords(std::FILE* f) { return memberRecordsFrom(fileSource(f)); }

std::vector<std::string> segmentMembers(const HrSegment& segment, const std::vector<HrMemberRecord>& records) {
  std::vector<std::string> members;
  std::set<std::string> seen;
  for (const HrMemberRecord& r : records) {
    if (r.offset < segment.keptLength) break;
    const std::string shown = shownMemberName(r.name);
    if (!shown.empty() && seen.insert(shown).second) members.push_back(shown);
  }
  std::reverse(members.begin(), members.end());
  return members;
}

uint8_t frameLayoutOf(std::FILE* library) {
  const ByteSource read = fileSource(library);
  uint8_t signature[5];
  if (!read(0, signature) || signature[3] < '0' || signature[3] > '9' || signature[4] < '0' || signature[4] > '9')
    return kFrameLayoutUnknown;
  const int kind = propertyOf(read, kPropKind);
  const MemberLayout layout = memberLayout(10 * (signature[3] - '0') + (signature[4] - '0'), kind);
  return uint8_t((layout.flagsByte ? kFrameFlagsByte : 0) | (layout.archive ? kFrameArchive : 0) |
                 (kind > kindShared ? kFrameDependsPositions : 0));
}

std::string shownMemberName(const std::string& stored) {
  if (stored.empty() || stored[0] == '*' || stored.starts_with(kHiddenPrefix)) return "";
  if (stored.ends_with(kSuffixEntities) || stored.ends_with(kSuffixPrototype))
    return stored.substr(0, stored.size() - 4) + ".DWG";
  return stored;
}

Result<std::string> writeScratchLibrary(std::span<const uint8_t> bytes) {
  std::string name;
  std::FILE* f = createScratchLibraryFile(name);
  if (!f) return Status::error("\nCannot create temporary file.");
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return Status::error("\nError: out of disk space.");
  return name;
}

namespace {

// Unpacks a segment's field-stream form and joins it into `toFile`; the
// runs joined longer than the index says stop the sink: damage, not a full
// disk.
Status joinedFieldStreamsTo(std::span<const uint8_t> packed, const HrSegment& s, std::span<const uint8_t> prefix,
                            const std::function<bool(std::span<const uint8_t>)>& toFile, const uint64_t& written) {
  std::vector<uint8_t> form;
  QOR_TRY(lzmaUnpackSegmentTo(packed, s.storedLength, prefix, [&](std::span<const uint8_t> piece) {
    form.insert(form.end(), piece.begin(), piece.end());
    return true;
  }));
  Status joined = joinFieldStreams(form, toFile);
  if (joined.failed() && written > s.unpackedLength()) return Status::error(kCorrupted);
  return joined;
}

// Appends one segment's body to the scratch library `f` (now `length` bytes
// long) and applies its patches; with no file, only checks the segment's
// stored bytes. A split segment that is not to be unpacked gives its frame
// alone, its stored bytes unread.
Status applySegmentTo(std::FILE* file, const HrSegment& s, std::FILE* f, uint64_t& length, bool unpack) {
  std::vector<uint8_t> packed;
  if (unpack || !s.split) {
    packed.resize(s.packedLength);
    if (!bytesOfFile(file)(s.fileOffset, packed)) return Status::error("\nError reading file.");
    if (hrCrc32(packed) != s.packedCrc) return Status::error(kCorrupted);
  }
  // Without the library before it a segment cannot be unpacked: its stored
  // bytes are all there is to check.
  if (!f) return Status::ok();
  if (s.keptLength > length) return Status::error(kCorrupted);
  // (truncateOpenFile drops pending output: what the earlier segments wrote is flushed first)
  if (std::fflush(f) != 0 || !truncateOpenFile(f, s.keptLength) || std::fseek(f, 0, SEEK_END) != 0)
    return Status::error("\nError: out of disk space.");
  BodyWriter body(f, s);
  if (s.split && !unpack) {
    if (!body.skipRuns() || !body.finish()) return Status::error("\nError: out of disk space.");
  } else {
    // The segment was packed against the library's last bytes before it.
    std::vector<uint8_t> prefix(std::min<size_t>(s.keptLength, kXzMaxDictionary));
    if (!prefix.empty() &&
        (std::fseek(f, long(s.keptLength - prefix.size()), SEEK_SET) != 0 ||
         std::fread(prefix.data(), 1, prefix.size(), f) != prefix.size() || std::fseek(f, 0, SEEK_END) != 0))
      return Status::error("\nError reading file.");
    uint32_t crc = 0;
    uint64_t written = 0;
    auto toFile = [&](std::span<const uint8_t> piece) {
      crc = hrCrc32(piece, crc);
      written += piece.size();
      return written <= s.unpackedLength() &&
             (s.split ? body.runs(piece) : std::fwrite(piece.data(), 1, piece.size(), f) == piece.size());
    };
    if (s.form == kSegmentFieldStreams) {
      QOR_TRY(joinedFieldStreamsTo(packed, s, prefix, toFile, written));
    } else {
      QOR_TRY(lzmaUnpackSegmentTo(packed, s.unpackedLength(), prefix, toFile));
    }
    if (written != s.unpackedLength() || crc != s.bodyCrc) return Status::error(kCorrupted);
    if (s.split && !body.finish()) return Status::error("\nError: out of disk space.");
  }
  for (const HrPatch& p : s.patches) {
    if (std::fseek(f, long(p.offset), SEEK_SET) != 0 || std::fwrite(p.bytes.data(), 1, p.bytes.size(), f) != p.bytes.size())
      return Status::error("\nError: out of disk space.");
  }
  length = uint64_t(s.keptLength) + s.bodyLength;
  return Status::ok();
}

// The CRC-32 of the whole file, read back from its start.
std::optional<uint32_t> crcOfFile(std::FILE* f) {
  if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) return std::nullopt;
  uint32_t crc = 0;
  std::vector<uint8_t> piece(65536);
  size_t n = 0;
  while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) crc = hrCrc32({piece.data(), n}, crc);
  if (std::ferror(f)) return std::nullopt;
  return crc;
}

// Sets each member record's space field to its share of the packed segment
// that holds it (the library as written holds the unpacked space).
Status showPackedSpaces(const HrIndex& index, std::FILE* f) {
  for (const HrMemberRecord& r : memberRecords(f)) {
    const std::optional<size_t> k = holderOf(index, r.offset);
    if (r.spaceField == 0 || !k) continue;
    const HrSegment& holder = index.segments[*k];
    const uint64_t share = (uint64_t(r.space) * holder.packedLength + holder.bodyLength - 1) / holder.bodyLength;
    uint8_t b[4];
    putU32(b, uint32_t(std::min<uint64_t>(share, r.space)));
    if (std::fseek(f, long(r.spaceField), SEEK_SET) != 0 || std::fwrite(b, 1, 4, f) != 4)
      return Status::error("\nError: out of disk space.");
  }
  return std::fflush(f) == 0 ? Status::ok() : Status::error("\nError: out of disk space.");
}

// Compares the member checks of the index with the rebuilt library `f` (of
// the records in unpacked segments only): a record that is gone or whose
// stream contents differ names its member.
Status verifyCheckGroups(const HrIndex& index, const std::vector<bool>& unpacked, std::FILE* f) {
  const std::vector<HrCheckGroup> groups = memberCheckGroups(f, index);
  if (groups.size() != index.checks.size()) return Status::error(kCorrupted);
  std::set<std::string> named;
  std::string damaged;
  bool failed = false;
  for (size_t k = 0; k < groups.size(); ++k) {
    const HrCheckGroup& g = groups[k];
    if ((g.holder && !unpacked[*g.holder]) || g.crc == index.checks[k].crc) continue;
    failed = true;
    if (!g.name.empty() && named.insert(g.name).second) damaged += "\nDamaged member " + g.name + ".";
  }
  return failed ? Status::error(damaged + kCorrupted) : Status::ok();
}

Status verifyMemberChecks(const HrIndex& index, const std::vector<bool>& unpacked, std::FILE* f) {
  if (index.groupedChecks) return verifyCheckGroups(index, unpacked, f);
  if (index.checks.empty()) return Status::ok();
  std::map<uint32_t, uint32_t> now;
  for (const HrMemberCheck& c : memberChecks(f)) now[c.recordOffset] = c.crc;
  std::map<uint32_t, std::string> names;
  for (const HrMemberRecord& r : memberRecords(f)) names[r.offset] = r.name;
  std::set<std::string> named;
  std::string damaged;
  bool failed = false;
  for (const HrMemberCheck& c : index.checks) {
    const std::optional<size_t> holder = holderOf(index, c.recordOffset);
    if (holder && !unpacked[*holder]) continue;
    auto found = now.find(c.recordOffset);
    if (found != now.end() && found->second == c.crc) continue;
    failed = true;
    auto name = names.find(c.recordOffset);
    const std::string shown = name == names.end() ? "" : shownMemberName(name->second);
    if (!shown.empty() && named.insert(shown).second) damaged += "\nDamaged member " + shown + ".";
  }
  return failed ? Status::error(damaged + kCorrupted) : Status::ok();
}

// Rebuilds the library of the high-ratio file into `f`, a piece at a time,
// unpacking the segments `unpack` marks. The whole library's checksum is
// checked only when every segment was unpacked.
Status rebuildInto(std::FILE* file, HrIndex& index, const std::vector<bool>& unpack, std::FILE* f,
                   bool nameMembers = false) {
  if (std::fflush(f) != 0 || !truncateOpenFile(f, 0)) return Status::error("\nError: out of disk space.");
  uint64_t length = 0;
  bool lost = false;
  std::string damaged;
  for (size_t k = 0; k < index.segments.size(); ++k) {
    HrSegment& s = index.segments[k];
    Status applied = applySegmentTo(file, s, lost ? nullptr : f, length, unpack[k]);
    if (applied.isOk() && nameMembers && !lost) {
      if (std::fflush(f) != 0) return Status::error("\nError: out of disk space.");
      s.members = segmentMembers(s, memberRecords(f));
    }
    if (applied.isOk()) continue;
    if (applied.message() != kCorrupted) return applied;
    lost = true;
    for (const std::string& name : s.members) damaged += "\nDamaged member " + name + ".";
  }
  if (lost) return Status::error(damaged + kCorrupted);
  if (length != index.libraryLength) return Status::error(kCorrupted);
  if (std::find(unpack.begin(), unpack.end(), false) != unpack.end()) return Status::ok();
  std::optional<uint32_t> crc = crcOfFile(f);
  if (!crc) return Status::error("\nError reading file.");
  if (*crc != index.libraryCrc) return Status::error(kCorrupted);
  return Status::ok();
}

// Marks the segments whose bodies meet the byte range [from, to).
void markBodiesMeeting(const HrIndex& index, uint64_t from, uint64_t to, std::vector<bool>& marks) {
  for (size_t k = 0; k < index.segments.size(); ++k) {
    const HrSegment& s = index.segments[k];
    if (from < uint64_t(s.keptLength) + s.bodyLength && to > s.keptLength) marks[k] = true;
  }
}

// The segments to unpack for the members `wanted` chooses, read from the
// library `f` holds rebuilt from the frames alone: those holding the records
// and streams of the wanted members and of every record that is no file of
// its own, and, for each, the earlier ones with bytes in the dictionary it
// was packed with. None (unpack all) for a library whose segments are not
// all split, or whose members may depend on one another (the shared kind).
std::optional<std::vector<bool>> segmentsToUnpack(const HrIndex& index, const MemberWanted& wanted, std::FILE* f) {
  const ByteSource read = fileSource(f);
  if (propertyOf(read, kPropKind) == kindShared || propertyOf(read, kPropKind) < 0) return std::nullopt;
  std::vector<bool> unpack(index.segments.size(), false);
  for (const HrMemberRecord& r : memberRecords(f)) {
    if (!shownMemberName(r.name).empty() && !wanted(r.name)) continue;
    uint64_t end = uint64_t(r.offset) + 2 + r.name.size();
    if (r.streamAt != 0) end = uint64_t(r.streamAt) + kStreamLengthSize + u32At(read, r.streamAt).value_or(0);
    markBodiesMeeting(index, r.offset, std::max<uint64_t>(end, uint64_t(r.offset) + 1), unpack);
  }
  for (size_t k = index.segments.size(); k-- > 0;) {
    const uint32_t kept = index.segments[k].keptLength;
    if (unpack[k]) markBodiesMeeting(index, kept - std::min(kept, kXzMaxDictionary), kept, unpack);
  }
  return unpack;
}

}  // namespace

Result<std::string> presentLibraryFor(const std::string& path, bool packedSpaces, const MemberWanted& wanted) {
  if (!isHighRatioFile(path)) return path;
  FileHandle input = openFileHandle(path, "rb");
  const std::optional<uint64_t> size = fileSize(path);
  if (!input || !size) return Status::error("\nCannot open library file: " + path + ". ");
  std::FILE* file = input.get();
  Result<HrIndex> index = readHighRatioIndex(file, *size);
  if (index.failed()) return index.status();
  HrIndex& hr = index.value();
  std::string name;
  std::FILE* f = createScratchLibraryFile(name);
  if (!f) return Status::error("\nCannot create temporary file.");
  std::vector<bool> unpack(hr.segments.size(), true);
  const bool allSplit = std::all_of(hr.segments.begin(), hr.segments.end(), [](const HrSegment& s) { return s.split; });
  Status rebuilt = Status::ok();
  // Index format 5 keeps no member names: they are read from the records
  // the frames rebuild, segment by segment.
  if ((wanted && allSplit) || hr.groupedChecks) {
    rebuilt = rebuildInto(file, hr, std::vector<bool>(hr.segments.size(), false), f, hr.groupedChecks);
    if (rebuilt.isOk() && wanted && allSplit)
      if (std::optional<std::vector<bool>> some = segmentsToUnpack(hr, wanted, f)) unpack = std::move(*some);
  }
  if (rebuilt.isOk()) rebuilt = rebuildInto(file, hr, unpack, f);
  if (rebuilt.isOk()) rebuilt = verifyMemberChecks(hr, unpack, f);
  if (rebuilt.isOk() && packedSpaces) rebuilt = showPackedSpaces(hr, f);
  const bool closed = std::fclose(f) == 0;
  if (rebuilt.isOk() && !closed) rebuilt = Status::error("\nError: out of disk space.");
  if (rebuilt.failed()) {
    discardTempFile(name);
    return rebuilt;
  }
  return name;
}
