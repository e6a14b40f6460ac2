// Adaptive frequency model of the Cx coder over 257 symbols (bytes and the
// end symbol 256), kept sorted by frequency: a symbol is coded by halving the
// frequency mass of a row range until one row is left.
//
// The rows are kept in 17 blocks of 16 with cumulative frequencies on two
// levels (block starts, and rows within their block), so that finding where
// a range's mass reaches one half is a few fixed vector comparisons and an
// update a few fixed vector additions, instead of scanning the table row by
// row; the bits are exactly those of the row-by-row scan. Each node of the
// code tree's top levels also remembers where its range split last time,
// which after an update mostly still holds and is checked in two lookups.
// The starting states (initialised, boosted) are built once and copied.
// The functions are inline: they sit in the coder's innermost loops.
#pragma once
#include <cstdint>

#include "compress/cx_bits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr int cxSymbols = 257;
inline constexpr int cxEndSymbol = 256;

struct alignas(16) CxModel {
  static constexpr int blockRows = 16;
  static constexpr int blocks = 17;
  static constexpr int paddedRows = blockRows * blocks;  // 272

  // local[r]: sum of the frequencies of the rows of r's block before r.
  uint16_t local[paddedRows];
  // blockCum[b]: sum of the frequencies of the blocks before b (b <= 17);
  // entries above 17 are 0xFFFF.
  uint16_t blockCum[24];
  uint16_t freqAt[paddedRows];  // frequency by row (0 beyond row 256)
  // blockFirst[b]: the frequency at the first row of block b (0 above 16).
  uint16_t blockFirst[24];
  uint16_t symAt[cxSymbols];    // symbol at each row
  uint16_t rowOf[cxSymbols];    // current row of each symbol
  // The split last found at each node of the code tree (node 1 is the whole
  // table, node n has the children 2n and 2n + 1), for the nodes of the top
  // levels, as the number of rows of the first part. An update rarely moves
  // a split, and checking one takes two lookups where finding it takes a
  // search; 0 is never valid.
  static constexpr unsigned cachedNodes = 2048;
  uint16_t splitAt[cachedNodes];

  unsigned freq(int row) const { return freqAt[row]; }
  unsigned total() const { return blockCum[blocks]; }
  // Sum of the frequencies of rows 0 .. row-1 (row <= 257).
  unsigned cum(int row) const { return static_cast<unsigned>(blockCum[row >> 4]) + local[row]; }
};

