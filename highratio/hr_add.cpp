#include "highratio/hr_add.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "base/utils.h"
#include "highratio/hr_body.h"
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
// the new segment's runs can be taken apart into field streams; the runs of
// a longer one are packed as they are, a piece at a time. Taking apart holds
// about four times the library; the packer (about eleven times its
// dictionary) starts after, with the form alone kept: within 64 MB.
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

// Writes the new high-ratio file aside and renames it over the target.
Status writeTarget(const HighRatioAdd& run, std::span<const uint8_t> segmentBytes, const HrIndex& index) {
  const std::vector<uint8_t> body = serializeIndex(index);
  Result<std::vector<uint8_t>> packedIndex = packIndex(body);
  if (packedIndex.failed()) return packedIndex.status();
  const uint64_t indexOffset = index.segments.back().fileOffset + index.segments.back().packedLength;
  HrTrailer trailer{indexOffset, uint32_t(packedIndex.value().size()), uint32_t(body.size()),
                    hrCrc32(packedIndex.value()), true};
  const std::vector<uint8_t> tail = serializeTrailer(trailer);

  // Nameless until it is finished (a stand-in hidden by a leading "."
  // where the file system cannot do that): a run killed before the rename
  // over the target leaves nothing that a later pattern finds.
  const std::string dir = splitPath(run.target).dir.value_or("");
  NamelessFile out = createNamelessFile(dir + ".$orhr.QOR");
  std::FILE* f = out.file;
  if (!f) return Status::error("\nCannot create library file: " + run.target + ". ");
  const uint64_t kept = run.file ? index.segments.back().fileOffset : 0;
  bool ok = true;
  auto put = [&](std::span<const uint8_t> b) {
    ok = ok && (b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size());
  };
  if (!run.file) {
    put({reinterpret_cast<const uint8_t*>(kHighRatioSignature), kHighRatioSignatureLength});
  } else {
    // The earlier segments as they are.
    std::vector<uint8_t> piece(65536);
    ok = std::fseek(run.file.get(), 0, SEEK_SET) == 0;
    for (uint64_t at = 0; ok && at < kept;) {
      const size_t n = size_t(std::min<uint64_t>(piece.size(), kept - at));
      ok = std::fread(piece.data(), 1, n, run.file.get()) == n;
      put({piece.data(), n});
      at += n;
    }
  }
  put(segmentBytes);
  put(packedIndex.value());
  put(tail);
  ok = std::fflush(f) == 0 && giveOrdinaryPermissions(f) && ok;
  if (!ok) {
    std::fclose(f);
    if (!out.stand.empty()) discardTempFile(out.stand);
    return Status::error("\nError: out of disk space.");
  }
  const bool published = publishNamelessFile(out, run.target);
  const bool closed = std::fclose(f) == 0;
  if (!published) return Status::error("\nCannot create library file: " + run.target + ". ");
  if (!closed) return Status::error("\nError: out of disk space.");
  return Status::ok();
}


// What the run changed in the scratch library, as the new segment (its file
// offset still to be set), read from the file a piece at a time.
struct NewSegment {
  HrSegment segment;
  std::vector<uint8_t> packed;
  uint32_t libraryLength = 0;
  uint32_t libraryCrc = 0;
  uint8_t frameLayout = kFrameLayoutUnknown;
};

// The stream positions of the member records a body holds.
std::vector<uint32_t> streamsIn(const std::vector<HrMemberRecord>& records, uint32_t bodyStart) {
  std::vector<uint32_t> at;
  for (const HrMemberRecord& r : records)
    if (r.offset >= bodyStart && r.streamAt != 0) at.push_back(r.streamAt);
  return at;
}

// The field-stream form of the segment's runs (`held`, read from the library
// `f` of `length` bytes), when it joins back to exactly those bytes;
// otherwise nothing (the runs are packed as they are).
Result<std::vector<uint8_t>> fieldStreamsOf(std::FILE* f, uint32_t length, const HrSegment& segment,
                                            std::span<const uint8_t> held) {
  std::vector<uint8_t> library(length);
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(library.data(), 1, length, f) != length)
    return Status::error("\nError reading file.");
  std::vector<uint8_t> form = splitFieldStreams(library, segment.keptLength, segment.runs);
  std::vector<uint8_t>().swap(library);
  if (form.empty()) return form;
  size_t at = 0;
  Status joined = joinFieldStreams(form, [&](std::span<const uint8_t> piece) {
    if (held.size() - at < piece.size() || !std::equal(piece.begin(), piece.end(), held.begin() + long(at)))
      return false;
    at += piece.size();
    return true;
  });
  if (joined.failed() || at != held.size()) form.clear();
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

