#include "defjam/codec_state.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library/lib_session.h"
#include "platform/console.h"

CodecState codecState;

namespace {
double sentinel() {
  double v;
  std::memcpy(&v, &kRealSentinelBits, 8);
  return v;
}

int ringSize(const CodeRange& r) { return r.size > 0 ? r.size : 0; }
}  // namespace

bool sameReal(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

void resetCodecState() {
  CodecState& s = codecState;
  const CodecParams& p = codecParams;
  s.realRing.assign(p.realRingSize > 0 ? p.realRingSize : 0, sentinel());
  s.realPos = 0;
  s.pointRing.assign(ringSize(p.pointRing), PointEntry{});
  s.pointPos = 0;
  s.lastPoint = -1;
  for (auto& f : s.formRing) f = {kNoSlot, kNoSlot, kNoSlot};
  s.formPos = 0;
  s.stringRing.assign(ringSize(p.stringRing), std::string());
  s.stringUsed.assign(s.stringRing.size(), 0);
  s.stringPos = 0;
  s.entityRing.clear();
  s.entityRing.resize(ringSize(p.entityRing));
  s.entityPos = 0;
  s.patterns.assign(ringSize(p.diffPatterns), DiffPattern{});
  s.patternPos = 0;
  s.nextHandle.assign(1, '1');
}

int findReal(double v) {
  const auto& ring = codecState.realRing;
  for (size_t i = 0; i < ring.size(); ++i) {
    uint64_t bits;
    std::memcpy(&bits, &ring[i], 8);
    if (bits == kRealSentinelBits) break;
    if (sameReal(ring[i], v)) return static_cast<int>(i);
  }
  return -1;
}

int insertReal(double v) {
  auto& s = codecState;
  if (s.realRing.empty()) return -1;
  int slot = s.realPos;
  s.realRing[slot] = v;
  s.realPos = (s.realPos + 1) % static_cast<int>(s.realRing.size());
  return slot;
}

bool realAt(int slot, double& v) {
  if (slot < 0 || slot >= static_cast<int>(codecState.realRing.size())) return false;
  v = codecState.realRing[slot];
  return true;
}

int findPoint(const double* p, int dims) {
  const auto& ring = codecState.pointRing;
  for (size_t i = 0; i < ring.size(); ++i) {
    const PointEntry& e = ring[i];
    if (e.slot[0] == kNoSlot) break;
    bool match = true;
    for (int c = 0; c < dims && match; ++c) {
      double v;
      match = realAt(e.slot[c], v) && sameReal(v, p[c]);
    }
    if (match) return static_cast<int>(i);
  }
  return -1;
}

int insertPoint(const PointEntry& e) {
  auto& s = codecState;
  if (s.pointRing.empty()) return -1;
  int at = s.pointPos;
  s.pointRing[at] = e;
  s.lastPoint = at;
  s.pointPos = (s.pointPos + 1) % static_cast<int>(s.pointRing.size());
  return at;
}

int findForm(const uint8_t codes[3], int dims) {
  const auto& ring = codecState.formRing;
  for (int i = 0; i < kFormRingSize; ++i) {
    if (ring[i][0] == kNoSlot) break;
    if (ring[i][0] == codes[0] && ring[i][1] == codes[1] && (dims == 2 || ring[i][2] == codes[2]))
      return i;
  }
  return -1;
}

void insertForm(const uint8_t codes[3]) {
  auto& s = codecState;
  s.formRing[s.formPos] = {codes[0], codes[1], codes[2]};
  s.formPos = (s.formPos + 1) % kFormRingSize;
}

int findString(const std::string& text) {
  const auto& s = codecState;
  for (size_t i = 0; i < s.stringRing.size(); ++i) {
    if (!s.stringUsed[i]) break;
    if (s.stringRing[i] == text) return static_cast<int>(i);
  }
  return -1;
}

void insertString(const std::string& text) {
  auto& s = codecState;
  if (s.stringRing.empty()) return;
  s.stringRing[s.stringPos] = text;
  s.stringUsed[s.stringPos] = 1;
  s.stringPos = (s.stringPos + 1) % static_cast<int>(s.stringRing.size());
}

void insertEntity(ItemList list, int type, int count) {
  auto& s = codecState;
  if (s.entityRing.empty()) return;
  EntitySlot& slot = s.entityRing[s.entityPos];
  slot.list = std::move(list);
  slot.type = type;
  slot.count = count;
  s.entityPos = (s.entityPos + 1) % static_cast<int>(s.entityRing.size());
}

int findPattern(const int16_t* codes, int count) {
  const auto& t = codecState.patterns;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].count == 0) break;
    if (t[i].count == count && std::memcmp(t[i].codes, codes, count * sizeof(int16_t)) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

void insertPattern(const int16_t* codes, int count) {
  auto& s = codecState;
  if (s.patterns.empty() || count <= 0 || count > kMaxPatternCodes) return;
  DiffPattern& d = s.patterns[s.patternPos];
  d = DiffPattern{};
  std::memcpy(d.codes, codes, count * sizeof(int16_t));
  d.count = count;
  s.patternPos = (s.patternPos + 1) % static_cast<int>(s.patterns.size());
}

bool codecError(const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  conPrintf("%s", text);
  libSession.errorFlag = true;
  return false;
}