namespace cxmodel {

inline constexpr int kRows = CxModel::blockRows;

#if defined(__SSE2__)
inline __m128i load(const uint16_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint16_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
// Two mask bits for each of the eight lanes of v that is at least t (unsigned).
inline uint64_t atLeast(__m128i v, __m128i t) {
  // v >= t exactly when t - v saturates to 0.
  const __m128i ge = _mm_cmpeq_epi16(_mm_subs_epu16(t, v), _mm_setzero_si128());
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ge)));
}
// Two mask bits for each lane of v that is at most t (unsigned).
inline uint64_t atMost(__m128i v, __m128i t) {
  const __m128i le = _mm_cmpeq_epi16(_mm_subs_epu16(v, t), _mm_setzero_si128());
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(le)));
}
// Adds 1 to the lane whose index (first + lane) is `at`.
inline __m128i incrementAt(__m128i v, int first, int at) {
  const __m128i index =
      _mm_add_epi16(_mm_set1_epi16(static_cast<short>(first)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  return _mm_sub_epi16(v, _mm_cmpeq_epi16(index, _mm_set1_epi16(static_cast<short>(at))));
}
// Adds 1 to every lane whose index (first + lane) is above `after`.
inline __m128i incrementAbove(__m128i v, int first, int after) {
  const __m128i index =
      _mm_add_epi16(_mm_set1_epi16(static_cast<short>(first)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  const __m128i above = _mm_cmpgt_epi16(index, _mm_set1_epi16(static_cast<short>(after)));
  return _mm_sub_epi16(v, above);  // lanes above are all ones, i.e. -1
}
#endif

// First row i (0 .. 257) whose cumulative frequency cum(i) reaches target;
// target is above 0 and at most the total.
inline int firstReaching(const CxModel& m, unsigned target) {
#if defined(__SSE2__)
  // Both levels are non-decreasing, so the entries that reach the target
  // form a suffix and the first of them is found by counting trailing zeros.
  // The row lies in the last block whose start is below target.
  const __m128i t = _mm_set1_epi16(static_cast<short>(target));
  const uint64_t blocksAtLeast = atLeast(load(m.blockCum), t) | atLeast(load(m.blockCum + 8), t) << 16 |
                                 atLeast(load(m.blockCum + 16), t) << 32;
  const int b = (__builtin_ctzll(blocksAtLeast | 1ull << 48) >> 1) - 1;
  const __m128i tl = _mm_set1_epi16(static_cast<short>(target - m.blockCum[b]));
  const uint16_t* l = m.local + b * kRows;
  const uint64_t rowsAtLeast = atLeast(load(l), tl) | atLeast(load(l + 8), tl) << 16;
  return b * kRows + (__builtin_ctzll(rowsAtLeast | 1ull << 32) >> 1);
#else
  int b = 0;
  while (m.blockCum[b + 1] < target) ++b;
  const unsigned rest = target - m.blockCum[b];
  int i = b * kRows;
  while (i < (b + 1) * kRows && m.local[i] < rest) ++i;
  return i;
#endif
}

// The split of the range that starts at row lo (cum(lo) = base) at a node:
// the first row whose cumulative frequency reaches target. The cache keeps
// the split's distance from lo: after an update it has mostly stayed, or
// moved by one row, which is corrected here without a branch.
inline int splitOf(CxModel& m, unsigned node, int lo, unsigned target) {
  if (node < CxModel::cachedNodes) {
    const int i = lo + m.splitAt[node];
    if (i > lo && i <= cxSymbols) {
      // The usual case as a branch of its own: predicted, it lets the next
      // step start before the check is done.
      if (__builtin_expect(m.cum(i) >= target && m.cum(i - 1) < target, 1)) return i;
      const int k = i - (m.cum(i - 1) >= target) + (m.cum(i) < target);
      if (k > lo && k <= cxSymbols && m.cum(k) >= target && m.cum(k - 1) < target) {
        m.splitAt[node] = static_cast<uint16_t>(k - lo);
        return k;
      }
    }
    const int found = firstReaching(m, target);
    m.splitAt[node] = static_cast<uint16_t>(found - lo);
    return found;
  }
  return firstReaching(m, target);
}

// One halving step: bit 0 keeps the first part (rows lo .. i-1), bit 1 the
// second (from row i, whose cumulative frequency is ci). Masks, not
// branches: the bit is as good as random, and a mispredicted branch per
// bit would cost more than the whole step.
inline void narrow(unsigned bit, int i, unsigned ci, int& lo, unsigned& base, unsigned& t) {
  const unsigned mask = 0u - bit;
  const unsigned first = ci - base, second = t - first;
  t = first ^ ((first ^ second) & mask);
  lo += static_cast<int>(static_cast<unsigned>(i - lo) & mask);
  base += (ci - base) & mask;
}

}  // namespace cxmodel

// Every frequency 1, row = symbol.
inline void cxModelInit(CxModel& m) {
  for (int r = 0; r < CxModel::paddedRows; ++r) {
    m.freqAt[r] = r < cxSymbols ? 1 : 0;
    // Within a block each earlier row adds 1; the last block holds row 256
    // and rows of frequency 0.
    m.local[r] = static_cast<uint16_t>(r < 256 ? r % cxmodel::kRows : r > 256 ? 1 : 0);
  }
  for (int b = 0; b < 24; ++b) m.blockFirst[b] = b < CxModel::blocks ? 1 : 0;
  for (int b = 0; b < 24; ++b)
    m.blockCum[b] = static_cast<uint16_t>(b < CxModel::blocks ? b * cxmodel::kRows : b == CxModel::blocks ? 257 : 0xFFFF);
  for (int s = 0; s < cxSymbols; ++s) {
    m.rowOf[s] = static_cast<uint16_t>(s);
    m.symAt[s] = static_cast<uint16_t>(s);
  }
  for (unsigned n = 0; n < CxModel::cachedNodes; ++n) m.splitAt[n] = 0;
}

// The update after coding the symbol at `row` (also used for the boosts).
inline void cxModelUpdate(CxModel& m, int row) {
  // The frequency at `row` grows by one and the entry moves up to the first
  // row j of its run of equal frequencies; in the frequency column only row
  // j changes, by one. Rows with a frequency above the old one are exactly
  // rows 0 .. j-1, since the table is sorted.
  const unsigned old = m.freqAt[row];
#if defined(__SSE2__)
  // Count the blocks whose first row is above `old`, then the rows above it
  // in the last of them (the entries at most `old` form a suffix). No
  // branch: whether the entry moves at all is unpredictable.
  using namespace cxmodel;
  const __m128i o = _mm_set1_epi16(static_cast<short>(old));
  const uint64_t blocksAtMost = atMost(load(m.blockFirst), o) | atMost(load(m.blockFirst + 8), o) << 16 |
                                atMost(load(m.blockFirst + 16), o) << 32;
  const int above = __builtin_ctzll(blocksAtMost | 1ull << 48) >> 1;
  const int fb = above > 0 ? above - 1 : 0;
  const uint16_t* fr = m.freqAt + fb * kRows;
  const uint64_t rowsAtMost = atMost(load(fr), o) | atMost(load(fr + 8), o) << 16;
  const int j = fb * kRows + (__builtin_ctzll(rowsAtMost | 1ull << 32) >> 1);
#else
  int j = row;
  while (j > 0 && m.freqAt[j - 1] == old) --j;
#endif
  const uint16_t a = m.symAt[j], s = m.symAt[row];
  m.symAt[j] = s;
  m.symAt[row] = a;
  m.rowOf[s] = static_cast<uint16_t>(j);
  m.rowOf[a] = static_cast<uint16_t>(row);
  const int b = j / cxmodel::kRows;
#if defined(__SSE2__)
  // Whole-vector updates only: the searches load these vectors right away,
  // and a load that spans a narrower store has to wait for it.
  uint16_t* f = m.freqAt + (j & ~7);
  store(f, incrementAt(load(f), j & ~7, j));
  uint16_t* bf = m.blockFirst + (b & ~7);  // counts when j starts its block
  store(bf, incrementAt(load(bf), b & ~7, (j & (kRows - 1)) == 0 ? b : -1));
  uint16_t* l = m.local + b * kRows;
  store(l, incrementAbove(load(l), b * kRows, j));
  store(l + 8, incrementAbove(load(l + 8), b * kRows + 8, j));
  store(m.blockCum, incrementAbove(load(m.blockCum), 0, b));
  store(m.blockCum + 8, incrementAbove(load(m.blockCum + 8), 8, b));
  // Entries 16 and 17 count, the padding above stays 0xFFFF.
  const __m128i counted = _mm_setr_epi16(b < 16 ? -1 : 0, -1, 0, 0, 0, 0, 0, 0);
  store(m.blockCum + 16, _mm_sub_epi16(load(m.blockCum + 16), counted));
#else
  m.freqAt[j] = static_cast<uint16_t>(old + 1);
  if (j % cxmodel::kRows == 0) m.blockFirst[b] = static_cast<uint16_t>(old + 1);
  for (int i = j + 1; i < (b + 1) * cxmodel::kRows; ++i) ++m.local[i];
  for (int k = b + 1; k <= CxModel::blocks; ++k) ++m.blockCum[k];
#endif
}

// Initial boosts: model 0 of types 1-3 (type 1 has boosts of its own) and
// model 1 of types 2 and 3.
inline void cxBoostModel0(CxModel& m, int blockType) {
  if (blockType == 1) {
    for (int i = 0; i < 4; ++i) cxModelUpdate(m, 1);
    for (int i = 0; i < 3; ++i) cxModelUpdate(m, 2);
    for (int i = 0; i < 2; ++i) cxModelUpdate(m, 3);
  } else {
    for (int i = 0; i < 64; ++i) cxModelUpdate(m, 0);
  }
}

inline void cxBoostModel1(CxModel& m) {
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 4; ++i) cxModelUpdate(m, row);
}

// Fills the split cache of every cached node for the model's current state.
inline void cxFillSplits(CxModel& m, unsigned node = 1, int lo = 0, unsigned base = 0, unsigned t = 0) {
  if (node == 1) t = m.total();
  if (node >= CxModel::cachedNodes || m.freqAt[lo] >= t) return;
  const int i = cxmodel::firstReaching(m, base + (t >> 1));
  m.splitAt[node] = static_cast<uint16_t>(i - lo);
  const unsigned ci = m.cum(i);
  cxFillSplits(m, 2 * node, lo, base, ci - base);
  cxFillSplits(m, 2 * node + 1, i, ci, t - (ci - base));
}

// The starting states of the models, built once: a model as initialised
// (kind 0), model 0 after the boosts of type 1 (kind 1) or types 2 and 3
// (kind 2), model 1 of types 2 and 3 after its boosts (kind 3), each with its split cache
// filled. Copying one is much cheaper than building it.
enum class CxStart { plain = 0, distanceType1 = 1, distance = 2, length = 3 };

inline const CxModel& cxStartModel(CxStart kind) {
  struct Starts {
    CxModel m[4];
    Starts() {
      for (int k = 0; k < 4; ++k) cxModelInit(m[k]);
      cxBoostModel0(m[1], 1);
      cxBoostModel0(m[2], 3);
      cxBoostModel1(m[3]);
      for (int k = 0; k < 4; ++k) cxFillSplits(m[k]);
    }
  };
  static const Starts starts;
  return starts.m[static_cast<int>(kind)];
}

// The halving loop: the range is the rows from lo with mass t; its first
// part ends before row i, where the mass from lo reaches half of t.
inline void cxModelEncode(CxModel& m, CxBitWriter& w, int symbol) {
  const int row = m.rowOf[symbol];
  int lo = 0;
  unsigned base = 0;  // cum(lo)
  unsigned t = m.total();
  unsigned node = 1;
  while (m.freqAt[lo] < t) {
    const int i = cxmodel::splitOf(m, node, lo, base + (t >> 1));
    const unsigned ci = m.cum(i);
    const unsigned bit = row >= i;
    w.bit(bit);
    cxmodel::narrow(bit, i, ci, lo, base, t);
    node = 2 * node + bit;
  }
  cxModelUpdate(m, lo);
}

inline int cxModelDecode(CxModel& m, CxBitReader& r) {
  int lo = 0;
  unsigned base = 0;
  unsigned t = m.total();
  unsigned node = 1;
  while (m.freqAt[lo] < t) {
    const int i = cxmodel::splitOf(m, node, lo, base + (t >> 1));
    const unsigned ci = m.cum(i);
    const unsigned bit = r.bit();
    cxmodel::narrow(bit, i, ci, lo, base, t);
    node = 2 * node + bit;
  }
  const int symbol = m.symAt[lo];
  cxModelUpdate(m, lo);
  return symbol;
}
