// Cx block coder: round trips, the block format, the model boosts, the work
// area, argument errors, damaged blocks; the production coder against the
// direct reference coder, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "compress/cx_coder.h"
#include "compress/cx_model.h"
#include "tests/cx_reference.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

Bytes randomBytes(size_t n, uint64_t seed, uint32_t alphabet = 256) {
  Rng r(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(r.below(alphabet));
  return b;
}

Bytes runs(size_t n, uint64_t seed) {
  Rng r(seed);
  Bytes b;
  while (b.size() < n) {
    uint8_t v = static_cast<uint8_t>(r.below(4) * 60);
    size_t len = 1 + r.below(r.below(2) ? 700 : 12);
    for (size_t i = 0; i < len && b.size() < n; ++i) b.push_back(v);
  }
  return b;
}

Bytes text(size_t n, uint64_t seed) {
  static const char* words[] = {"LINE", "CIRCLE", "layer", "0", "the", "drawing", "of", "ARC",
                                "POLYLINE", "1.0000", "25.4", "\r\n", "TEXT", "Standard", "BYLAYER"};
  Rng r(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[r.below(std::size(words))];
    for (const char* p = w; *p && b.size() < n; ++p) b.push_back(static_cast<uint8_t>(*p));
    if (b.size() < n) b.push_back(' ');
  }
  return b;
}

// Records of small fields with a long-period repeat: exercises distances
// above 256 and matches of the full 257 bytes.
Bytes records(size_t n, uint64_t seed) {
  Rng r(seed);
  Bytes unit = randomBytes(300 + r.below(900), seed + 7, 16);
  Bytes b;
  while (b.size() < n) {
    if (r.below(3) == 0) {
      b.push_back(static_cast<uint8_t>(r.next()));
      continue;
    }
    size_t from = r.below(static_cast<uint32_t>(unit.size()));
    size_t len = 1 + r.below(400);
    for (size_t i = 0; i < len && b.size() < n; ++i) b.push_back(unit[(from + i) % unit.size()]);
  }
  return b;
}

// Work areas of exactly the asked size (so that the sanitizer sees any
// access beyond them), filled with garbage the coder must not depend on.
struct Work {
  std::vector<uint16_t> words;
  explicit Work(int32_t bytes, uint16_t fill = 0xA5C3) : words(static_cast<size_t>(bytes + 1) / 2, fill) {}
  void* get() { return words.data(); }
};

struct Packed {
  int32_t result;
  Bytes buffer;  // capacity + slack, prefilled with 0xFF
};

Packed packFast(int method, std::span<const uint8_t> in, int32_t capacity, int32_t workSize) {
  Packed p{0, Bytes(static_cast<size_t>(capacity + cxOutputSlack), 0xFF)};
  Work w(workSize);
  p.result = cxPack(method, p.buffer.data(), capacity, in.data(), static_cast<int32_t>(in.size()), w.get(), workSize);
  return p;
}

Packed packRef(int method, std::span<const uint8_t> in, int32_t capacity, int32_t workSize) {
  Packed p{0, Bytes(static_cast<size_t>(capacity + cxOutputSlack), 0xFF)};
  Work w(workSize);
  p.result =
      cxref::pack(method, p.buffer.data(), capacity, in.data(), static_cast<int32_t>(in.size()), w.get(), workSize);
  return p;
}

int32_t unpackFast(Bytes& out, int32_t expected, std::span<const uint8_t> block) {
  out.assign(static_cast<size_t>(std::max(expected, 1)), 0xEE);
  Work w(cxMinUnpackWork);
  return cxUnpack(out.data(), expected, block.data(), static_cast<int32_t>(block.size()), w.get(), cxMinUnpackWork);
}

int32_t unpackRef(Bytes& out, int32_t expected, std::span<const uint8_t> block) {
  out.assign(static_cast<size_t>(std::max(expected, 1)), 0xEE);
  Work w(cxMinUnpackWork);
  return cxref::unpack(out.data(), expected, block.data(), static_cast<int32_t>(block.size()), w.get(),
                       cxMinUnpackWork);
}

// Packs with both coders, demands identical output buffers, and unpacks the
// block with both: a shrunk block must give back the input.
void roundTrip(int method, const Bytes& in, int32_t workSize, const std::string& what) {
  SCOPED_TRACE(what + " method " + std::to_string(method) + " work " + std::to_string(workSize) + " length " +
               std::to_string(in.size()));
  const int32_t len = static_cast<int32_t>(in.size());
  Packed fast = packFast(method, in, len, workSize);
  Packed ref = packRef(method, in, len, workSize);
  ASSERT_EQ(fast.result, ref.result);
  ASSERT_TRUE(fast.buffer == ref.buffer) << "blocks differ";
  ASSERT_GE(fast.result, 0);
  ASSERT_LE(fast.result, len);
  if (fast.result == len) return;  // not shrunk: the caller stores the input
  std::span<const uint8_t> block(fast.buffer.data(), static_cast<size_t>(fast.result));
  Bytes a, b;
  ASSERT_EQ(unpackFast(a, len, block), len);
  ASSERT_EQ(unpackRef(b, len, block), len);
  a.resize(in.size());
  b.resize(in.size());
  ASSERT_TRUE(a == in) << "fast unpack differs from the input";
  ASSERT_TRUE(b == in) << "reference unpack differs from the input";
}

TEST(CxCoder, RoundTripsEveryMethodAndSize) {
  const size_t sizes[] = {0, 1, 2, 3, 257, 1000, 32000, 32001, 65000};
  for (size_t n : sizes) {
    for (int method = 1; method <= 3; ++method) {
      roundTrip(method, runs(n, n), 32000, "runs");
      roundTrip(method, Bytes(n, 0x41), 24000, "one byte repeated");
      roundTrip(method, randomBytes(n, n + 1), 16384, "random");
      roundTrip(method, randomBytes(n, n + 2, 3), 65500, "three symbols");
      roundTrip(method, text(n, n + 3), 32000, "text");
      roundTrip(method, records(n, n + 4), 20000, "records");
    }
  }
}

TEST(CxCoder, RoundTripsTheSampleDrawings) {
  QOR_NEED_SAMPLES();
  auto files = sampleFiles("", true);
  ASSERT_FALSE(files.empty()) << "no sample drawings under " << samplesDir();
  Bytes all;
  for (size_t i = 0; i < files.size(); ++i) {
    Bytes data = fileBytes(files[i]);
    all.insert(all.end(), data.begin(), data.end());
    // Every drawing of moderate size with each method, the rest with one.
    if (data.size() > cxMaxLength) data.resize(cxMaxLength);
    for (int method = 1; method <= 3; ++method)
      if (i % 8 == 0 || method == 1 + static_cast<int>(i % 3)) roundTrip(method, data, 32000, files[i]);
  }
  // The concatenation in stream-sized chunks.
  for (size_t at = 0; at < all.size(); at += 32000) {
    Bytes chunk(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(std::min(all.size(), at + 32000)));
    for (int method = 1; method <= 3; ++method) roundTrip(method, chunk, method == 3 ? 32000 : 24300, "all drawings");
  }
}

TEST(CxCoder, DrawingsShrink) {
  QOR_NEED_SAMPLES();
  // A drawing compresses well with every method, best with method 3.
  auto files = sampleFiles("", true);
  auto big = std::max_element(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::filesystem::file_size(a) < std::filesystem::file_size(b);
  });
  ASSERT_NE(big, files.end());
  Bytes data = fileBytes(*big);
  data.resize(std::min<size_t>(data.size(), 32000));
  const int32_t len = static_cast<int32_t>(data.size());
  int32_t sizes[4];
  for (int method = 1; method <= 3; ++method) {
    sizes[method] = packFast(method, data, len, 32000).result;
    EXPECT_LT(sizes[method], len / 2) << "method " << method;
  }
  EXPECT_LT(sizes[3], sizes[1]);
}

