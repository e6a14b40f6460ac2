#include "highratio/hr_add.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "base/utils.h"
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
std::vector<std::string> membersOf(const HrSegment& segment, std::span<const uint8_t> library) {
  std::vector<std::string> members;
  std::set<std::string> seen;
  for (const HrMemberRecord& r : memberRecords(library)) {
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
  if (start.empty() && run.base.empty() && !createLibrary(run.scratch, settings.newLibraryKind))
    return Status::error("\nCannot create library file: " + run.target + ". ");
  settings.highRatio = true;
  settings.highRatioTarget = run.target;
  settings.libraryName = run.scratch;
  settings.addFiles = true;
  return Status::ok();
}

Status finishHighRatioAdd(HighRatioAdd& run, RunSettings& settings) {
  settings.libraryName = run.target;
  settings.highRatioTarget.clear();
  Result<std::vector<uint8_t>> now = readWholeFile(run.scratch);
  discardTempFile(run.scratch);
  if (now.failed()) return now.status();
  std::vector<uint8_t> library = now.take();

  HrSegment segment;
  segment.keptLength = uint32_t(std::min(run.base.size(), library.size()));
  segment.patches = differences(std::span<const uint8_t>(run.base).first(segment.keptLength),
                                std::span<const uint8_t>(library).first(segment.keptLength));
  std::span<const uint8_t> body = std::span<const uint8_t>(library).subspan(segment.keptLength);
  segment.bodyLength = uint32_t(body.size());
  segment.bodyCrc = hrCrc32(body);
  const size_t prefixLength = std::min<size_t>(segment.keptLength, kXzMaxDictionary);
  Result<std::vector<uint8_t>> packed = lzmaPackSegment(
      body, std::span<const uint8_t>(run.base).subspan(segment.keptLength - prefixLength, prefixLength));
  if (packed.failed()) return packed.status();
  segment.packedLength = uint32_t(packed.value().size());
  segment.packedCrc = hrCrc32(packed.value());
  segment.fileOffset = run.index.segments.empty()
                           ? kHighRatioSignatureLength
                           : run.index.segments.back().fileOffset + run.index.segments.back().packedLength;
  segment.members = membersOf(segment, library);

  HrIndex index = run.index;
  index.segments.push_back(std::move(segment));
  index.libraryLength = uint32_t(library.size());
  index.libraryCrc = hrCrc32(library);
  QOR_TRY(writeTarget(run, packed.value(), index));
  const std::optional<uint64_t> size = fileSize(run.target);
  run.packedSpace = uint32_t(size && *size > run.file.size() ? *size - run.file.size() : 0);
  return Status::ok();
}
