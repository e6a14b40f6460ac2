// LZMA2 in .xz streams (liblzma) for the high-ratio library's segments and
// index: one call packs a whole buffer, one unpacks a whole stream.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/status.h"

// The largest dictionary a segment is packed with. It bounds the packer's
// memory (about eleven times the dictionary) and the unpacker's (the
// dictionary); a segment shorter than it gets a dictionary of its own length.
inline constexpr uint32_t kXzMaxDictionary = 4u << 20;

// Packs `in` as one .xz stream (preset 9 extreme with no position bits,
// CRC-64 check).
[[nodiscard]] Result<std::vector<uint8_t>> xzPack(std::span<const uint8_t> in);

// Unpacks one whole .xz stream that must give exactly `expected` bytes; any
// other outcome (damaged stream, wrong length, trailing bytes) fails with
// "\nCorrupted library file.".
[[nodiscard]] Result<std::vector<uint8_t>> xzUnpack(std::span<const uint8_t> in, uint32_t expected);

// The same in pieces of at most 64 KiB handed to `sink` as they come (a sink
// returning false stops the unpacking with "\nError: out of disk space.").
[[nodiscard]] Status xzUnpackTo(std::span<const uint8_t> in, uint32_t expected,
                                const std::function<bool(std::span<const uint8_t>)>& sink);

// A segment: raw LZMA2 (no container; the caller keeps its checksums and its
// length) with the same settings, primed with `prefix` as a preset dictionary
// (the bytes before the segment, so that it packs against them). Unpacking
// needs the same prefix; the dictionary size follows from the prefix and
// body lengths (segmentDictionary).
uint32_t segmentDictionary(size_t prefixLength, size_t bodyLength);
// `read` fills the span it is given with the next bytes of the body and
// returns how many it gave (0 at the end, or on a read error, which leaves
// the body shorter than `bodyLength`: "\nError reading file.").
[[nodiscard]] Result<std::vector<uint8_t>> lzmaPackSegment(uint32_t bodyLength,
                                                          const std::function<size_t(std::span<uint8_t>)>& read,
                                                          std::span<const uint8_t> prefix);
[[nodiscard]] Status lzmaUnpackSegmentTo(std::span<const uint8_t> in, uint32_t expected,
                                         std::span<const uint8_t> prefix,
                                         const std::function<bool(std::span<const uint8_t>)>& sink);
