#include "defjam/real_record.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "defjam/codec_params.h"
#include "defjam/codec_state.h"

namespace {
bool exactly(double coded, double v) { return sameReal(coded, v); }

// RealRing slots whose repeat code still fits one byte.
int usableSlots(const CodecParams& params) { return 256 - params.realRing.first; }
}  // namespace

bool quantizeValue(const CodecParams& params, double v, int32_t& q, int& bits) {
  if (!params.quantize) return false;
  if (!(std::fabs(v) < 8388608.0)) return false;  // |(int32)v| above 0x7FFFFF, or not a number
  double s = v * params.quantMultiplier;
  s = v >= 0 ? s + 0.5 : s - 0.5;
  if (!(s < 2147483647.0 && s > -2147483647.0)) return false;
  q = static_cast<int32_t>(s);
  auto u = static_cast<uint32_t>(q);
  bits = q >= 0 ? 32 - std::countl_zero(u) : 32 - std::countl_one(u);
  return !(q < 0 && bits == 0);  // -1 has no stored form
}

double unquantize(const CodecParams& params, uint32_t b, int bits) {
  if (bits <= 0) return 0.0;
  if (bits < 32) {
    uint32_t mask = (1u << bits) - 1;
    b &= mask;
    if (!((b >> (bits - 1)) & 1)) b |= ~mask;
  }
  return static_cast<int32_t>(b) / params.quantMultiplier;
}

void setDisplayedDecimals(CodecParams& params, int decimals) {
  params.singleTolerance = 0.5 * std::pow(10.0, -std::clamp(decimals, 0, 16));
}

double codedValue(const Codec& codec, double v, bool quantize) {
  const CodecParams& params = codec.params;
  int32_t q;
  int bits;
  if (quantize && quantizeValue(params, v, q, bits)) return q / params.quantMultiplier;
  if (codec.realSize == 4 && std::isfinite(v) && !(std::fabs(v) > 1e30)) {
    const double single = static_cast<float>(v);
    if (std::fabs(single - v) <= params.singleTolerance) return single;
  }
  return v;
}

RealChoice chooseReal(Codec& codec, double v, bool quantize) {
  const CodecParams& params = codec.params;
  RealChoice c;
  bool quantized = false;
  if (quantize && quantizeValue(params, v, c.q, c.bits)) {
    quantized = true;
    v = c.q / params.quantMultiplier;
  } else {
    v = codedValue(codec, v, false);
  }
  c.value = v;
  int found = codec.rings.findReal(v);
  if (found >= 0 && found < usableSlots(params)) {
    c.code = params.realRing.first + found;
    c.slot = found;
    return c;
  }
  c.slot = codec.rings.insertReal(v);
  int qmin = params.fractionBits;
  if (exactly(0.0, v)) {
    c.code = kRealZero;
  } else if (v >= -128 && v <= 127 && exactly(static_cast<int>(v), v)) {
    c.code = kRealInt8;
  } else if (v >= -32768 && v <= 32767 && exactly(static_cast<int>(v), v)) {
    c.code = kRealInt16;
  } else if (quantized && c.bits >= qmin && c.bits <= qmin + 15) {
    c.code = kRealQuantFirst + c.bits - qmin;
  } else if (v >= -100000 && v <= 100000 &&
             exactly(static_cast<int16_t>(static_cast<int32_t>(v * 256)) / 256.0, v)) {
    c.code = kRealFix16;
  } else if (v >= -32768 && v < 32768 && exactly(static_cast<int32_t>(v * 256) / 256.0, v)) {
    c.code = kRealFix24;
  } else if (codec.realSize == 4 && !(std::fabs(v) > 1e30) &&
             (std::isnan(v) || exactly(static_cast<float>(v), v))) {
    // A value the single would move too far (codedValue kept it) goes whole.
    c.code = kRealSingle;
  } else {
    c.code = kRealDouble;
  }
  return c;
}

