#include "highratio/hr_add.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "base/utils.h"
#include "highratio/hr_field_streams.h"
#include "highratio/hr_library.h"
#include "highratio/xz_codec.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "platform/dos_path.h"
#include "platform/file_mode.h"
#include "platform/file_ops.h"
#include "platform/temp_file.h"

namespace {

// Runs of changed bytes closer than this are one patch.
constexpr size_t kPatchGap = 8;
constexpr size_t kMaxPatchLength = 65535;
// A library up to this length is read whole, so that the drawing records of
// the new segment's body can be taken apart into field streams; a longer one
// is packed as it is, a piece at a time. Taking apart holds about four times
// the library; the packer (about eleven times its dictionary) starts after,
// with the form alone kept: within 64 MB. Joining holds about twice the body.
constexpr uint64_t kFieldSplitLimit = 8u << 20;

// The byte runs where `now` differs from `before` (both of one length).
std::vector<HrPatch> differences(std::span<const uint8_t> before, std::span<const uint8_t> now) {
  std::vector<HrPatch> patches;
  size_t i = 0;
  while (i < now.size()) {
    if (before[i] == now[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1, lastDiff = i;
    while (end < now.size() && end - lastDiff <= kPatchGap && end - i < kMaxPatchLength) {
      if (before[end] != now[end]) lastDiff = end;
      ++end;
    }
    patches.push_back({uint32_t(i), std::vector<uint8_t>(now.begin() + i, now.begin() + lastDiff + 1)});
    i = lastDiff + 1;
  }
  return patches;
}

// The names of the members whose records the new segment's body holds, in
// arrival order.
std::vector<std::string> membersOf(const HrSegment& segment, const std::vector<HrMemberRecord>& records) {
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

// Writes the new high-ratio file aside and renames it over the target.
Status writeTarget(const HighRatioAdd& run, std::span<const uint8_t> segmentBytes, const HrIndex& index) {
  Result<std::vector<uint8_t>> packedIndex = xzPack(serializeIndex(index));
  if (packedIndex.failed()) return packedIndex.status();
  const uint64_t indexOffset = index.segments.back().fileOffset + index.segments.back().packedLength;
  const std::vector<uint8_t> body = serializeIndex(index);
  HrTrailer trailer{indexOffset, uint32_t(packedIndex.value().size()), uint32_t(body.size()),
                    hrCrc32(packedIndex.value())};
  const std::vector<uint8_t> tail = serializeTrailer(trailer);

  const std::string dir = splitPath(run.target).dir.value_or("");
  std::string aside;
  // Hidden (a leading "."), so that a run killed before the rename leaves
  // nothing that a later pattern finds.
  std::FILE* f = createTempFile(dir + ".$orhr.QOR", aside);
  if (!f) return Status::error("\nCannot create library file: " + run.target + ". ");
  const uint64_t kept = run.file.empty() ? kHighRatioSignatureLength : index.segments.back().fileOffset;
  bool ok = true;
  auto put = [&](std::span<const uint8_t> b) {
    ok = ok && (b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size());
  };
  if (run.file.empty()) {
    put({reinterpret_cast<const uint8_t*>(kHighRatioSignature), kHighRatioSignatureLength});
  } else {
    put(std::span<const uint8_t>(run.file).first(size_t(kept)));
  }
  put(segmentBytes);
  put(packedIndex.value());
  put(tail);
  ok = std::fflush(f) == 0 && giveOrdinaryPermissions(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    discardTempFile(aside);
    return Status::error("\nError: out of disk space.");
  }
  if (!renameFile(aside, run.target)) {
    discardTempFile(aside);
    return Status::error("\nCannot create library file: " + run.target + ". ");
  }
  keepTempFile(aside);
  return Status::ok();
}


// The field-stream form of the body that ends `library`, when it joins back
// to exactly the body; otherwise nothing (the body is packed as it is).
std::vector<uint8_t> fieldStreamsOf(std::span<const uint8_t> library, uint32_t bodyStart) {
  std::vector<uint8_t> form = splitFieldStreams(library, bodyStart);
  if (form.empty()) return form;
  const std::span<const uint8_t> body = library.subspan(bodyStart);
  size_t at = 0;
  Status joined = joinFieldStreams(form, [&](std::span<const uint8_t> piece) {
    if (body.size() - at < piece.size() || !std::equal(piece.begin(), piece.end(), body.begin() + long(at)))
      return false;
    at += piece.size();
    return true;
  });
  if (joined.failed() || at != body.size()) form.clear();
  return form;
}

// A reader for lzmaPackSegment over bytes in memory.
std::function<size_t(std::span<uint8_t>)> fromMemory(std::span<const uint8_t> bytes) {
  return [bytes, at = size_t(0)](std::span<uint8_t> out) mutable {
    const size_t n = std::min(out.size(), bytes.size() - at);
    std::copy_n(bytes.begin() + long(at), n, out.begin());
    at += n;
    return n;
  };
}

// What the run changed in the scratch library, as the new segment (its file
// offset still to be set), read from the file a piece at a time.
struct NewSegment {
  HrSegment segment;
  std::vector<uint8_t> packed;
  uint32_t libraryLength = 0;
  uint32_t libraryCrc = 0;
  std::vector<HrMemberCheck> checks;
};

Result<NewSegment> newSegment(const HighRatioAdd& run) {
  FileHandle f = openFileHandle(run.scratch, "rb");
  const std::optional<uint64_t> length = fileSize(run.scratch);
  if (!f || !length) return Status::error("\nError reading file.");
  if (*length > 0x7FFFFFFFu) return Status::error("\nFile too large for a library: " + run.target);
  NewSegment made;
  HrSegment& segment = made.segment;
  made.libraryLength = uint32_t(*length);
  segment.keptLength = uint32_t(std::min<uint64_t>(run.base.size(), *length));
  segment.bodyLength = made.libraryLength - segment.keptLength;
  std::vector<uint8_t> piece(65536);
  const bool splitting = *length <= kFieldSplitLimit;
  std::vector<uint8_t> whole;
  for (uint32_t at = 0; at < segment.keptLength;) {
    const size_t n = std::min<size_t>(piece.size(), segment.keptLength - at);
    if (std::fread(piece.data(), 1, n, f.get()) != n) return Status::error("\nError reading file.");
    if (splitting) whole.insert(whole.end(), piece.begin(), piece.begin() + long(n));
    for (HrPatch& p : differences(std::span<const uint8_t>(run.base).subspan(at, n), {piece.data(), n})) {
      p.offset += at;
      segment.patches.push_back(std::move(p));
    }
    made.libraryCrc = hrCrc32({piece.data(), n}, made.libraryCrc);
    at += uint32_t(n);
  }
  const size_t prefixLength = std::min<size_t>(segment.keptLength, kXzMaxDictionary);
  auto read = [&](std::span<uint8_t> out) {
    const size_t n = std::fread(out.data(), 1, out.size(), f.get());
    segment.bodyCrc = hrCrc32(out.first(n), segment.bodyCrc);
    made.libraryCrc = hrCrc32(out.first(n), made.libraryCrc);
    return n;
  };
  const std::span<const uint8_t> prefix =
      std::span<const uint8_t>(run.base).subspan(segment.keptLength - prefixLength, prefixLength);
  Result<std::vector<uint8_t>> packed = std::vector<uint8_t>{};
  segment.storedLength = segment.bodyLength;
  if (splitting) {
    whole.resize(*length);
    const std::span<uint8_t> body = std::span<uint8_t>(whole).subspan(segment.keptLength);
    if (read(body) != body.size()) return Status::error("\nError reading file.");
    std::vector<uint8_t> form = fieldStreamsOf(whole, segment.keptLength);
    if (!form.empty()) {
      std::vector<uint8_t>().swap(whole);
      segment.form = kSegmentFieldStreams;
      segment.storedLength = uint32_t(form.size());
      packed = lzmaPackSegment(segment.storedLength, fromMemory(form), prefix);
    } else {
      packed = lzmaPackSegment(segment.bodyLength, fromMemory(body), prefix);
    }
  } else {
    packed = lzmaPackSegment(segment.bodyLength, read, prefix);
  }
  if (packed.failed()) return packed.status();
  made.packed = packed.take();
  segment.packedLength = uint32_t(made.packed.size());
  segment.packedCrc = hrCrc32(made.packed);
  segment.members = membersOf(segment, memberRecords(f.get()));
  made.checks = memberChecks(f.get());
  return made;
}

}  // namespace

bool wantsHighRatio(const RunSettings& settings) {
  if (settings.highRatio) return true;
  return settings.addFiles && !settings.perFileLibrary && isHighRatioFile(settings.libraryName);
}

Status beginHighRatioAdd(HighRatioAdd& run, RunSettings& settings) {
  run.target = settings.libraryName;
  const bool exists = fileExists(run.target);
  if (exists && !settings.addFiles && !mayWrite(run.target, false)) return Status::failure(kExitWarning, "");
  std::vector<uint8_t> start;
  if (exists && settings.addFiles) {
    Result<std::vector<uint8_t>> file = readWholeFile(run.target);
    if (file.failed()) return file.status();
    if (isHighRatioSignature(file.value())) {
      Result<HrIndex> index = readHighRatioIndex(file.value());
      if (index.failed()) return index.status();
      Result<std::string> rebuilt = presentLibraryFor(run.target, false);
      if (rebuilt.failed()) return rebuilt.status();
      run.scratch = rebuilt.take();
      Result<std::vector<uint8_t>> base = readWholeFile(run.scratch);
      if (base.failed()) return base.status();
      run.file = file.take();
      run.index = index.take();
      run.base = base.take();
    } else {
      // A present-format library goes over whole into the first segment.
      start = file.take();
    }
  }
  if (run.scratch.empty()) {
    Result<std::string> scratch = writeScratchLibrary(start);
    if (scratch.failed()) return scratch.status();
    run.scratch = scratch.take();
  }
  if (start.empty() && run.base.empty()) {
    Status created = createLibrary(run.scratch, newLibraryFor(settings, settings.newLibraryKind));
    if (created.failed() && created.message().empty())
      return Status::error("\nCannot create library file: " + run.target + ". ");
    if (created.failed()) return created;
  }
  settings.highRatio = true;
  settings.highRatioTarget = run.target;
  settings.libraryName = run.scratch;
  settings.addFiles = true;
  return Status::ok();
}

Status finishHighRatioAdd(HighRatioAdd& run, RunSettings& settings) {
  settings.libraryName = run.target;
  settings.highRatioTarget.clear();
  Result<NewSegment> made = newSegment(run);
  discardTempFile(run.scratch);
  if (made.failed()) return made.status();
  HrSegment& segment = made.value().segment;
  segment.fileOffset = run.index.segments.empty()
                           ? kHighRatioSignatureLength
                           : run.index.segments.back().fileOffset + run.index.segments.back().packedLength;
  HrIndex index = run.index;
  index.libraryLength = made.value().libraryLength;
  index.libraryCrc = made.value().libraryCrc;
  index.checks = std::move(made.value().checks);
  index.segments.push_back(std::move(segment));
  QOR_TRY(writeTarget(run, made.value().packed, index));
  const std::optional<uint64_t> size = fileSize(run.target);
  run.packedSpace = uint32_t(size && *size > run.file.size() ? *size - run.file.size() : 0);
  return Status::ok();
}
