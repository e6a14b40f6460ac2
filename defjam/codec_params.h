// Codec parameters of a library: ring sizes and code ranges derived from the
// library's stored properties by whoever opens a library for encoding or
// decoding (deriveCodecParams), handed to the defjam encoder and decoder in
// their Codec.
#pragma once
#include <cstdint>

#include "library/lib_format.h"

// A range of one-byte codes selecting the slots of one ring or table.
struct CodeRange {
  int first = 0;
  int last = 0;
  int size = 0;
};

struct CodecParams {
  // RealRing: N entries ("RBUF", 50 when absent), codes 25 .. 25 + N - 1.
  int realRingSize = 50;
  CodeRange realRing{25, 74, 50};
  CodeRange entityRing{25, 84, 60};
  CodeRange pointRing{25, 39, 15};
  CodeRange stringRing{-25, -1, 25};
  CodeRange pointFormRing{0, 30, 31};
  // Difference patterns, codes from 1; kept as they were when "C" is absent.
  CodeRange diffPatterns{0, 0, 0};
  int rValue = 1;  // "R": difference-pattern bits 1..3
  // "FR": quantised coordinates are multiples of 1 / 2^fractionBits.
  bool quantize = false;
  int fractionBits = 0;
  double quantMultiplier = 1.0;  // 2^fractionBits
  int libraryVersion = 30;       // from the signature digits
  // Encoder only, set for each drawing (setDisplayedDecimals): with 4-byte
  // reals, a real goes in single precision only when that moves it by at
  // most this much, half a unit of the drawing's last displayed decimal
  // place; otherwise it keeps its full form.
  double singleTolerance = 0.5e-4;
};

// Sets `params` for a library with these properties: the real ring from
// "RBUF", the difference-pattern bits from "R", quantisation from "FR", the
// version; with "C" present the rings from the ring size and "R", without it
// the fixed rings of such libraries (difference patterns left as they are,
// so a run keeps one CodecParams and derives each library it opens into it).
void deriveCodecParams(const LibraryProperties& properties, CodecParams& params);
