/*
 * Finds the stream contents inside a segment's body and moves that body between a library file and
 * its two parts, runs and frame. Reader and writer walk alike: run_ is the next run, pos_ the
 * library offset reached, and frameUpToRun carries the bytes between. Both rely on the file's own
 * position, so nothing else may move it between calls, and finish comes last.
 */
#include "highratio/hr_body.h"

#include <algorithm>

#include "compress/stream_copy.h"
#include "platform/file_truncate.h"

std::vector<HrRun> contentRuns(std::vector<uint32_t> streamsAt, uint32_t bodyStart, uint32_t bodyEnd,
                               std::FILE* library) {
  std::sort(streamsAt.begin(), streamsAt.end());
  std::vector<HrRun> runs;
  uint64_t free = bodyStart;  // the first byte no run holds yet
  for (const uint32_t at : streamsAt) {
    uint8_t b[kStreamLengthSize];
    // After a length field at 100 holding 20, the run is 104 to 123 and free is 124, so a repeated
    // 100 or a field at 110 is passed over. A stream skipped in this loop stays in the frame, so
    // no byte is lost.
    if (at < free || uint64_t(at) + kStreamLengthSize > bodyEnd) continue;
    if (std::fseek(library, long(at), SEEK_SET) != 0 || std::fread(b, 1, sizeof b, library) != sizeof b) continue;
    const uint32_t length = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    const uint64_t start = uint64_t(at) + kStreamLengthSize;
    if (length == 0 || start + length > bodyEnd) continue;
    runs.push_back({uint32_t(start), length});
    free = start + length;
  }
  return runs;
}

bool BodyReader::frameUpToRun() {
  const uint64_t stop = run_ < runs_.size() ? runs_[run_].offset : end_;
  const size_t had = frame_.size();
  // The gaps are joined with no marks between them; the run offsets alone tell the writer where to
  // cut.
  frame_.resize(had + size_t(stop - pos_));
  std::span<uint8_t> piece(frame_.data() + had, size_t(stop - pos_));
  if (!piece.empty() && std::fread(piece.data(), 1, piece.size(), f_) != piece.size()) return false;
  libraryCrc_ = hrCrc32(piece, libraryCrc_);
  pos_ = stop;
  return true;
}

size_t BodyReader::read(std::span<uint8_t> out) {
  size_t given = 0;
  while (given < out.size() && run_ < runs_.size()) {
    if (pos_ < runs_[run_].offset && !frameUpToRun()) break;
    const uint64_t runEnd = uint64_t(runs_[run_].offset) + runs_[run_].length;
    const size_t n = size_t(std::min<uint64_t>(out.size() - given, runEnd - pos_));
    const size_t got = std::fread(out.data() + given, 1, n, f_);
    runsCrc_ = hrCrc32(out.subspan(given, got), runsCrc_);
    libraryCrc_ = hrCrc32(out.subspan(given, got), libraryCrc_);
    given += got;
    pos_ += got;
    // run_ stays on the unfinished run, which is how finish tells a read error from the end of the
    // runs.
    if (got < n) break;
    if (pos_ == runEnd) ++run_;
  }
  return given;
}

bool BodyReader::finish() { return run_ == runs_.size() && frameUpToRun() && pos_ == end_; }

bool BodyWriter::frameUpToRun() {
  const uint64_t stop = run_ < s_.runs.size() ? s_.runs[run_].offset : uint64_t(s_.keptLength) + s_.bodyLength;
  const size_t n = size_t(stop - pos_);
  // A frame shorter than the gaps between the runs fails here instead of being read past its end.
  if (n > s_.frame.size() - frameAt_) return false;
  if (n > 0 && std::fwrite(s_.frame.data() + frameAt_, 1, n, f_) != n) return false;
  frameAt_ += n;
  pos_ = stop;
  return true;
}

bool BodyWriter::runs(std::span<const uint8_t> piece) {
  while (!piece.empty()) {
    if (run_ == s_.runs.size()) return false;
    if (pos_ < s_.runs[run_].offset && !frameUpToRun()) return false;
    const uint64_t runEnd = uint64_t(s_.runs[run_].offset) + s_.runs[run_].length;
    const size_t n = size_t(std::min<uint64_t>(piece.size(), runEnd - pos_));
    if (std::fwrite(piece.data(), 1, n, f_) != n) return false;
    pos_ += n;
    piece = piece.subspan(n);
    if (pos_ == runEnd) ++run_;
  }
  return true;
}

bool BodyWriter::skipRuns() {
  for (; run_ < s_.runs.size(); ++run_) {
    // Seeking keeps the file position in step with pos_, so the next frame bytes land at their own
    // offsets.
    if (!frameUpToRun() || std::fseek(f_, long(s_.runs[run_].length), SEEK_CUR) != 0) return false;
    pos_ += s_.runs[run_].length;
  }
  return true;
}

bool BodyWriter::finish() {
  // Frame bytes left over mean that frame and runs do not belong together.
  if (run_ != s_.runs.size() || !frameUpToRun() || frameAt_ != s_.frame.size()) return false;
  // Runs left out at the end take their room as zeros.
  return std::fflush(f_) == 0 && truncateOpenFile(f_, pos_);
}