// Tokens of a type-0 block (raw fields only), decoded independently of the
// coder, to check the match rules.
struct Token {
  int length;    // 1 for a literal
  int distance;  // 0 for a literal
};

std::vector<Token> tokensOfType0(std::span<const uint8_t> block) {
  cxref::Reader r{block.data(), static_cast<uint32_t>(block.size())};
  EXPECT_EQ(r.get(3), 0u);
  std::vector<Token> tokens;
  while (!r.over) {
    if (r.bit() == 0) {
      r.get(8);
      tokens.push_back({1, 0});
      continue;
    }
    int high = 0;
    if (r.bit()) {
      high = static_cast<int>(r.get(8));
      if (high == 0) return tokens;
    }
    int n = static_cast<int>(r.get(3));
    if (n == 7) n = static_cast<int>(r.get(8));
    tokens.push_back({n + 2, high * 256 + static_cast<int>(r.get(8))});
  }
  ADD_FAILURE() << "no end marker";
  return tokens;
}

std::vector<Token> tokensOf(const Bytes& in, int32_t workSize = 16384) {
  Packed p = packFast(1, in, cxMaxLength, workSize);
  return tokensOfType0(p.buffer);
}

TEST(CxCoder, TypeZeroBlockLayout) {
  // "abab": type 0, literals a and b, match N=2 D=2, end marker, padding.
  const Bytes in = {'a', 'b', 'a', 'b'};
  Packed p = packFast(1, in, 4, 16384);
  EXPECT_EQ(p.result, 4);  // six bytes do not shrink four
  const Bytes block = {0x10, 0x46, 0x2C, 0x08, 0x0C, 0x00};
  EXPECT_TRUE(std::equal(block.begin(), block.end(), p.buffer.begin()));
  EXPECT_EQ(p.buffer[6], 0xFF);  // nothing written past the block
  Bytes out;
  EXPECT_EQ(unpackFast(out, 4, block), 4);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));

  // One byte: type, literal and end marker in 3 bytes, reported as 1.
  Packed one = packFast(1, Bytes{0x5A}, 1, 16384);
  EXPECT_EQ(one.result, 1);
  EXPECT_EQ(one.buffer[3], 0xFF);
  EXPECT_EQ(unpackFast(out, 1, std::span<const uint8_t>(one.buffer.data(), 3)), 1);
  EXPECT_EQ(out[0], 0x5A);
}

