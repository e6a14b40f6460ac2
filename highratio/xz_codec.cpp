/*
 * Packs and unpacks buffers with liblzma, either as .xz streams that carry their own header and
 * check or as raw LZMA2 primed with a prefix. Both packers take their settings from lzmaOptions
 * and size the dictionary with segmentDictionary. The unpackers that hand out pieces share
 * runDecoder, which holds the output to the expected length. The raw form stores neither
 * dictionary size nor prefix, so unpacking must be given the same prefix and body length as
 * packing.
 */
#include "highratio/xz_codec.h"

#include <lzma.h>

#include <algorithm>

namespace {

// Memory the unpacker may take: the largest dictionary written, with room.
constexpr uint64_t kUnpackMemoryLimit = 3 * uint64_t(kXzMaxDictionary);

// Frees the encoder or decoder state on every return path. The initial value lets lzma_end run
// even when setting up the coder failed.
struct StreamGuard {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~StreamGuard() { lzma_end(&strm); }
};

// Preset 9 extreme with a dictionary of `dictionary` bytes and no position
// bits: the library's records and streams have no 2- or 4-byte alignment that
// they could use (measured: pb=0 packs the sample set 0.4 % smaller).
bool lzmaOptions(lzma_options_lzma& opt, uint32_t dictionary) {
  // The preset call returns true on failure. It fills in the whole structure, so the two changes
  // below must come after it.
  if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME)) return false;
  opt.pb = 0;
  opt.dict_size = dictionary;
  return true;
}

// Runs a prepared encoder over the whole input.
Result<std::vector<uint8_t>> runEncoder(StreamGuard& g, std::span<const uint8_t> in) {
  // Room for the worst case lets a single LZMA_FINISH call complete the stream.
  std::vector<uint8_t> out(lzma_stream_buffer_bound(in.size()));
  g.strm.next_in = in.data();
  g.strm.avail_in = in.size();
  g.strm.next_out = out.data();
  g.strm.avail_out = out.size();
  const lzma_ret r = lzma_code(&g.strm, LZMA_FINISH);
  if (r != LZMA_STREAM_END) {
    if (r == LZMA_MEM_ERROR) return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
    return Status::error("\nError compressing segment.");
  }
  out.resize(g.strm.total_out);
  return out;
}

// Runs a prepared decoder, handing out the bytes in pieces.
Status runDecoder(StreamGuard& g, std::span<const uint8_t> in, uint32_t expected,
                  const std::function<bool(std::span<const uint8_t>)>& sink) {
  const Status corrupted = Status::error("\nCorrupted library file.");
  std::vector<uint8_t> piece(65536);
  g.strm.next_in = in.data();
  g.strm.avail_in = in.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) {
    g.strm.next_out = piece.data();
    g.strm.avail_out = piece.size();
    r = lzma_code(&g.strm, LZMA_FINISH);
    const size_t got = piece.size() - g.strm.avail_out;
    // Checked before the sink is called, so bytes past the expected length are not handed out.
    // With 100000 expected, a piece of 65536 passes, and a second one of 34465 is refused whole.
    // Pieces already given stay with the sink, which must discard them if the final status is a
    // failure.
    if (g.strm.total_out > expected) return corrupted;
    if (got > 0 && !sink({piece.data(), got})) return Status::error("\nError: out of disk space.");
    // A stream cut short ends here: no input is left and nothing came out. r is still LZMA_OK, so
    // the test below reports corruption.
    if (r == LZMA_OK && got == 0 && g.strm.avail_in == 0) break;
  }
  if (r != LZMA_STREAM_END || g.strm.avail_in != 0 || g.strm.total_out != expected) return corrupted;
  return Status::ok();
}

}  // namespace

Result<std::vector<uint8_t>> xzPack(std::span<const uint8_t> in) {
  lzma_options_lzma opt;
  if (!lzmaOptions(opt, segmentDictionary(0, in.size()))) return Status::error("\nError compressing segment.");
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  StreamGuard g;
  if (lzma_stream_encoder(&g.strm, filters, LZMA_CHECK_CRC64) != LZMA_OK)
    return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
  return runEncoder(g, in);
}

