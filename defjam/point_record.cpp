#include "defjam/point_record.h"

#include <algorithm>

#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/real_record.h"

namespace {
constexpr int kFlagXZ = 0x20, kFlagYZ = 0x40, kFlagZ = 0x60;

// Which coordinates the flags take from the last point.
void repeatedBy(int flags, bool rep[3]) {
  rep[0] = flags == kFlagXZ;
  rep[1] = flags == kFlagYZ;
  rep[2] = flags != 0;
}

bool isQuantCode(int code) { return code >= kRealQuantFirst && code <= kRealQuantLast; }

int quantBits(Codec& codec, int code) { return code - kRealQuantFirst + codec.params.fractionBits; }

bool pointError(Codec& codec) { return codecError(codec, "\nPoint record error reading library file."); }
}  // namespace

void writePoint(Codec& codec, DjWriter& w, const double* given, int dims, bool quantize) {
  const int realLo = codec.params.realRing.first;
  double p[3] = {0, 0, 0};
  for (int i = 0; i < dims; ++i) p[i] = codedValue(codec, given[i], quantize);
  int found = codec.rings.findPoint(p, dims);
  if (found >= 0 && codec.params.pointRing.first + found <= 127) {
    w.byte(codec.params.pointRing.first + found);
    return;
  }
  RealChoice c[3];
  uint8_t capped[3] = {kNoSlot, kNoSlot, kNoSlot};
  for (int i = 0; i < dims; ++i) {
    c[i] = chooseReal(codec, p[i], quantize);
    capped[i] = static_cast<uint8_t>(std::min(c[i].code, realLo));
  }
  int form = codec.rings.findForm(capped, dims);
  if (form < 0) form = kNoForm;

  int flags = 0;
  const auto& s = codec.rings;
  if (dims == 3 && s.lastPoint >= 0) {
    const PointEntry& last = s.pointRing[s.lastPoint];
    auto repeats = [&](int k) {
      double v;
      return capped[k] == realLo && codec.rings.realAt(last.slot[k], v) && sameReal(v, c[k].value);
    };
    if (repeats(2)) flags = repeats(0) ? kFlagXZ : repeats(1) ? kFlagYZ : kFlagZ;
  }
  if (form == kNoForm) codec.rings.insertForm(capped);

  w.byte(flags == 0 && form == kNoForm ? 0 : 0x80 | flags | form);
  bool rep[3];
  repeatedBy(flags, rep);
  bool packing = codec.params.quantize && form != kNoForm;
  if (packing) {
    // Quantised coordinates share bytes: each value's bits, least
    // significant first; the last value's higher bits fill its last byte.
    int last = -1;
    for (int i = 0; i < dims; ++i)
      if (!rep[i] && isQuantCode(capped[i])) last = i;
    uint8_t bytes[16] = {};
    int at = 0;
    for (int i = 0; i <= last; ++i) {
      if (rep[i] || !isQuantCode(capped[i])) continue;
      int n = quantBits(codec, capped[i]);
      int take = i == last ? (at + n + 7) / 8 * 8 - at : n;
      auto u = static_cast<uint32_t>(c[i].q);
      for (int b = 0; b < take; ++b, ++at)
        if (b < 32 && ((u >> b) & 1)) bytes[at / 8] |= static_cast<uint8_t>(1 << (at % 8));
    }
    w.bytes(bytes, static_cast<size_t>((at + 7) / 8));
  }
  for (int i = 0; i < dims; ++i) {
    if (rep[i] || (packing && isQuantCode(capped[i]))) continue;
    if (form == kNoForm || capped[i] == realLo) w.byte(c[i].code);
    writeRealPayload(w, c[i]);
  }

  PointEntry e;
  for (int i = 0; i < dims; ++i)
    e.slot[i] = static_cast<uint8_t>(rep[i] ? s.pointRing[s.lastPoint].slot[i] : c[i].slot);
  codec.rings.insertPoint(e);
}

bool readPoint(Codec& codec, DjReader& r, double* p, int dims) {
  const int realLo = codec.params.realRing.first;
  DjFieldScope tag(r, DjField::pointHeader);
  int h = r.get();
  if (h < 0) return codecError(codec, "\nError reading file.");
  const auto sh = static_cast<int8_t>(h);
  auto& s = codec.rings;
  if (sh >= codec.params.pointRing.first && sh <= codec.params.pointRing.last) {
    int at = sh - codec.params.pointRing.first;
    if (at >= static_cast<int>(s.pointRing.size())) return pointError(codec);
    const PointEntry& e = s.pointRing[at];
    if (e.slot[0] == kNoSlot) return pointError(codec);
    for (int i = 0; i < dims; ++i)
      if (!codec.rings.realAt(e.slot[i], p[i])) return pointError(codec);
    return true;
  }
  if (h == 0) h = 0x80 | kNoForm;
  if (h < 0x80) return pointError(codec);
  int flags = h & 0x60, form = h & 0x1F;
  if (flags != 0 && (dims != 3 || s.lastPoint < 0)) return pointError(codec);
  bool rep[3];
  repeatedBy(flags, rep);

  uint8_t codes[3] = {kNoSlot, kNoSlot, kNoSlot};
  if (form != kNoForm) {
    const auto& f = s.formRing[form];
    for (int i = 0; i < dims; ++i) {
      if (f[i] == kNoSlot) return pointError(codec);
      codes[i] = f[i];
    }
  }
  bool packing = codec.params.quantize && form != kNoForm;
  uint8_t bytes[16] = {};
  if (packing) {
    int total = 0;
    for (int i = 0; i < dims; ++i)
      if (!rep[i] && isQuantCode(codes[i])) total += quantBits(codec, codes[i]);
    r.field().kind = DjField::quantBits;
    if (!r.bytes(bytes, static_cast<size_t>((total + 7) / 8))) return codecError(codec, "\nError reading file.");
  }
  uint8_t capped[3] = {kNoSlot, kNoSlot, kNoSlot};
  int slots[3] = {kNoSlot, kNoSlot, kNoSlot};
  int at = 0;
  for (int i = 0; i < dims; ++i) {
    r.field().axis = i;
    if (rep[i]) {
      capped[i] = static_cast<uint8_t>(realLo);
      continue;
    }
    if (packing && isQuantCode(codes[i])) {
      int n = quantBits(codec, codes[i]);
      uint32_t b = 0;
      for (int k = 0; k < n; ++k, ++at)
        if ((bytes[at / 8] >> (at % 8)) & 1) b |= 1u << k;
      p[i] = unquantize(codec.params, b, n);
      slots[i] = codec.rings.insertReal(p[i]);
      capped[i] = codes[i];
    } else if (form == kNoForm || codes[i] == realLo) {
      int code = 0;
      if (!readReal(codec, r, p[i], &code, &slots[i])) return false;
      capped[i] = static_cast<uint8_t>(std::min(code, realLo));
    } else {
      if (!readRealPayload(codec, r, codes[i], p[i])) return false;
      slots[i] = codec.rings.insertReal(p[i]);
      capped[i] = codes[i];
    }
  }
  PointEntry e;
  for (int i = 0; i < dims; ++i) {
    if (rep[i]) {
      slots[i] = s.pointRing[s.lastPoint].slot[i];
      if (!codec.rings.realAt(slots[i], p[i])) return pointError(codec);
    }
    e.slot[i] = static_cast<uint8_t>(slots[i]);
  }
  if (form == kNoForm) codec.rings.insertForm(capped);
  codec.rings.insertPoint(e);
  return true;
}