TEST(CxCoder, MatchRules) {
  {
    // A run: two literals, then every match no longer than its distance.
    auto t = tokensOf(Bytes(600, 7));
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0].distance, 0);
    EXPECT_EQ(t[1].distance, 0);
    int pos = 0;
    for (const Token& k : t) {
      if (k.distance) {
        EXPECT_LE(k.length, k.distance) << "at " << pos;
        EXPECT_LE(k.length, 257);
      }
      pos += k.length;
    }
    EXPECT_EQ(pos, 600);
    EXPECT_EQ(t[2].length, 2);
    EXPECT_EQ(t[2].distance, 2);
  }
  {
    // 300 distinct-pair bytes repeated: a full-length match of 257 (escape
    // value 7 and the raw length), distance 300.
    Bytes unit = randomBytes(300, 99);
    Bytes in = unit;
    in.insert(in.end(), unit.begin(), unit.end());
    auto t = tokensOf(in);
    bool found = false;
    for (const Token& k : t) found |= k.length == 257 && k.distance == 300;
    EXPECT_TRUE(found);
  }
  // A two-byte repeat: a match within 256 bytes, two literals farther back.
  for (int gap : {200, 254, 255, 300}) {
    Bytes in = randomBytes(static_cast<size_t>(gap) + 2, 5, 256);
    // Distinct filler so that only the pair repeats.
    for (int i = 0; i < gap + 2; ++i) in[static_cast<size_t>(i)] = static_cast<uint8_t>(i < 2 ? 250 + i : 3 + (i * 7) % 240);
    in.push_back(250);
    in.push_back(251);
    auto t = tokensOf(in, 65500);
    const Token last = t.back();
    const int distance = gap + 2;
    SCOPED_TRACE(gap);
    if (distance <= 256) {
      EXPECT_EQ(last.length, 2);
      EXPECT_EQ(last.distance, distance);
    } else {
      EXPECT_EQ(last.distance, 0);
      EXPECT_EQ(t[t.size() - 2].distance, 0);
    }
  }
}