Result<std::vector<uint8_t>> xzUnpack(std::span<const uint8_t> in, uint32_t expected) {
  const Status corrupted = Status::error("\nCorrupted library file.");
  StreamGuard g;
  // With no flags the decoder stops after one stream, so anything behind it stays in avail_in and
  // fails the test below. A stream needing more than the memory limit fails in lzma_code and is
  // reported as corrupted.
  if (lzma_stream_decoder(&g.strm, kUnpackMemoryLimit, 0) != LZMA_OK)
    return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
  // One byte more than expected, so that a longer stream shows.
  std::vector<uint8_t> out(size_t(expected) + 1);
  g.strm.next_in = in.data();
  g.strm.avail_in = in.size();
  g.strm.next_out = out.data();
  g.strm.avail_out = out.size();
  const lzma_ret r = lzma_code(&g.strm, LZMA_FINISH);
  if (r != LZMA_STREAM_END || g.strm.avail_in != 0 || g.strm.total_out != expected) return corrupted;
  out.resize(expected);
  return out;
}

Status xzUnpackTo(std::span<const uint8_t> in, uint32_t expected,
                  const std::function<bool(std::span<const uint8_t>)>& sink) {
  StreamGuard g;
  if (lzma_stream_decoder(&g.strm, kUnpackMemoryLimit, 0) != LZMA_OK)
    return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
  return runDecoder(g, in, expected, sink);
}

uint32_t segmentDictionary(size_t prefixLength, size_t bodyLength) {
  // Added in 64 bits so that the sum cannot wrap before it is clamped. A 1 MiB prefix and a 2 MiB
  // body give 3 MiB, while 3 MiB of each give the 4 MiB maximum.
  const uint64_t wanted = uint64_t(prefixLength) + bodyLength;
  return uint32_t(std::clamp<uint64_t>(wanted, LZMA_DICT_SIZE_MIN, kXzMaxDictionary));
}

Result<std::vector<uint8_t>> lzmaPackSegment(uint32_t bodyLength,
                                             const std::function<size_t(std::span<uint8_t>)>& read,
                                             std::span<const uint8_t> prefix) {
  lzma_options_lzma opt;
  if (!lzmaOptions(opt, segmentDictionary(prefix.size(), bodyLength)))
    return Status::error("\nError compressing segment.");
  // A prefix longer than the dictionary counts only with its last dict_size bytes.
  opt.preset_dict = prefix.empty() ? nullptr : prefix.data();
  opt.preset_dict_size = uint32_t(prefix.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  StreamGuard g;
  if (lzma_raw_encoder(&g.strm, filters) != LZMA_OK) return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
  // The output grows as it comes (a segment packs to a fraction of its
  // length: no room for the worst case is taken up front).
  std::vector<uint8_t> out(65536);
  std::vector<uint8_t> piece(65536);
  g.strm.next_out = out.data();
  g.strm.avail_out = out.size();
  // Body bytes read so far, which may be ahead of what the encoder has consumed.
  uint64_t given = 0;
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) {
    // Output grows by half, from 65536 to 98304 and then 147456. The resize may move the buffer,
    // so next_out is set again from its new start.
    if (g.strm.avail_out == 0) {
      const size_t used = out.size();
      out.resize(used + used / 2);
      g.strm.next_out = out.data() + used;
      g.strm.avail_out = out.size() - used;
    }
    lzma_action action = LZMA_RUN;
    // The piece is refilled only once the encoder has used all of it, since reading overwrites the
    // same buffer.
    if (g.strm.avail_in == 0) {
      const size_t n = given < bodyLength ? read({piece.data(), std::min<size_t>(piece.size(), bodyLength - given)}) : 0;
      given += n;
      g.strm.next_in = piece.data();
      g.strm.avail_in = n;
      // An empty body does not fail here: given already equals bodyLength, so the first call
      // finishes the stream.
      if (n == 0 && given < bodyLength) return Status::error("\nError reading file.");
      if (given == bodyLength) action = LZMA_FINISH;
    } else if (given == bodyLength) {
      action = LZMA_FINISH;
    }
    r = lzma_code(&g.strm, action);
  }
  if (r != LZMA_STREAM_END) {
    if (r == LZMA_MEM_ERROR) return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
    return Status::error("\nError compressing segment.");
  }
  out.resize(g.strm.total_out);
  return out;
}

Status lzmaUnpackSegmentTo(std::span<const uint8_t> in, uint32_t expected, std::span<const uint8_t> prefix,
                           const std::function<bool(std::span<const uint8_t>)>& sink) {
  lzma_options_lzma opt;
  // The dictionary size is worked out again from the lengths, as nothing in the raw data gives it.
  if (!lzmaOptions(opt, segmentDictionary(prefix.size(), expected))) return Status::error("\nCorrupted library file.");
  opt.preset_dict = prefix.empty() ? nullptr : prefix.data();
  opt.preset_dict_size = uint32_t(prefix.size());
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  StreamGuard g;
  if (lzma_raw_decoder(&g.strm, filters) != LZMA_OK) return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
  return runDecoder(g, in, expected, sink);
}
