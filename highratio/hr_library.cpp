#include "highratio/hr_library.h"

#include <cstring>
#include <optional>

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

uint32_t readU32At(std::span<const uint8_t> b, size_t at) { return getU32(b.data() + at); }

// The library kind from the "L" property, or -1 when it cannot be found.
int libraryKindOf(std::span<const uint8_t> lib) {
  const size_t head = kTableHeadsOffset + slotProperties * kTableHeadLength + 1;
  if (lib.size() < kRecordsOffset) return -1;
  uint32_t off = readU32At(lib, head);
  for (int guard = 0; off != 0 && guard < 4096; ++guard) {
    if (size_t(off) + 2 > lib.size() || lib[off] != recProperty) return -1;
    const size_t nameLength = lib[off + 1];
    const size_t next = off + 2 + nameLength;
    if (next + 6 > lib.size()) return -1;
    const std::string name(reinterpret_cast<const char*>(lib.data() + off + 2), nameLength);
    if (name == kPropKind && lib[next + 4] == 1) return lib[next + 5];
    const uint32_t link = readU32At(lib, next);
    if (link >= off) return -1;
    off = link;
  }
  return -1;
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

std::vector<HrMemberRecord> memberRecords(std::span<const uint8_t> lib) {
  std::vector<HrMemberRecord> records;
  if (lib.size() < kRecordsOffset) return records;
  const int version = 10 * (lib[3] - '0') + (lib[4] - '0');
  const int kind = libraryKindOf(lib);
  uint32_t off = readU32At(lib, kTableHeadsOffset + slotArrival * kTableHeadLength + 1);
  while (off >= kRecordsOffset && size_t(off) + 2 <= lib.size() && lib[off] == recMember) {
    HrMemberRecord r;
    r.offset = off;
    const size_t nameLength = lib[off + 1];
    size_t at = off + 2 + nameLength;
    const bool flagsByte = version >= kFlagsByteVersion;
    if (at + (flagsByte ? 1 : 0) + kMemberLinksLength + 2 + kMemberArchiveLength > lib.size()) break;
    r.name.assign(reinterpret_cast<const char*>(lib.data() + off + 2), nameLength);
    const bool password = flagsByte && (lib[at] & kMemberHasPassword);
    if (flagsByte) at += 1;
    const uint32_t arrival = readU32At(lib, at + 12);
    at += kMemberLinksLength + (password ? 2 : 0);
    if (kind == kindArchive) {
      r.spaceField = uint32_t(at + 8);
      r.space = readU32At(lib, at + 8);
    }
    records.push_back(std::move(r));
    if (arrival >= off) break;
    off = arrival;
  }
  return records;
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

// Appends one segment's body to the scratch library `f` (now `length` bytes
// long) and applies its patches; with no file, only checks the segment.
Status applySegmentTo(std::span<const uint8_t> file, const HrSegment& s, std::FILE* f, uint64_t& length) {
  std::span<const uint8_t> packed = file.subspan(size_t(s.fileOffset), s.packedLength);
  if (hrCrc32(packed) != s.packedCrc || (f && s.keptLength > length)) return Status::error(kCorrupted);
  // (truncateOpenFile drops pending output: what the earlier segments wrote is flushed first)
  if (f && (std::fflush(f) != 0 || !truncateOpenFile(f, s.keptLength) || std::fseek(f, 0, SEEK_END) != 0))
    return Status::error("\nError: out of disk space.");
  uint32_t crc = 0;
  QOR_TRY(xzUnpackTo(packed, s.bodyLength, [&](std::span<const uint8_t> piece) {
    crc = hrCrc32(piece, crc);
    return !f || std::fwrite(piece.data(), 1, piece.size(), f) == piece.size();
  }));
  if (crc != s.bodyCrc) return Status::error(kCorrupted);
  if (!f) return Status::ok();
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

Result<std::string> presentLibraryFor(const std::string& path) {
  if (!isHighRatioFile(path)) return path;
  Result<std::vector<uint8_t>> file = readWholeFile(path);
  if (file.failed()) return file.status();
  Result<HrIndex> index = readHighRatioIndex(file.value());
  if (index.failed()) return index.status();
  std::string name;
  std::FILE* f = createScratchLibraryFile(name);
  if (!f) return Status::error("\nCannot create temporary file.");
  Status rebuilt = rebuildInto(file.value(), index.value(), f);
  const bool closed = std::fclose(f) == 0;
  if (rebuilt.isOk() && !closed) rebuilt = Status::error("\nError: out of disk space.");
  if (rebuilt.failed()) {
    discardTempFile(name);
    return rebuilt;
  }
  return name;
}