TEST(CxCoder, ModelStatesAfterBoosts) {
  struct Case {
    int type;
    int model;
    std::vector<int> symbols;  // at rows 0..
    std::vector<int> freqs;
    unsigned total;
  };
  const Case cases[] = {
      {1, 0, {2, 1, 0, 3}, {4, 3, 3, 3}, 266},
      {3, 0, {0, 1}, {65, 1}, 321},
      {2, 0, {0, 1}, {65, 1}, 321},
      {3, 1, {0, 1, 2, 3, 4}, {5, 5, 5, 5, 1}, 273},
      {1, 1, {0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, 257},  // type 1 lengths start unboosted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " model " + std::to_string(c.model));
    CxModel fast;
    cxModelInit(fast);
    if (c.model == 0)
      cxBoostModel0(fast, c.type);
    else if (c.type != 1)
      cxBoostModel1(fast);
    cxref::Model m0, m1;
    cxref::init(m0);
    cxref::init(m1);
    cxref::boost(m0, m1, c.type);
    const cxref::Model& ref = c.model == 0 ? m0 : m1;
    EXPECT_EQ(fast.total(), c.total);
    EXPECT_EQ(ref.total, c.total);
    for (size_t row = 0; row < c.symbols.size(); ++row) {
      EXPECT_EQ(fast.symAt[row], c.symbols[row]) << "row " << row;
      EXPECT_EQ(fast.freq(static_cast<int>(row)), static_cast<unsigned>(c.freqs[row])) << "row " << row;
      EXPECT_EQ(ref.symAt[row], c.symbols[row]) << "row " << row;
      EXPECT_EQ(ref.freq[row], c.freqs[row]) << "row " << row;
    }
    for (int s = 0; s < cxSymbols; ++s) EXPECT_EQ(fast.symAt[fast.rowOf[s]], s);
  }
}

TEST(CxCoder, ModelCodesLikeTheTable) {
  // A long skewed symbol sequence coded with both models: same bits, same
  // states, and decoding gives the symbols back.
  Rng r(42);
  std::vector<int> symbols(20000);
  for (auto& s : symbols) {
    uint32_t x = r.below(1000);
    s = x < 500 ? static_cast<int>(x % 3) : x < 900 ? static_cast<int>(x % 40) : static_cast<int>(x % 257);
  }
  Bytes a(60000, 0), b(60000, 0);
  CxModel fast;
  cxModelInit(fast);
  cxref::Model ref;
  cxref::init(ref);
  CxBitWriter wa(a.data());
  cxref::Writer wb{b.data()};
  for (int s : symbols) {
    cxModelEncode(fast, wa, s);
    cxref::encode(ref, wb, s);
  }
  const size_t used = wa.finish();
  ASSERT_EQ(used, wb.used());
  ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<long>(used), b.begin()));
  for (int row = 0; row < cxSymbols; ++row) {
    ASSERT_EQ(fast.freq(row), ref.freq[row]);
    ASSERT_EQ(fast.symAt[row], ref.symAt[row]);
  }
  CxModel back;
  cxModelInit(back);
  CxBitReader rd(a.data(), used);
  for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(cxModelDecode(back, rd), symbols[i]) << i;
}