void writeRealPayload(DjWriter& w, const RealChoice& c) {
  switch (c.code) {
    case kRealDouble: w.f64(c.value); break;
    case kRealInt8: w.byte(static_cast<int>(c.value) & 0xFF); break;
    case kRealInt16: w.i16(static_cast<int>(c.value)); break;
    case kRealFix16: w.i16(static_cast<int32_t>(c.value * 256)); break;
    case kRealFix24: {
      auto k = static_cast<uint32_t>(static_cast<int32_t>(c.value * 256));
      w.byte(k & 0xFF);
      w.byte((k >> 8) & 0xFF);
      w.byte((k >> 16) & 0xFF);
      break;
    }
    case kRealSingle: w.f32(static_cast<float>(c.value)); break;
    default:
      if (c.code >= kRealQuantFirst && c.code <= kRealQuantLast) {
        auto u = static_cast<uint32_t>(c.q);
        for (int i = 0; i < (c.bits + 7) / 8; ++i) w.byte((u >> (8 * i)) & 0xFF);
      }
      break;  // zero and repeats carry nothing
  }
}

RealChoice writeReal(Codec& codec, DjWriter& w, double v, bool quantize) {
  RealChoice c = chooseReal(codec, v, quantize);
  w.byte(c.code);
  writeRealPayload(w, c);
  return c;
}

bool readRealPayload(Codec& codec, DjReader& r, int code, double& v) {
  v = 0.0;
  DjFieldScope tag(r, DjField::realPayload);
  switch (code) {
    case kRealDouble:
      if (!r.f64(v)) return codecError(codec, "\nError reading file.");
      return true;
    case kRealZero: return true;
    case kRealInt8: {
      int b = r.get();
      if (b < 0) return codecError(codec, "\nError reading file.");
      v = static_cast<int8_t>(b);
      return true;
    }
    case kRealInt16:
    case kRealFix16: {
      int16_t k;
      if (!r.i16(k)) return codecError(codec, "\nError reading file.");
      v = code == kRealInt16 ? k : k / 256.0;
      return true;
    }
    case kRealFix24: {
      uint8_t b[3];
      if (!r.bytes(b, 3)) return codecError(codec, "\nError reading file.");
      uint32_t k = b[0] | (b[1] << 8) | (b[2] << 16);
      if (k & 0x800000) k |= 0xFF000000u;
      v = static_cast<int32_t>(k) / 256.0;
      return true;
    }
    case kRealSingle: {
      float f;
      if (!r.f32(f)) return codecError(codec, "\nError reading file.");
      v = f;
      return true;
    }
    default: break;
  }
  if (code >= kRealQuantFirst && code <= kRealQuantLast && codec.params.quantize) {
    int bits = code - kRealQuantFirst + codec.params.fractionBits;
    uint8_t b[4] = {0, 0, 0, 0};
    if (!r.bytes(b, (bits + 7) / 8)) return codecError(codec, "\nError reading file.");
    v = unquantize(codec.params, b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24), bits);
    return true;
  }
  return codecError(codec, "\nUnrecognized real type: %d", code);
}

bool readReal(Codec& codec, DjReader& r, double& v, int* code, int* slot) {
  v = 0.0;
  int c;
  {
    DjFieldScope tag(r, DjField::realCode);
    c = r.get();
  }
  if (c < 0) return codecError(codec, "\nError reading file.");
  if (code) *code = c;
  const CodeRange& ring = codec.params.realRing;
  if (c >= ring.first && c <= ring.last) {
    if (!codec.rings.realAt(c - ring.first, v)) return codecError(codec, "\nUnrecognized real type: %d", c);
    if (slot) *slot = c - ring.first;
    return true;
  }
  if (c > kRealQuantLast) return codecError(codec, "\nUnrecognized real type: %d", c);
  if (!readRealPayload(codec, r, c, v)) return false;
  int s = codec.rings.insertReal(v);
  if (slot) *slot = s;
  return true;
}
