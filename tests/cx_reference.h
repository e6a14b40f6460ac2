// A direct, unoptimised Cx block coder for the tests: the model is the
// frequency table scanned row by row, the bit stream is written one bit at a
// time, the hash chains are walked slot by slot. The production coder must
// produce and accept exactly the same blocks.
#pragma once
#include <cstdint>
#include <cstring>

namespace cxref {

// Rows are kept sorted by frequency, rowOf and symAt stay inverses of each other, and total is the
// sum of freq. In pack the 65000 byte input limit keeps total within 16 bits: a literal model ends
// at 257 + 65000 = 65257 at most.
struct Model {
  uint16_t freq[257];   // frequency by row, non-increasing
  uint16_t rowOf[257];  // row by symbol
  uint16_t symAt[257];  // symbol by row
  uint16_t total;
};
// pack, depthOf and the caller's work buffer layout count on this size: 3 * 257 + 1 = 772 values
// of two bytes.
static_assert(sizeof(Model) == 1544);

inline void init(Model& m) {
  for (int i = 0; i < 257; ++i) {
    m.freq[i] = 1;
    m.rowOf[i] = static_cast<uint16_t>(i);
    m.symAt[i] = static_cast<uint16_t>(i);
  }
  m.total = 257;
}

// Takes a row, not a symbol. The rows from j to r - 1 all share the old frequency of r, so one
// swap with the first of them restores the order: 5,3,3,3 with row 3 raised becomes 5,4,3,3.
inline void update(Model& m, int r) {
  m.freq[r]++;
  m.total++;
  int j = r;
  while (j > 0 && m.freq[j - 1] < m.freq[r]) --j;
  if (j != r) {
    uint16_t f = m.freq[j];
    m.freq[j] = m.freq[r];
    m.freq[r] = f;
    uint16_t a = m.symAt[j], b = m.symAt[r];
    m.symAt[j] = b;
    m.symAt[r] = a;
    m.rowOf[a] = static_cast<uint16_t>(r);
    m.rowOf[b] = static_cast<uint16_t>(j);
  }
}

// Model 1 starts boosted in types 2 and 3; `boostedLengths` boosts it in
// type 1 as well, as blocks of earlier versions of our coder have it.
inline void boost(Model& m0, Model& m1, int type, bool boostedLengths = false) {
  // The arguments are rows, so repeated calls can hit different symbols once rows swap. Here rows
  // 0 to 3 end with frequencies 4,3,3,3 and symbols 2,1,0,3, which coder and decoder must both
  // start from.
  if (type == 1) {
    for (int i = 0; i < 4; ++i) update(m0, 1);
    for (int i = 0; i < 3; ++i) update(m0, 2);
    for (int i = 0; i < 2; ++i) update(m0, 3);
  } else {
    for (int i = 0; i < 64; ++i) update(m0, 0);
  }
  if (type == 1 && !boostedLengths) return;
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 4; ++i) update(m1, r);
}

struct Writer {
  uint8_t* out;
  uint32_t bitPos = 0;
  // Bits fill each byte from the lowest upwards. A byte is cleared when its first bit arrives, so
  // the buffer needs no clearing beforehand.
  void bit(unsigned b) {
    uint32_t byte = bitPos >> 3;
    if ((bitPos & 7) == 0) out[byte] = 0;
    if (b) out[byte] = static_cast<uint8_t>(out[byte] | (1u << (bitPos & 7)));
    ++bitPos;
  }
  void put(unsigned v, int n) {
    for (int i = 0; i < n; ++i) bit((v >> i) & 1);
  }
  uint32_t filled() const { return bitPos >> 3; }
  uint32_t used() const { return (bitPos + 7) >> 3; }
};

struct Reader {
  const uint8_t* in;
  uint32_t length;
  uint32_t bitPos = 0;
  bool over = false;
  unsigned bit() {
    uint32_t byte = bitPos >> 3;
    unsigned b = 0;
    // Past the end, zeros are delivered and `over` stays set, so a caller can read a whole token
    // and test once afterwards.
    if (byte < length)
      b = (in[byte] >> (bitPos & 7)) & 1;
    else
      over = true;
    ++bitPos;
    return b;
  }
  unsigned get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v |= bit() << i;
    return v;
  }
};

// Halving loop over the table; `row` >= 0 when encoding, otherwise bits are read.
inline int halve(Model& m, Writer* w, Reader* r, int row) {
  // The candidates are the rows from lo whose frequencies add up to t; one row is left when
  // freq[lo] equals t. With 4,2,1,1, row 0 costs the single bit 0 and row 2 is written as 1,1,0.
  int lo = 0;
  unsigned t = m.total;
  while (m.freq[lo] < t) {
    unsigned h = t / 2;
    unsigned s = 0;
    // Because the frequencies never increase and are at least 1, the sum reaches half before the
    // last candidate row. Both sides of the split therefore hold a row and the loop ends.
    int k = lo;
    for (;; ++k) {
      s += m.freq[k];
      if (s >= h) break;
    }
    unsigned b;
    if (w) {
      b = row > k;
      w->bit(b);
    } else {
      b = r->bit();
    }
    if (b == 0) {
      t = s;
    } else {
      t -= s;
      lo = k + 1;
    }
  }
  return lo;
}