TEST(CxCoder, HashDepth) {
  EXPECT_EQ(cxHashDepth(3, 32000), 39);
  EXPECT_EQ(cxHashDepth(1, 24000), 30);
  EXPECT_EQ(cxHashDepth(3, 16384), 16);
  EXPECT_EQ(cxHashDepth(0, 16384), 4);
  // The depth decides how far back the packer remembers: 337 rings of 16
  // slots forget most of a repeat 10,000 bytes back, rings of 89 slots find
  // all of it.
  Bytes in = randomBytes(16000, 3, 64);
  std::copy(in.begin(), in.begin() + 3000, in.begin() + 10000);
  const int32_t shallow = packFast(3, in, 16000, 16384).result;
  const int32_t deep = packFast(3, in, 16000, 65500).result;
  EXPECT_LT(deep + 1000, shallow);
}

TEST(CxCoder, ArgumentErrors) {
  Bytes in(100, 1), out(66000), work(70000);
  struct PackCase {
    int method;
    int32_t capacity, length, workSize;
    int32_t result;
  };
  const PackCase packs[] = {
      {0, 100, 100, 16384, cxErrMethod},    {4, 100, 100, 16384, cxErrMethod},
      {1, 100, 100, 16383, cxErrWorkSize},  {2, 100, 100, 65501, cxErrWorkSize},
      {3, 100, 65001, 16384, cxErrLength},  {3, 65001, 100, 16384, cxErrLength},
      {0, 100, 100, 100, cxErrMethod},      {3, 100, 65001, 100, cxErrWorkSize},
  };
  for (const PackCase& c : packs) {
    SCOPED_TRACE(c.method);
    Bytes src(static_cast<size_t>(std::max(c.length, 1)), 1);
    int32_t r = cxPack(c.method, out.data(), c.capacity, src.data(), c.length, work.data(), c.workSize);
    EXPECT_EQ(r, c.result);
  }
  // The limits themselves are accepted.
  EXPECT_GT(cxPack(3, out.data(), 65000, in.data(), 100, work.data(), 65500), 0);
  EXPECT_GT(cxPack(1, out.data(), 100, in.data(), 100, work.data(), 16384), 0);
  Bytes block = {0x07, 0, 0};  // type 7
  EXPECT_EQ(cxUnpack(out.data(), 10, block.data(), 3, work.data(), 5120), cxErrMethod);
  block[0] = 0x03;
  EXPECT_EQ(cxUnpack(out.data(), 10, block.data(), 3, work.data(), 5119), cxErrWorkSize);
  Bytes big(65001, 0x03);
  EXPECT_EQ(cxUnpack(out.data(), 10, big.data(), 65001, work.data(), 5120), cxErrLength);
  EXPECT_EQ(cxUnpack(out.data(), 10, block.data(), -1, work.data(), 5120), cxErrLength);
}

TEST(CxCoder, CapacityBelowTheInput) {
  // A block cut short by a small capacity cannot stand for the input.
  Bytes in = text(5000, 1);
  for (int method = 1; method <= 3; ++method) {
    Packed p = packFast(method, in, 100, 32000);
    EXPECT_EQ(p.result, 5000) << method;
    EXPECT_EQ(packRef(method, in, 100, 32000).buffer, p.buffer);
  }
}

