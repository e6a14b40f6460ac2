// A segment's body split into the runs its packed stream holds (the member
// streams' contents) and its frame (every other byte, kept in the index):
// the layout is in highratio/hr_format.h. The reader takes a body apart as
// it is packed; the writer puts it together again as it is unpacked, or
// with the runs left out (zero) when the stream is not unpacked.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "highratio/hr_format.h"

// The runs of a body [bodyStart, bodyEnd) of `library` that hold member
// stream contents: for each stream whose u32 length field is at one of
// `streamsAt` (any order), the bytes after that field, when they lie wholly
// inside the body. Ascending, none empty, none overlapping.
std::vector<HrRun> contentRuns(std::vector<uint32_t> streamsAt, uint32_t bodyStart, uint32_t bodyEnd,
                               std::FILE* library);

// Reads a body from `library` (positioned at its start) in order: the runs'
// bytes are handed out, the frame's are kept.
class BodyReader {
 public:
  // `libraryCrc`: the CRC-32 of the library before the body, continued over
  // every byte read.
  BodyReader(std::FILE* library, std::span<const HrRun> runs, uint32_t bodyStart, uint32_t bodyEnd,
             uint32_t libraryCrc)
      : f_(library), runs_(runs), pos_(bodyStart), end_(bodyEnd), libraryCrc_(libraryCrc) {}
  // The next bytes of the runs: how many were given (0 at their end or on a
  // read error).
  size_t read(std::span<uint8_t> out);
  // Reads the frame after the last run; true when the whole body was read.
  [[nodiscard]] bool finish();
  std::vector<uint8_t> takeFrame() { return std::move(frame_); }
  uint32_t runsCrc() const { return runsCrc_; }
  uint32_t libraryCrc() const { return libraryCrc_; }

 private:
  bool frameUpToRun();
  std::FILE* f_;
  std::span<const HrRun> runs_;
  size_t run_ = 0;
  uint64_t pos_;
  uint64_t end_;
  std::vector<uint8_t> frame_;
  uint32_t runsCrc_ = 0;
  uint32_t libraryCrc_;
};

// Writes a split segment's body into `library`, positioned at its start.
class BodyWriter {
 public:
  BodyWriter(std::FILE* library, const HrSegment& segment) : f_(library), s_(segment), pos_(segment.keptLength) {}
  // The next unpacked bytes of the runs; false when a write fails.
  [[nodiscard]] bool runs(std::span<const uint8_t> piece);
  // Leaves every run out (zero), writing the frame alone.
  [[nodiscard]] bool skipRuns();
  // Writes the frame after the last run and gives the file the body's whole
  // length; false when a write fails.
  [[nodiscard]] bool finish();

 private:
  bool frameUpToRun();
  std::FILE* f_;
  const HrSegment& s_;
  size_t run_ = 0;
  size_t frameAt_ = 0;
  uint64_t pos_;
};