inline void encode(Model& m, Writer& w, int symbol) {
  int row = halve(m, &w, nullptr, m.rowOf[symbol]);
  update(m, row);
}

inline int decode(Model& m, Reader& r) {
  int row = halve(m, nullptr, &r, -1);
  // The symbol must be fetched before update, which may move it to another row.
  int s = m.symAt[row];
  update(m, row);
  return s;
}

inline int typeOf(int method) { return method == 1 ? 0 : method == 2 ? 1 : method == 3 ? 3 : -1; }
inline int hashOf(int type) { return type == 0 ? 1511 : 337; }
inline int modelsOf(int type) { return type == 0 ? 0 : type == 3 ? 3 : 2; }
// Slots per hash value, after the models and one head for each hash value are taken off. Type 3
// with 16384 bytes: (16384 - 4632) / 674 = 17, less 1 for the heads, gives 16.
inline int depthOf(int type, int32_t work) { return (work - 1544 * modelsOf(type)) / (2 * hashOf(type)) - 1; }

inline int32_t pack(int method, uint8_t* out, int32_t cap, const uint8_t* in, int32_t len, void* work,
                    int32_t workSize, bool boostedLengths = false) {
  int type = typeOf(method);
  if (type < 0) return -2;
  if (workSize < 16384 || workSize > 65500) return -4;
  if (len < 0 || len > 65000 || cap < 0 || cap > 65000) return -3;
  Model* models = static_cast<Model*>(work);
  Model& m0 = models[0];
  Model& m1 = models[1];
  Model& m2 = models[2];
  int nModels = modelsOf(type);
  if (nModels > 0) {
    init(m0);
    init(m1);
    boost(m0, m1, type, boostedLengths);
  }
  if (nModels > 2) init(m2);
  const int hs = hashOf(type);
  const int depth = depthOf(type, workSize);
  uint16_t* heads = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(work) + 1544 * nModels);
  uint16_t* buckets = heads + hs;
  for (int i = 0; i < hs; ++i) heads[i] = 0;
  // 0xFFFF marks an empty slot; it cannot be a position, as those stay below 65000.
  for (int i = 0; i < hs * depth; ++i) buckets[i] = 0xFFFF;
  auto hashAt = [&](int32_t p) {
    unsigned next = p + 1 < len ? in[p + 1] : 0;
    return static_cast<int>((in[p] + 256 * next) % hs);
  };

  Writer w{out};
  out[0] = 0;
  w.put(static_cast<unsigned>(type), 3);
  int32_t pos = 0;
  // The limit is tested between tokens only, so the last token and the end marker can run past cap
  // and out needs room for them.
  while (pos < len && static_cast<int32_t>(w.filled()) < cap) {
    int h = hashAt(pos);
    uint16_t* ring = buckets + h * depth;
    int head = heads[h];
    int32_t bestLen = 0, best = 0;
    bool stop = false;
    auto visit = [&](int slot) {
      int32_t c = ring[slot];
      // The source must end before pos, so a match made here never overlaps its own output,
      // although the decoder accepts that.
      int32_t limit = pos - c;
      if (len - pos < limit) limit = len - pos;
      if (257 < limit) limit = 257;
      if (bestLen >= limit) return;  // cannot be longer (and keeps the reads inside the input)
      if (in[c + bestLen] != in[pos + bestLen]) return;
      int32_t n = 0;
      while (n < limit && in[c + n] == in[pos + n]) ++n;
      // Slots are visited newest first, so on equal length the nearer match is kept.
      if (n > bestLen) {
        bestLen = n;
        best = c;
      }
      if (bestLen >= 257) stop = true;
    };
    if (ring[0] != 0xFFFF) {
      for (int s = head - 1; s >= 0 && !stop; --s) visit(s);
      // A filled slot at head means the ring has wrapped; the older entries then run from the last
      // slot down to head.
      if (ring[head] != 0xFFFF)
        for (int s = depth - 1; s >= head && !stop; --s) visit(s);
    }
    int32_t advance;
    // A two-byte match is taken up to distance 256 only; at 257 the byte goes out as a literal.
    if (bestLen < 2 || (bestLen == 2 && pos - best > 256)) {
      w.bit(0);
      if (type == 3)
        encode(m2, w, in[pos]);
      else
        w.put(in[pos], 8);
      advance = 1;
    } else {
      int32_t d = pos - best;
      unsigned hi = static_cast<unsigned>(d) / 256, lo = static_cast<unsigned>(d) % 256;
      unsigned n = static_cast<unsigned>(bestLen);
      w.bit(1);
      if (type == 3) {
        encode(m0, w, static_cast<int>(hi));
        encode(m1, w, static_cast<int>(n - 2));
      } else {
        w.bit(hi != 0);
        if (hi != 0) {
          if (type == 0)
            w.put(hi, 8);
          else
            encode(m0, w, static_cast<int>(hi));
        }
        // Lengths 2 to 8 become 0 to 6 in three bits; 7 announces a longer one, so 9 is written as
        // 7 and then 7 again.
        if (n <= 8) {
          w.put(n - 2, 3);
        } else {
          w.put(7, 3);
          if (type == 0)
            w.put(n - 2, 8);
          else
            encode(m1, w, static_cast<int>(n - 2));
        }
      }
      w.put(lo, 8);
      advance = bestLen;
    }
    // Each position covered by the token is entered, not just its start, and only after the
    // search, so no position finds itself. The oldest entry of a full ring is overwritten.
    for (int32_t p = pos; p < pos + advance; ++p) {
      int hp = hashAt(p);
      buckets[hp * depth + heads[hp]] = static_cast<uint16_t>(p);
      heads[hp] = static_cast<uint16_t>((heads[hp] + 1) % depth);
    }
    pos += advance;
  }
  w.bit(1);
  // The marker is a match whose high distance part cannot occur otherwise: a zero despite the
  // nonzero flag in type 0, symbol 256 in the others.
  if (type == 0) {
    w.bit(1);
    w.put(0, 8);
  } else if (type == 1) {
    w.bit(1);
    encode(m0, w, 256);
  } else {
    encode(m0, w, 256);
  }
  int32_t used = static_cast<int32_t>(w.used());
  // Returning len means the block did not fit or is no smaller than the input.
  if (pos < len) return len;
  return used < len ? used : len;
}