TEST(CxCoder, UnpackLimits) {
  // A first distance before the start of the output (type 0: match N=2 D=5).
  Bytes bad = {0x08, 0x28, 0x00, 0x03};
  Bytes out;
  EXPECT_EQ(unpackFast(out, 10, bad), cxErrDamaged);
  EXPECT_EQ(unpackRef(out, 10, bad), cxErrDamaged);

  // An expected count smaller than the content stops there, also inside a match.
  Bytes in = text(5000, 2);
  for (int method = 1; method <= 3; ++method) {
    Packed p = packFast(method, in, 5000, 32000);
    ASSERT_LT(p.result, 5000);
    std::span<const uint8_t> block(p.buffer.data(), static_cast<size_t>(p.result));
    for (int32_t expected : {0, 1, 17, 2500, 4999}) {
      SCOPED_TRACE(expected);
      EXPECT_EQ(unpackFast(out, expected, block), expected);
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + expected, in.begin()));
    }
    // Truncated: the end marker is missing.
    EXPECT_EQ(unpackFast(out, 5000, block.first(block.size() - 1)), cxErrDamaged);
    EXPECT_EQ(unpackFast(out, 5000, block.first(0)), cxErrDamaged);
  }
}

TEST(CxCoder, TypeTwoBlocksAreRead) {
  // Type 2: the models of type 3 for distance and length, raw literals.
  // Written here with the reference model from the block layout.
  const Bytes in = {'x', 'y', 'z', 'x', 'y', 'z', 'x', 'y'};
  Bytes block(64, 0);
  Bytes workBytes(4632);
  auto* m = reinterpret_cast<cxref::Model*>(workBytes.data());
  cxref::init(m[0]);
  cxref::init(m[1]);
  cxref::boost(m[0], m[1], 2);
  cxref::Writer w{block.data()};
  w.put(2, 3);
  for (int i = 0; i < 3; ++i) {
    w.bit(0);
    w.put(in[static_cast<size_t>(i)], 8);
  }
  w.bit(1);
  cxref::encode(m[0], w, 0);  // distance 3
  cxref::encode(m[1], w, 3);  // length 5
  w.put(3, 8);
  w.bit(1);
  cxref::encode(m[0], w, 256);
  block.resize(w.used());
  Bytes out;
  ASSERT_EQ(unpackFast(out, 8, block), 8);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
}

// Blocks of an independent packer written from the block format: ours must
// be the same bytes, and read back to the input.
TEST(CxCoder, GoldenBlocksOfAnIndependentPacker) {
  namespace fs = std::filesystem;
  QOR_NEED_SAMPLES_AT("../cx-golden");
  const fs::path golden = fs::path(samplesDir()).parent_path() / "cx-golden";
  struct Case {
    const char* input;  // under the golden folder, or "@" and a sample drawing
    const char* stem;
  };
  const Case inputs[] = {{"@r12/ACEB10.dwg", "ACEB10-24000"}, {"TEXT-24000.bin", "TEXT-24000"}};
  const struct {
    int method;
    int32_t work;
  } methods[] = {{1, 24000}, {2, 24000}, {3, 32000}};
  for (const Case& c : inputs) {
    const std::string name = c.input;
    Bytes in = name[0] == '@' ? fileBytes(fs::path(samplesDir()) / name.substr(1)) : fileBytes(golden / name);
    ASSERT_GE(in.size(), 24000u) << name;
    in.resize(24000);
    for (const auto& m : methods) {
      const std::string file = std::string(c.stem) + ".m" + std::to_string(m.method) + ".w" + std::to_string(m.work) + ".cx";
      SCOPED_TRACE(file);
      const Bytes block = fileBytes(golden / file);
      ASSERT_FALSE(block.empty());
      EXPECT_EQ(block[0] & 7, cxBlockType(m.method));
      Packed p = packFast(m.method, in, static_cast<int32_t>(in.size()), m.work);
      ASSERT_EQ(p.result, static_cast<int32_t>(block.size()));
      p.buffer.resize(block.size());
      size_t firstDiff = 0;
      while (firstDiff < block.size() && p.buffer[firstDiff] == block[firstDiff]) ++firstDiff;
      EXPECT_EQ(firstDiff, block.size()) << "first differing byte";
      Bytes out;
      ASSERT_EQ(unpackFast(out, 24000, block), 24000);
      out.resize(in.size());
      EXPECT_TRUE(out == in);
    }
  }
}

