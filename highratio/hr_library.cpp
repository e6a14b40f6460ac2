#include "highratio/hr_library.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <optional>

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

// A new scratch library file under TEMP, else in the system's folder for
// temporary files, else in the current directory: never beside the input
// files, where a run killed before removing it would leave it to be found.
std::FILE* createScratchLibraryFile(std::string& name) {
  std::FILE* f = nullptr;
  if (std::optional<std::string> temp = getEnvironment("TEMP")) f = createTempFile(tempNameUnder(*temp, kScratchName), name);
  if (!f) f = createTempFile(inSystemTempDir(kScratchName), name);
  if (!f) f = createTempFile(kScratchName, name);
  return f;
}

}  // namespace

Result<HrIndex> readHighRatioIndex(std::span<const uint8_t> file) {
  if (file.size() < kHighRatioSignatureLength + kHighRatioTrailerLength || !isHighRatioSignature(file))
    return Status::error(kCorrupted);
  Result<HrTrailer> trailer = parseTrailer(file.last(kHighRatioTrailerLength), file.size());
  if (trailer.failed()) return trailer.status();
  const HrTrailer& t = trailer.value();
  std::span<const uint8_t> packed = file.subspan(size_t(t.indexOffset), t.indexLength);
  if (hrCrc32(packed) != t.indexCrc) return Status::error(kCorrupted);
  Result<std::vector<uint8_t>> body = xzUnpack(packed, t.indexBodyLength);
  if (body.failed()) return body.status();
  return parseIndex(body.value(), t.indexOffset);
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
  const bool flagsByte = version >= kFlagsByteVersion;
  const int kind = propertyOf(read, kPropKind);
  std::optional<uint32_t> off = u32At(read, kTableHeadsOffset + slotArrival * kTableHeadLength + 1);
  uint8_t head[2 + 255 + 1 + kMemberLinksLength + 2 + kMemberArchiveLength];
  while (off && *off >= kRecordsOffset && read(*off, {head, 2}) && head[0] == recMember) {
    const size_t nameLength = head[1];
    // The archive fields may end the file: read what is there of them.
    if (!read(*off + 2, {head + 2, nameLength + 1 + kMemberLinksLength})) break;
    HrMemberRecord r;
    r.offset = *off;
    r.name.assign(reinterpret_cast<const char*>(head + 2), nameLength);
    size_t at = 2 + nameLength;
    const bool password = flagsByte && (head[at] & kMemberHasPassword);
    if (flagsByte) at += 1;
    const uint32_t arrival = getU32(head + at + 12);
    at += kMemberLinksLength + (password ? 2 : 0);
    if (kind == kindArchive && read(*off + at, {head + at, kMemberArchiveLength})) {
      r.spaceField = uint32_t(*off + at + 8);
      r.space = getU32(head + at + 8);
    }
    records.push_back(std::move(r));
    if (arrival >= *off) break;
    off = arrival;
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
std::optional<uint32_t> streamContentsCrc(const ByteSource& read, uint64_t at, bool chunked) {
  std::optional<uint32_t> length = u32At(read, at);
  if (!length) return std::nullopt;
  uint64_t pos = at + kStreamLengthSize;
  const uint64_t end = pos + *length;
  std::vector<uint8_t> piece(65536);
  uint32_t crc = 0;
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
    if (std::optional<uint32_t> crc = streamContentsCrc(read, uint64_t(r.spaceField) + 4, chunked))
      checks.push_back({r.offset, *crc});
  }
  std::sort(checks.begin(), checks.end(),
            [](const HrMemberCheck& a, const HrMemberCheck& b) { return a.recordOffset < b.recordOffset; });
  return checks;
}

std::vector<HrMemberRecord> memberRecords(std::span<const uint8_t> lib) {
  return memberRecordsFrom([lib](uint64_t offset, std::span<uint8_t> out) {
    if (offset > lib.size() || lib.size() - offset < out.size()) return false;
    std::memcpy(out.data(), lib.data() + offset, out.size());
    return true;
  });
}

std::vector<HrMemberRecord> memberRecords(std::FILE* f) { return memberRecordsFrom(fileSource(f)); }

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

// Appends one segment's body to the scratch library `f` (now `length` bytes
// long) and applies its patches; with no file, only checks the segment's
// stored bytes.
Status applySegmentTo(std::span<const uint8_t> file, const HrSegment& s, std::FILE* f, uint64_t& length) {
  std::span<const uint8_t> packed = file.subspan(size_t(s.fileOffset), s.packedLength);
  if (hrCrc32(packed) != s.packedCrc || (f && s.keptLength > length)) return Status::error(kCorrupted);
  // Without the library before it a segment cannot be unpacked: its stored
  // bytes are all there is to check.
  if (!f) return Status::ok();
  // (truncateOpenFile drops pending output: what the earlier segments wrote is flushed first)
  if (f && (std::fflush(f) != 0 || !truncateOpenFile(f, s.keptLength) || std::fseek(f, 0, SEEK_END) != 0))
    return Status::error("\nError: out of disk space.");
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
    return written <= s.bodyLength && std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
  };
  if (s.form == kSegmentBody) {
    QOR_TRY(lzmaUnpackSegmentTo(packed, s.bodyLength, prefix, toFile));
  } else {
    std::vector<uint8_t> form;
    QOR_TRY(lzmaUnpackSegmentTo(packed, s.storedLength, prefix, [&](std::span<const uint8_t> piece) {
      form.insert(form.end(), piece.begin(), piece.end());
      return true;
    }));
    // A body longer than the index says stops the sink: damage, not a full disk.
    Status joined = joinFieldStreams(form, toFile);
    if (joined.failed() && written > s.bodyLength) return Status::error(kCorrupted);
    QOR_TRY(joined);
  }
  if (written != s.bodyLength || crc != s.bodyCrc) return Status::error(kCorrupted);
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
    const HrSegment* holder = nullptr;
    for (const HrSegment& s : index.segments)
      if (r.offset >= s.keptLength && r.offset - s.keptLength < s.bodyLength) holder = &s;
    if (r.spaceField == 0 || !holder) continue;
    const uint64_t share = (uint64_t(r.space) * holder->packedLength + holder->bodyLength - 1) / holder->bodyLength;
    uint8_t b[4];
    putU32(b, uint32_t(std::min<uint64_t>(share, r.space)));
    if (std::fseek(f, long(r.spaceField), SEEK_SET) != 0 || std::fwrite(b, 1, 4, f) != 4)
      return Status::error("\nError: out of disk space.");
  }
  return std::fflush(f) == 0 ? Status::ok() : Status::error("\nError: out of disk space.");
}

