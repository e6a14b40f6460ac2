#include "highratio/xz_codec.h"

#include <lzma.h>

#include <algorithm>

namespace {

// Memory the unpacker may take: the largest dictionary written, with room.
constexpr uint64_t kUnpackMemoryLimit = 3 * uint64_t(kXzMaxDictionary);

struct StreamGuard {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~StreamGuard() { lzma_end(&strm); }
};

}  // namespace

Result<std::vector<uint8_t>> xzPack(std::span<const uint8_t> in) {
  lzma_options_lzma opt;
  if (lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME)) return Status::error("\nError compressing segment.");
  // The library's records and streams have no 2- or 4-byte alignment that
  // position bits could use (measured: pb=0 packs the sample set 0.4 % smaller).
  opt.pb = 0;
  opt.dict_size = std::clamp<uint32_t>(uint32_t(std::min<size_t>(in.size(), kXzMaxDictionary)), LZMA_DICT_SIZE_MIN,
                                       kXzMaxDictionary);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  StreamGuard g;
  if (lzma_stream_encoder(&g.strm, filters, LZMA_CHECK_CRC64) != LZMA_OK)
    return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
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

Result<std::vector<uint8_t>> xzUnpack(std::span<const uint8_t> in, uint32_t expected) {
  const Status corrupted = Status::error("\nCorrupted library file.");
  StreamGuard g;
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
  const Status corrupted = Status::error("\nCorrupted library file.");
  StreamGuard g;
  if (lzma_stream_decoder(&g.strm, kUnpackMemoryLimit, 0) != LZMA_OK)
    return Status::failure(kExitMemory, "\nSorry, Memory exhausted.");
  std::vector<uint8_t> piece(65536);
  g.strm.next_in = in.data();
  g.strm.avail_in = in.size();
  lzma_ret r = LZMA_OK;
  while (r == LZMA_OK) {
    g.strm.next_out = piece.data();
    g.strm.avail_out = piece.size();
    r = lzma_code(&g.strm, LZMA_FINISH);
    const size_t got = piece.size() - g.strm.avail_out;
    if (g.strm.total_out > expected) return corrupted;
    if (got > 0 && !sink({piece.data(), got})) return Status::error("\nError: out of disk space.");
  }
  if (r != LZMA_STREAM_END || g.strm.avail_in != 0 || g.strm.total_out != expected) return corrupted;
  return Status::ok();
}