// One reading of a block; `clean` tells whether it ended at the end marker,
// on the block's last byte, with `expected` bytes produced.
inline int32_t unpackOnce(uint8_t* out, int32_t expected, const uint8_t* in, int32_t len, void* work,
                          int32_t workSize, bool boostedLengths, bool& clean) {
  clean = false;
  Reader r{in, static_cast<uint32_t>(len > 0 ? len : 0)};
  int type = static_cast<int>(r.get(3));
  if (type > 3) return -2;
  if (workSize < 5120) return -4;
  if (len < 0 || len > 65000 || expected < 0) return -3;
  Model* models = static_cast<Model*>(work);
  Model& m0 = models[0];
  Model& m1 = models[1];
  Model& m2 = models[2];
  if (type >= 1) {
    init(m0);
    init(m1);
    boost(m0, m1, type, boostedLengths);
  }
  if (type == 3) init(m2);
  int32_t o = 0;
  while (r.bitPos / 8 < r.length) {
    if (r.bit() == 0) {
      if (o >= expected) return o;
      int b = type == 3 ? decode(m2, r) : static_cast<int>(r.get(8));
      if (r.over || b > 255) return -1;
      out[o++] = static_cast<uint8_t>(b);
      continue;
    }
    int hi = 0;
    int n;
    if (type >= 2) {
      hi = decode(m0, r);
      if (hi == 256) {
        clean = !r.over && o == expected && (r.bitPos + 7) / 8 == r.length;
        return r.over ? -1 : o;
      }
      n = decode(m1, r);
    } else {
      if (r.bit()) {
        hi = type == 0 ? static_cast<int>(r.get(8)) : decode(m0, r);
        if (hi == (type == 0 ? 0 : 256)) {
          clean = !r.over && o == expected && (r.bitPos + 7) / 8 == r.length;
          return r.over ? -1 : o;
        }
      }
      n = static_cast<int>(r.get(3));
      if (n == 7) n = type == 0 ? static_cast<int>(r.get(8)) : decode(m1, r);
    }
    int lo = static_cast<int>(r.get(8));
    if (r.over || n == 256) return -1;
    n += 2;
    int32_t d = hi * 256 + lo;
    if (d == 0 || d > o) return -1;
    // Copying byte by byte lets a source overlap its output: distance 1 with length 5 repeats the
    // last byte five times.
    for (int i = 0; i < n; ++i) {
      if (o >= expected) return o;
      out[o] = out[o - d];
      ++o;
    }
  }
  return -1;
}

// A type 1 block that does not end cleanly may be one of an earlier version
// of our coder, with model 1 boosted: read again that way, and keep that
// reading only when it ends cleanly.
inline int32_t unpack(uint8_t* out, int32_t expected, const uint8_t* in, int32_t len, void* work,
                      int32_t workSize, bool boostedLengths = false) {
  bool clean = false;
  const int32_t first = unpackOnce(out, expected, in, len, work, workSize, boostedLengths, clean);
  if (clean || boostedLengths || len <= 0 || (in[0] & 7) != 1) return first;
  const int32_t boosted = unpackOnce(out, expected, in, len, work, workSize, true, clean);
  if (clean) return boosted;
  // The boosted attempt has overwritten out, so the plain reading is repeated to make buffer and
  // result agree.
  return unpackOnce(out, expected, in, len, work, workSize, false, clean);
}

}  // namespace cxref