// Type 1 blocks as earlier versions of our coder wrote them (model 1
// boosted) still read. Read with the unboosted model they go astray at their
// first long match, and short ones often run out exactly at the expected
// count with wrong bytes: the first case below is such a block.
TEST(CxCoder, TypeOneBlocksOfEarlierVersionsStillRead) {
  const struct {
    Bytes in;
    const char* what;
  } cases[] = {{text(61, 1), "short text"},  {text(66, 6), "short text"},      {text(5000, 3), "text"},
               {records(30000, 4), "records"}, {runs(24000, 5), "runs"}};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Bytes& in = cases[k].in;
    SCOPED_TRACE(std::string(cases[k].what) + " " + std::to_string(in.size()));
    const int32_t len = static_cast<int32_t>(in.size());
    Packed old{0, Bytes(in.size() + cxOutputSlack, 0xFF)};
    Work w(24000);
    old.result = cxref::pack(2, old.buffer.data(), len, in.data(), len, w.get(), 24000, true);
    ASSERT_LT(old.result, len);
    old.buffer.resize(static_cast<size_t>(old.result));
    ASSERT_FALSE(old.buffer == packFast(2, in, len, 24000).buffer) << "no long match: not a test of the older form";
    if (k == 0) {
      Bytes misread(in.size() + 1);
      Work uw(cxMinUnpackWork);
      bool clean = true;
      EXPECT_EQ(cxref::unpackOnce(misread.data(), len, old.buffer.data(), old.result, uw.get(), cxMinUnpackWork,
                                  false, clean),
                len);
      EXPECT_FALSE(clean);
      misread.resize(in.size());
      EXPECT_FALSE(misread == in);
    }
    Bytes out;
    ASSERT_EQ(unpackFast(out, len, old.buffer), len);
    out.resize(in.size());
    EXPECT_TRUE(out == in);
  }
}

TEST(CxCoder, DamagedBlocksStayInBounds) {
  // Random, truncated and bit-flipped blocks: both coders agree on every
  // result, which is -1 or a count within the expected size; the sanitizers
  // watch the buffers.
  Rng r(2024);
  std::vector<Bytes> valid;
  for (int method = 1; method <= 3; ++method)
    for (int i = 0; i < 4; ++i) {
      Bytes in = i % 2 ? text(3000 + 500 * i, 10 + i) : records(2000 + 700 * i, 20 + i);
      Packed p = packFast(method, in, static_cast<int32_t>(in.size()), 32000);
      ASSERT_LT(p.result, static_cast<int32_t>(in.size()));
      p.buffer.resize(static_cast<size_t>(p.result));
      valid.push_back(p.buffer);
    }
  Bytes a, b;
  for (int i = 0; i < 3000; ++i) {
    Bytes block;
    int32_t expected = static_cast<int32_t>(r.below(6000));
    switch (i % 3) {
      case 0:
        block = randomBytes(1 + r.below(400), static_cast<uint64_t>(i));
        block[0] = static_cast<uint8_t>((block[0] & ~7u) | r.below(4));
        break;
      case 1:
        block = valid[r.below(static_cast<uint32_t>(valid.size()))];
        block.resize(r.below(static_cast<uint32_t>(block.size())));
        break;
      default:
        block = valid[r.below(static_cast<uint32_t>(valid.size()))];
        for (uint32_t k = 0, flips = 1 + r.below(4); k < flips; ++k)
          block[r.below(static_cast<uint32_t>(block.size()))] ^= static_cast<uint8_t>(1u << r.below(8));
        break;
    }
    int32_t fa = unpackFast(a, expected, block);
    int32_t fb = unpackRef(b, expected, block);
    ASSERT_EQ(fa, fb) << "case " << i;
    ASSERT_GE(fa, -1);
    ASSERT_LE(fa, expected);
    if (fa > 0) {
      ASSERT_TRUE(std::equal(a.begin(), a.begin() + fa, b.begin()));
    }
  }
}

}  // namespace