// Compares every member check of the index with the rebuilt library `f`: a
// record that is gone or whose stream contents differ names its member.
Status verifyMemberChecks(const HrIndex& index, std::FILE* f) {
  if (index.checks.empty()) return Status::ok();
  std::map<uint32_t, uint32_t> now;
  for (const HrMemberCheck& c : memberChecks(f)) now[c.recordOffset] = c.crc;
  std::map<uint32_t, std::string> names;
  for (const HrMemberRecord& r : memberRecords(f)) names[r.offset] = r.name;
  std::set<std::string> named;
  std::string damaged;
  bool failed = false;
  for (const HrMemberCheck& c : index.checks) {
    auto found = now.find(c.recordOffset);
    if (found != now.end() && found->second == c.crc) continue;
    failed = true;
    auto name = names.find(c.recordOffset);
    const std::string shown = name == names.end() ? "" : shownMemberName(name->second);
    if (!shown.empty() && named.insert(shown).second) damaged += "\nDamaged member " + shown + ".";
  }
  return failed ? Status::error(damaged + kCorrupted) : Status::ok();
}

// Rebuilds the library of the high-ratio file into `f`, a piece at a time.
Status rebuildInto(std::span<const uint8_t> file, const HrIndex& index, std::FILE* f) {
  uint64_t length = 0;
  bool lost = false;
  std::string damaged;
  for (const HrSegment& s : index.segments) {
    Status applied = applySegmentTo(file, s, lost ? nullptr : f, length);
    if (applied.isOk()) continue;
    if (applied.message() != kCorrupted) return applied;
    lost = true;
    for (const std::string& name : s.members) damaged += "\nDamaged member " + name + ".";
  }
  if (lost) return Status::error(damaged + kCorrupted);
  std::optional<uint32_t> crc = crcOfFile(f);
  if (!crc) return Status::error("\nError reading file.");
  if (length != index.libraryLength || *crc != index.libraryCrc) return Status::error(kCorrupted);
  return Status::ok();
}

}  // namespace

Result<std::string> presentLibraryFor(const std::string& path, bool packedSpaces) {
  if (!isHighRatioFile(path)) return path;
  Result<std::vector<uint8_t>> file = readWholeFile(path);
  if (file.failed()) return file.status();
  Result<HrIndex> index = readHighRatioIndex(file.value());
  if (index.failed()) return index.status();
  std::string name;
  std::FILE* f = createScratchLibraryFile(name);
  if (!f) return Status::error("\nCannot create temporary file.");
  Status rebuilt = rebuildInto(file.value(), index.value(), f);
  if (rebuilt.isOk()) rebuilt = verifyMemberChecks(index.value(), f);
  if (rebuilt.isOk() && packedSpaces) rebuilt = showPackedSpaces(index.value(), f);
  const bool closed = std::fclose(f) == 0;
  if (rebuilt.isOk() && !closed) rebuilt = Status::error("\nError: out of disk space.");
  if (rebuilt.failed()) {
    discardTempFile(name);
    return rebuilt;
  }
  return name;
}
