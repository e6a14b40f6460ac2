// Real records: one code byte naming the shortest exact form of a value (or
// a RealRing repeat), then its payload.
#pragma once
#include <cstdint>

#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"

inline constexpr int kRealDouble = 0, kRealZero = 1, kRealInt8 = 2, kRealInt16 = 3,
                     kRealFix16 = 4, kRealFix24 = 5, kRealSingle = 8, kRealQuantFirst = 9,
                     kRealQuantLast = 24;

// The encoder's choice for one value (RealRing already updated).
struct RealChoice {
  int code = 0;
  double value = 0;  // the value as coded (quantised when it was)
  int slot = -1;     // where the value now sits in RealRing
  int32_t q = 0;     // quantised integer (quantised codes)
  int bits = 0;      // its bit count
};

// The quantised integer of v and its bit count under `params`; false when
// v cannot be quantised (too large, or q = -1).
bool quantizeValue(const CodecParams& params, double v, int32_t& q, int& bits);
// The value of n stored bits b.
double unquantize(const CodecParams& params, uint32_t b, int bits);

// The value the decoder will hold for v: its quantised value when v is
// quantised; with 4-byte reals, v rounded to a single when that moves it by
// at most params.singleTolerance (the decoder of a full form sees the
// single; the forms that are exact stay exact as singles); otherwise v
// itself, which then travels in an exact form or as a double. Lookups and form choices work on this value, so values
// that are equal as singles share one RealRing slot.
double codedValue(const Codec& codec, double v, bool quantize);
// Sets params.singleTolerance for a drawing showing `decimals` decimal
// places (LUPREC): half a unit of the last of them.
void setDisplayedDecimals(CodecParams& params, int decimals);
// Chooses the record for codedValue(v) (quantising when asked and quantisation is on),
// updating RealRing as the decoder will.
RealChoice chooseReal(Codec& codec, double v, bool quantize);
// Writes the payload of a chosen record (nothing for zero and repeats).
void writeRealPayload(DjWriter& w, const RealChoice& c);
// Chooses and writes a full real record; returns the choice.
RealChoice writeReal(Codec& codec, DjWriter& w, double v, bool quantize);

// Reads the payload of a record with code 0..24 (false: invalid code or short
// read, reported).
bool readRealPayload(Codec& codec, DjReader& r, int code, double& v);
// Reads a full real record, entering a literal value into RealRing. `code`
// receives the code byte, `slot` the value's RealRing slot.
bool readReal(Codec& codec, DjReader& r, double& v, int* code = nullptr, int* slot = nullptr);
