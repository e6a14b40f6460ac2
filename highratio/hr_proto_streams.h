// The prototype drawings of a segment (each drawing's header and tables as a
// small DWG file, "_DWG" members) taken apart into streams that pack far
// better than the files one after another: the header variables grouped by
// variable across the drawings, the table entries by table, and the section
// addresses, checksums and sentinels the writer derives replaced by their
// difference from the value derived (zero when the file is laid out the way
// the writer lays it out). The byte format is in highratio/hr_format.h.
// Every transform here is exact for any bytes: a file that does not follow
// the writer's layout only packs less well, and one the parts do not read
// at all is left out by the caller.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The streams of the prototype part: the header fields, one stream per table
// kind, the entity section, and every other byte.
inline constexpr int kProtoHeaderStream = 0;
inline constexpr int kProtoTableStreams = 1;  // + table kind (10 kinds)
inline constexpr int kProtoEntityStream = 11;
inline constexpr int kProtoOtherStream = 12;
inline constexpr int kProtoStreamCount = 13;

using ProtoStreams = std::array<std::vector<uint8_t>, kProtoStreamCount>;
using ProtoStreamSpans = std::array<std::span<const uint8_t>, kProtoStreamCount>;

// Collects prototype drawings in the order they are given.
class ProtoSplitter {
 public:
  // Takes one prototype drawing apart; false, with nothing kept, when it is
  // not a DWG file of a release the kit knows or does not join back to the
  // same bytes.
  [[nodiscard]] bool add(std::span<const uint8_t> dwg);
  // Each drawing's header length, in the order added.
  const std::vector<uint16_t>& headerLengths() const { return headerLengths_; }
  // Each drawing's header as coded, in file order (the header stream holds
  // them by field).
  const std::vector<std::vector<uint8_t>>& codedHeaders() const { return headers_; }
  // The streams of every drawing added.
  ProtoStreams streams() const;

 private:
  std::vector<uint16_t> headerLengths_;
  std::vector<std::vector<uint8_t>> headers_;  // each coded
  ProtoStreams rest_;                          // all streams but the header's
};

// Gives the prototype drawings back from their streams, in order.
class ProtoJoiner {
 public:
  // False when the header stream does not hold exactly the headers of
  // `headerLengths`.
  [[nodiscard]] bool begin(std::span<const uint16_t> headerLengths, const ProtoStreamSpans& streams);
  // The next drawing, of `length` bytes; none when the streams do not give it.
  std::optional<std::vector<uint8_t>> next(uint32_t length);
  // Whether every stream has been used up.
  bool allUsed() const;

 private:
  std::vector<std::vector<uint8_t>> headers_;  // each coded
  size_t next_ = 0;
  ProtoStreamSpans streams_{};
};
