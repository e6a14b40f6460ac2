/*
 * Turns the library's properties into codec parameters, mainly the ring bounds; deriveCodecParams
 * picks packed or fixed rings by hasPacking.
 */
#include "defjam/codec_params.h"

namespace {

// The rings of a library with "C" (0 or 1).
void packedRings(CodecParams& c, int realSize, int r) {
  // A size of 100 gives a third of 33, so entityRing is 1 to 66 and pointRing 1 to 33.
  int third = realSize / 3;
  if (realSize < 128) {
    c.entityRing = {1, 2 * third, 2 * third};
    c.pointRing = {1, third, third};
    c.stringRing = {-25, -1, 25};
  } else {
    c.entityRing = {1, 127, 127};
    c.pointRing = {1, 127, 127};
    c.stringRing = {-127, -1, 127};
  }
  int cap = r == 3 ? 31 : r == 2 ? 63 : 0;
  // With r at 3 that entityRing is cut to 31, and diffPatterns runs from 1 to 6.
  if (cap && c.entityRing.size > cap) c.entityRing = {1, cap, cap};
  int patterns = (1 << r) - 2;
  c.diffPatterns = {1, patterns, patterns};
}

// The rings of a library without "C".
void fixedRings(CodecParams& c) {
  c.entityRing = {25, 84, 60};
  c.pointRing = {25, 39, 15};
  c.stringRing = {-25, -1, 25};
}

}  // namespace

void deriveCodecParams(const LibraryProperties& p, CodecParams& c) {
  c.libraryVersion = p.version;
  c.realRingSize = p.realRingSize;
  c.realRing = {25, 25 + p.realRingSize - 1, p.realRingSize};
  c.rValue = p.codecR;
  c.pointFormRing = {0, 30, 31};
  if (p.hasPacking) {
    packedRings(c, p.realRingSize, p.codecR);
  } else {
    fixedRings(c);
  }
  c.quantize = p.quantize;
  c.fractionBits = p.fractionBits;
  // The shift needs fractionBits below 32.
  c.quantMultiplier = double(1u << p.fractionBits);
}
