#include "compress/cx_coder.h"

#include <cstring>

#include "compress/cx_bits.h"
#include "compress/cx_match.h"
#include "compress/cx_model.h"

int cxBlockType(int method) {
  switch (method) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 3;
    default: return -1;
  }
}

int cxHashSize(int blockType) { return blockType == 0 ? 1511 : 337; }

int cxModelCount(int blockType) {
  switch (blockType) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 2;
    default: return 3;
  }
}

int cxHashDepth(int blockType, int32_t workSize) {
  return (workSize - cxModelBytes * cxModelCount(blockType)) / (2 * cxHashSize(blockType)) - 1;
}

namespace {

// The models of a block. The work area layout reserves 1,544 bytes for each
// model in use (which fixes the hash ring depth); the models themselves are
// kept in their faster two-level form here, on the stack.
struct CxModels {
  CxModel m[3];
};

// Models 0 and 1 of types 1-3 with their boosts, and model 2 of type 3.
// Model 1 (lengths) starts boosted in types 2 and 3 only; `boostedLengths`
// boosts it in type 1 too, as blocks written by earlier versions of this
// coder have it.
void prepareModels(CxModels& models, int blockType, bool boostedLengths = false) {
  if (blockType == 0) return;
  models.m[0] = cxStartModel(blockType == 1 ? CxStart::distanceType1 : CxStart::distance);
  models.m[1] = cxStartModel(blockType != 1 || boostedLengths ? CxStart::length : CxStart::plain);
  if (blockType == 3) models.m[2] = cxStartModel(CxStart::plain);
}

// Field coder of one block type; the type is a template argument so that
// each type's token loop is specialised.
template <int Type>
struct CxTokens {
  CxModel* m0;
  CxModel* m1;
  CxModel* m2;

  explicit CxTokens(CxModels& models) : m0(&models.m[0]), m1(&models.m[1]), m2(&models.m[2]) {}

  void literal(CxBitWriter& w, uint8_t byte) {
    w.bit(0);
    if constexpr (Type == 3)
      cxModelEncode(*m2, w, byte);
    else
      w.put(byte, 8);
  }

  void match(CxBitWriter& w, int n, int32_t d) {
    const unsigned high = static_cast<unsigned>(d) >> 8;
    const unsigned low = static_cast<unsigned>(d) & 0xFF;
    w.bit(1);
    if constexpr (Type == 0 || Type == 1) {
      w.bit(high != 0);
      if (high != 0) {
        if constexpr (Type == 0)
          w.put(high, 8);
        else
          cxModelEncode(*m0, w, static_cast<int>(high));
      }
      if (n <= 8) {
        w.put(static_cast<uint32_t>(n - 2), 3);
      } else {
        w.put(7, 3);
        if constexpr (Type == 0)
          w.put(static_cast<uint32_t>(n - 2), 8);
        else
          cxModelEncode(*m1, w, n - 2);
      }
    } else {
      cxModelEncode(*m0, w, static_cast<int>(high));
      cxModelEncode(*m1, w, n - 2);
    }
    w.put(low, 8);
  }

