// Hash chains of the Cx packer: one ring of `depth` input positions per
// bucket, in the caller's work area, searched newest first for the longest
// earlier match of the current position.
#pragma once
#include <cstdint>
#include <cstring>

inline constexpr uint16_t cxEmptySlot = 0xFFFF;
// Longest match.
inline constexpr int cxMaxMatch = 257;

struct CxMatcher {
  const uint8_t* in;
  int32_t length;
  int hashSize;
  int depth;
  uint16_t* heads;  // next slot to fill, per bucket
  uint16_t* rings;  // bucket b's slots: rings[b * depth .. b * depth + depth - 1]

  void reset() {
    std::memset(heads, 0, sizeof(uint16_t) * static_cast<size_t>(hashSize));
    std::memset(rings, 0xFF, sizeof(uint16_t) * static_cast<size_t>(hashSize) * static_cast<size_t>(depth));
  }

  // Bucket of a position; the byte after the last input byte counts as 0.
  int bucket(int32_t pos) const {
    unsigned next = pos + 1 < length ? in[pos + 1] : 0u;
    return static_cast<int>((in[pos] + 256u * next) % static_cast<unsigned>(hashSize));
  }

  void insert(int32_t pos) {
    int b = bucket(pos);
    uint16_t& head = heads[b];
    rings[b * depth + head] = static_cast<uint16_t>(pos);
    head = static_cast<uint16_t>(head + 1 == depth ? 0 : head + 1);
  }

  // Length of the common prefix of in[c ...] and in[pos ...], at most limit.
  int common(int32_t c, int32_t pos, int limit) const {
    const uint8_t* a = in + c;
    const uint8_t* b = in + pos;
    int n = 0;
    while (n + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      uint64_t d = x ^ y;
      if (d != 0) return n + (__builtin_ctzll(d) >> 3);
      n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
  }

  // Longest earlier match at pos in bucket b: its length (0 when none was
  // tried) and, through best, its position. Candidates newest first; a
  // candidate counts only when strictly longer than the best so far.
  int longest(int32_t pos, int b, int32_t& best) const {
    const uint16_t* slots = rings + b * depth;
    if (slots[0] == cxEmptySlot) return 0;
    const int head = heads[b];
    const int32_t rest = length - pos;
    const int cap = rest < cxMaxMatch ? static_cast<int>(rest) : cxMaxMatch;
    int len = 0;
    auto visit = [&](int32_t c) {
      int32_t dist = pos - c;
      int limit = dist < cap ? static_cast<int>(dist) : cap;
      if (limit <= len || in[c + len] != in[pos + len]) return false;
      int n = common(c, pos, limit);
      if (n > len) {
        len = n;
        best = c;
      }
      return len >= cap;  // nothing can be longer
    };
    for (int s = head - 1; s >= 0; --s)
      if (visit(slots[s])) return len;
    if (slots[head] != cxEmptySlot)
      for (int s = depth - 1; s >= head; --s)
        if (visit(slots[s])) return len;
    return len;
  }
};