// Packs the segment's runs from `body` (read from `f`), taken apart into
// field streams when the library is short enough to be read whole.
Result<std::vector<uint8_t>> packRuns(std::FILE* f, uint32_t libraryLength, HrSegment& segment, BodyReader& body,
                                      std::span<const uint8_t> prefix) {
  uint64_t held = 0;
  for (const HrRun& r : segment.runs) held += r.length;
  segment.storedLength = uint32_t(held);
  if (libraryLength > kFieldSplitLimit) {
    Result<std::vector<uint8_t>> packed =
        lzmaPackSegment(uint32_t(held), [&](std::span<uint8_t> out) { return body.read(out); }, prefix);
    if (packed.isOk() && !body.finish()) return Status::error("\nError reading file.");
    return packed;
  }
  std::vector<uint8_t> runs(held);
  for (size_t at = 0, n = 1; at < runs.size(); at += n)
    if ((n = body.read(std::span<uint8_t>(runs).subspan(at))) == 0) return Status::error("\nError reading file.");
  if (!body.finish()) return Status::error("\nError reading file.");
  Result<std::vector<uint8_t>> form = fieldStreamsOf(f, libraryLength, segment, runs);
  if (form.failed()) return form.status();
  if (form.value().empty()) return lzmaPackSegment(uint32_t(held), fromMemory(runs), prefix);
  std::vector<uint8_t>().swap(runs);
  segment.form = kSegmentFieldStreams;
  segment.storedLength = uint32_t(form.value().size());
  return lzmaPackSegment(segment.storedLength, fromMemory(form.value()), prefix);
}

Result<NewSegment> newSegment(const HighRatioAdd& run) {
  FileHandle f = openFileHandle(run.scratch, "rb");
  const std::optional<uint64_t> length = fileSize(run.scratch);
  if (!f || !length) return Status::error("\nError reading file.");
  if (*length > 0x7FFFFFFFu) return Status::error("\nFile too large for a library: " + run.target);
  NewSegment made;
  HrSegment& segment = made.segment;
  made.libraryLength = uint32_t(*length);
  segment.keptLength = uint32_t(std::min<uint64_t>(run.baseLength, *length));
  segment.bodyLength = made.libraryLength - segment.keptLength;
  segment.split = true;
  const std::vector<HrMemberRecord> records = memberRecords(f.get());
  segment.runs = contentRuns(streamsIn(records, segment.keptLength), segment.keptLength, made.libraryLength, f.get());
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return Status::error("\nError reading file.");
  std::vector<uint8_t> piece(65536), before(65536);
  if (run.base && std::fseek(run.base.get(), 0, SEEK_SET) != 0) return Status::error("\nError reading file.");
  for (uint32_t at = 0; at < segment.keptLength;) {
    const size_t n = std::min<size_t>(piece.size(), segment.keptLength - at);
    if (std::fread(piece.data(), 1, n, f.get()) != n || std::fread(before.data(), 1, n, run.base.get()) != n)
      return Status::error("\nError reading file.");
    for (HrPatch& p : differences({before.data(), n}, {piece.data(), n})) {
      p.offset += at;
      segment.patches.push_back(std::move(p));
    }
    made.libraryCrc = hrCrc32({piece.data(), n}, made.libraryCrc);
    at += uint32_t(n);
  }
  // The body packs against the last bytes of the library before it.
  std::vector<uint8_t> prefix(std::min<size_t>(segment.keptLength, kXzMaxDictionary));
  if (!prefix.empty() && (std::fseek(run.base.get(), long(segment.keptLength - prefix.size()), SEEK_SET) != 0 ||
                          std::fread(prefix.data(), 1, prefix.size(), run.base.get()) != prefix.size()))
    return Status::error("\nError reading file.");
  if (std::fseek(f.get(), long(segment.keptLength), SEEK_SET) != 0) return Status::error("\nError reading file.");
  BodyReader body(f.get(), segment.runs, segment.keptLength, made.libraryLength, made.libraryCrc);
  Result<std::vector<uint8_t>> packed = packRuns(f.get(), made.libraryLength, segment, body, prefix);
  if (packed.failed()) return packed.status();
  segment.frame = body.takeFrame();
  segment.bodyCrc = body.runsCrc();
  made.libraryCrc = body.libraryCrc();
  made.packed = packed.take();
  segment.packedLength = uint32_t(made.packed.size());
  segment.packedCrc = hrCrc32(made.packed);
  segment.members = segmentMembers(segment, records);
  made.frameLayout = frameLayoutOf(f.get());
  return made;
}