  void end(CxBitWriter& w) {
    w.bit(1);
    if constexpr (Type == 0) {
      w.bit(1);
      w.put(0, 8);
    } else if constexpr (Type == 1) {
      w.bit(1);
      cxModelEncode(*m0, w, cxEndSymbol);
    } else {
      cxModelEncode(*m0, w, cxEndSymbol);
    }
  }
};

template <int Type>
int32_t packTokens(uint8_t* out, int32_t capacity, const uint8_t* in, int32_t length, void* work,
                   int32_t workSize) {
  const int hashSize = cxHashSize(Type);
  const int depth = cxHashDepth(Type, workSize);
  uint8_t* area = static_cast<uint8_t*>(work) + cxModelBytes * cxModelCount(Type);
  CxMatcher matcher{in, length, hashSize, depth, reinterpret_cast<uint16_t*>(area),
                    reinterpret_cast<uint16_t*>(area + 2 * hashSize)};
  CxModels models;
  prepareModels(models, Type);
  matcher.reset();
  CxTokens<Type> tokens(models);

  CxBitWriter w(out);
  w.put(static_cast<uint32_t>(Type), 3);
  int32_t pos = 0;
  while (pos < length && w.filled() < static_cast<size_t>(capacity)) {
    const int b = matcher.bucket(pos);
    int32_t c = 0;
    const int len = matcher.longest(pos, b, c);
    int32_t advance;
    if (len < 2 || (len == 2 && pos - c > 256)) {
      tokens.literal(w, in[pos]);
      advance = 1;
    } else {
      tokens.match(w, len, pos - c);
      advance = len;
    }
    // The first position's bucket is known already.
    uint16_t& head = matcher.heads[b];
    matcher.rings[b * depth + head] = static_cast<uint16_t>(pos);
    head = static_cast<uint16_t>(head + 1 == depth ? 0 : head + 1);
    for (int32_t p = pos + 1; p < pos + advance; ++p) matcher.insert(p);
    pos += advance;
  }
  tokens.end(w);
  const int32_t used = static_cast<int32_t>(w.finish());
  // A block cut short by the capacity does not hold the whole input: report
  // it as not shrunk, so that the caller stores the input itself.
  if (pos < length) return length;
  return used < length ? used : length;
}

// How an unpacking ended: `clean` when the block's end marker was read with
// the expected count produced and it ends on the block's last byte, as every
// block cxPack writes does.
struct CxUnpackEnd {
  bool clean = false;
};

template <int Type>
int32_t unpackTokens(uint8_t* out, int32_t expected, CxBitReader& r, bool boostedLengths, CxUnpackEnd& end) {
  CxModels models;
  prepareModels(models, Type, boostedLengths);
  const auto atEnd = [&](int32_t produced) {
    if (r.overrun()) return cxErrDamaged;
    end.clean = produced == expected && (r.consumedBits() + 7) / 8 == r.length;
    return produced;
  };
  CxModel* m0 = &models.m[0];
  CxModel* m1 = &models.m[1];
  CxModel* m2 = &models.m[2];
  const uint64_t inLength = r.length;
  int32_t produced = 0;
  while (r.consumedBytes() < inLength) {
    if (r.bit() == 0) {
      if (produced >= expected) return produced;
      unsigned byte;
      if constexpr (Type == 3)
        byte = static_cast<unsigned>(cxModelDecode(*m2, r));
      else
        byte = r.get(8);
      if (r.overrun() || byte > 255) return cxErrDamaged;
      out[produced++] = static_cast<uint8_t>(byte);
      continue;
    }
    unsigned high = 0;
    unsigned n;
    if constexpr (Type == 0 || Type == 1) {
      if (r.bit() != 0) {
        if constexpr (Type == 0) {
          high = r.get(8);
          if (high == 0) return atEnd(produced);
        } else {
          high = static_cast<unsigned>(cxModelDecode(*m0, r));
          if (high == cxEndSymbol) return atEnd(produced);
        }
      }
      n = r.get(3);
      if (n == 7) {
        if constexpr (Type == 0)
          n = r.get(8);
        else
          n = static_cast<unsigned>(cxModelDecode(*m1, r));
      }
    } else {
      high = static_cast<unsigned>(cxModelDecode(*m0, r));
      if (high == cxEndSymbol) return atEnd(produced);
      n = static_cast<unsigned>(cxModelDecode(*m1, r));
    }
    const unsigned low = r.get(8);
    if (r.overrun() || n == cxEndSymbol) return cxErrDamaged;
    n += 2;
    const int32_t d = static_cast<int32_t>(high * 256 + low);
    if (d == 0 || d > produced) return cxErrDamaged;
    int32_t count = static_cast<int32_t>(n);
    const bool cut = count > expected - produced;
    if (cut) count = expected - produced;
    uint8_t* dst = out + produced;
    const uint8_t* src = dst - d;
    if (count <= d) {
      std::memcpy(dst, src, static_cast<size_t>(count));
    } else {
      for (int32_t i = 0; i < count; ++i) dst[i] = src[i];  // overlapping copy, byte by byte
    }
    produced += count;
    if (cut) return produced;
  }
  return cxErrDamaged;
}

}  // namespace

int32_t cxPack(int method, uint8_t* out, int32_t outCapacity, const uint8_t* in, int32_t inLength,
               void* work, int32_t workSize) {
  const int type = cxBlockType(method);
  if (type < 0) return cxErrMethod;
  if (workSize < cxMinPackWork || workSize > cxMaxPackWork) return cxErrWorkSize;
  if (inLength < 0 || inLength > cxMaxLength || outCapacity < 0 || outCapacity > cxMaxLength)
    return cxErrLength;
  switch (type) {
    case 0: return packTokens<0>(out, outCapacity, in, inLength, work, workSize);
    case 1: return packTokens<1>(out, outCapacity, in, inLength, work, workSize);
    default: return packTokens<3>(out, outCapacity, in, inLength, work, workSize);
  }
}

namespace {

// A type 1 block is read with model 1 unboosted. Blocks written before that
// was settled have it boosted, as types 2 and 3 do: such a block reads with
// the unboosted model only up to its first long match and then goes astray,
// usually into a damaged or short result, but it can also run out exactly at
// the expected count (found in real drawings). So a type 1 block that does not
// end cleanly is read again with the boosted model, and that reading is kept
// when it ends cleanly; otherwise the first reading's result stands.
int32_t unpackTypeOne(uint8_t* out, int32_t expected, const uint8_t* in, int32_t inLength) {
  const auto read = [&](bool boostedLengths, CxUnpackEnd& end) {
    CxBitReader r(in, static_cast<size_t>(inLength));
    r.get(3);
    return unpackTokens<1>(out, expected, r, boostedLengths, end);
  };
  CxUnpackEnd end;
  const int32_t first = read(false, end);
  if (end.clean) return first;
  CxUnpackEnd boostedEnd;
  const int32_t boosted = read(true, boostedEnd);
  if (boostedEnd.clean) return boosted;
  return read(false, end);
}

}  // namespace

int32_t cxUnpack(uint8_t* out, int32_t expected, const uint8_t* in, int32_t inLength, void* work,
                 int32_t workSize) {
  CxBitReader r(in, inLength > 0 ? static_cast<size_t>(inLength) : 0);
  const unsigned type = r.get(3);
  if (type > 3) return cxErrMethod;
  if (workSize < cxMinUnpackWork) return cxErrWorkSize;
  (void)work;  // the unpacker's models live on the stack (see CxModels)
  if (inLength < 0 || inLength > cxMaxLength || expected < 0) return cxErrLength;
  CxUnpackEnd end;
  switch (type) {
    case 0: return unpackTokens<0>(out, expected, r, false, end);
    case 1: return unpackTypeOne(out, expected, in, inLength);
    case 2: return unpackTokens<2>(out, expected, r, false, end);
    default: return unpackTokens<3>(out, expected, r, false, end);
  }
}
