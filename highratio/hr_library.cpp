#include "highratio/hr_library.h"

#include <cstring>

#include "highratio/xz_codec.h"
#include "library/lib_format.h"
#include "platform/file_ops.h"
#include "platform/temp_file.h"

namespace {

const std::string kCorrupted = "\nCorrupted library file.";

Result<std::vector<uint8_t>> readWhole(const std::string& path) {
  FileHandle f = openFileHandle(path, "rb");
  if (!f) return Status::error("\nCannot open library file: " + path + ". ");
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  if (std::ferror(f.get())) return Status::error("\nError reading file.");
  return bytes;
}

Result<HrIndex> readIndex(std::span<const uint8_t> file) {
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

// The segment's body, when its packed bytes and the body pass their checks.
Result<std::vector<uint8_t>> segmentBody(std::span<const uint8_t> file, const HrSegment& s) {
  std::span<const uint8_t> packed = file.subspan(size_t(s.fileOffset), s.packedLength);
  if (hrCrc32(packed) != s.packedCrc) return Status::error(kCorrupted);
  Result<std::vector<uint8_t>> body = xzUnpack(packed, s.bodyLength);
  if (body.failed() || hrCrc32(body.value()) != s.bodyCrc) return Status::error(kCorrupted);
  return body;
}

// Applies one segment to the library; false when the segment fails a check.
bool applySegment(std::span<const uint8_t> file, const HrSegment& s, std::vector<uint8_t>& library) {
  if (s.keptLength > library.size()) return false;
  Result<std::vector<uint8_t>> body = segmentBody(file, s);
  if (body.failed()) return false;
  library.resize(s.keptLength);
  library.insert(library.end(), body.value().begin(), body.value().end());
  for (const HrPatch& p : s.patches) std::memcpy(library.data() + p.offset, p.bytes.data(), p.bytes.size());
  return true;
}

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

bool isHighRatioFile(const std::string& path) {
  FileHandle f = openFileHandle(path, "rb");
  uint8_t head[5];
  return f && std::fread(head, 1, 5, f.get()) == 5 && isHighRatioSignature(head);
}

Result<HrRebuilt> rebuildHighRatio(const std::string& path) {
  Result<std::vector<uint8_t>> file = readWhole(path);
  if (file.failed()) return file.status();
  HrRebuilt r;
  r.file = file.take();
  Result<HrIndex> index = readIndex(r.file);
  if (index.failed()) return index.status();
  r.index = index.take();
  // Once a segment is lost the later ones cannot be placed either, but only
  // the members of the segments that fail their checks are named.
  bool lost = false;
  std::string damaged;
  for (const HrSegment& s : r.index.segments) {
    const bool intact = lost ? segmentBody(r.file, s).isOk() : applySegment(r.file, s, r.library);
    if (intact) continue;
    lost = true;
    for (const std::string& name : s.members) damaged += "\nDamaged member " + name + ".";
  }
  if (lost) return Status::error(damaged + kCorrupted);
  if (r.library.size() != r.index.libraryLength || hrCrc32(r.library) != r.index.libraryCrc)
    return Status::error(kCorrupted);
  return r;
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
  std::FILE* f = createTempFile("$orhr.QOR", name);
  if (!f) f = createTempFile(inSystemTempDir("$orhr.QOR"), name);
  if (!f) return Status::error("\nCannot create temporary file.");
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) return Status::error("\nError: out of disk space.");
  return name;
}

Result<std::string> presentLibraryFor(const std::string& path) {
  if (!isHighRatioFile(path)) return path;
  Result<HrRebuilt> rebuilt = rebuildHighRatio(path);
  if (rebuilt.failed()) return rebuilt.status();
  return writeScratchLibrary(rebuilt.value().library);
}