// Opens the high-ratio target of -a: its index, the library it holds rebuilt
// as the scratch library, and a nameless copy of that library to tell what
// the run changed. The old file is read from as needed, never held whole.
Status openOldLibrary(HighRatioAdd& run) {
  run.file = openFileHandle(run.target, "rb");
  const std::optional<uint64_t> length = fileSize(run.target);
  if (!run.file || !length) return Status::error("\nCannot open library file: " + run.target + ". ");
  run.fileLength = *length;
  Result<HrIndex> index = readHighRatioIndex(run.file.get(), run.fileLength);
  if (index.failed()) return index.status();
  run.index = index.take();
  Result<std::string> rebuilt = presentLibraryFor(run.target, false);
  if (rebuilt.failed()) return rebuilt.status();
  run.scratch = rebuilt.take();
  FileHandle scratch = openFileHandle(run.scratch, "rb");
  run.base = FileHandle(createScratchLibraryCopy());
  if (!scratch || !run.base) return Status::error("\nCannot create temporary file.");
  std::vector<uint8_t> piece(65536);
  size_t n = 0;
  while ((n = std::fread(piece.data(), 1, piece.size(), scratch.get())) > 0) {
    if (std::fwrite(piece.data(), 1, n, run.base.get()) != n) return Status::error("\nError: out of disk space.");
    run.baseLength += uint32_t(n);
  }
  if (std::ferror(scratch.get())) return Status::error("\nError reading file.");
  if (std::fflush(run.base.get()) != 0) return Status::error("\nError: out of disk space.");
  return Status::ok();
}

}  // namespace

bool wantsHighRatio(const RunSettings& settings) {
  if (settings.highRatio) return true;
  return settings.addFiles && !settings.perFileLibrary && isHighRatioFile(settings.libraryName);
}

Status beginHighRatioAdd(HighRatioAdd& run, const RunSettings& settings) {
  run.target = settings.libraryName;
  const bool exists = fileExists(run.target);
  if (exists && !settings.addFiles && !mayWrite(run.target, false, settings)) return Status::failure(kExitWarning, "");
  std::vector<uint8_t> start;
  if (exists && settings.addFiles && isHighRatioFile(run.target)) {
    QOR_TRY(openOldLibrary(run));
  } else if (exists && settings.addFiles) {
    // A present-format library goes over whole into the first segment.
    Result<std::vector<uint8_t>> file = readWholeFile(run.target);
    if (file.failed()) return file.status();
    start = file.take();
  }
  if (run.scratch.empty()) {
    Result<std::string> scratch = writeScratchLibrary(start);
    if (scratch.failed()) return scratch.status();
    run.scratch = scratch.take();
  }
  if (start.empty() && !run.base) {
    Status created = createLibrary(run.scratch, newLibraryFor(settings, settings.newLibraryKind));
    if (created.failed() && created.message().empty())
      return Status::error("\nCannot create library file: " + run.target + ". ");
    if (created.failed()) return created;
  }
  return Status::ok();
}

namespace {

// The checks of the library `scratch` as the index `index` places its records.
Status checkGroupsInto(const std::string& scratch, HrIndex& index) {
  FileHandle library = openFileHandle(scratch, "rb");
  if (!library) return Status::error("\nError reading file.");
  index.checks.clear();
  index.groupedChecks = true;
  for (const HrCheckGroup& g : memberCheckGroups(library.get(), index)) index.checks.push_back({g.recordOffset, g.crc});
  return Status::ok();
}

}  // namespace

Status finishHighRatioAdd(HighRatioAdd& run) {
  Result<NewSegment> made = newSegment(run);
  if (made.failed()) {
    discardTempFile(run.scratch);
    return made.status();
  }
  HrSegment& segment = made.value().segment;
  segment.fileOffset = run.index.segments.empty()
                           ? kHighRatioSignatureLength
                           : run.index.segments.back().fileOffset + run.index.segments.back().packedLength;
  HrIndex index = run.index;
  index.libraryLength = made.value().libraryLength;
  index.libraryCrc = made.value().libraryCrc;
  index.frameLayout = made.value().frameLayout;
  index.segments.push_back(std::move(segment));
  // One check per drawing (or file), found as a reader finds it.
  Status checked = checkGroupsInto(run.scratch, index);
  discardTempFile(run.scratch);
  QOR_TRY(checked);
  QOR_TRY(writeTarget(run, made.value().packed, index));
  const std::optional<uint64_t> size = fileSize(run.target);
  run.packedSpace = uint32_t(size && *size > run.fileLength ? *size - run.fileLength : 0);
  return Status::ok();
}
