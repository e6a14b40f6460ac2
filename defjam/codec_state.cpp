/*
 * Stores recently coded values in rings of fixed size: an insert overwrites the entry at the
 * ring's write position and moves that position on, wrapping to 0. Points hold slots of the real
 * ring instead of coordinates, so overwriting a real also changes what older points match. The
 * real and point indexes narrow the lookups and must be told of every slot replaced. Until reset
 * sizes them, all rings but the form ring are empty and take nothing.
 */
#include "defjam/codec_state.h"

#include <cstdarg>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace {
int ringSize(const CodeRange& r) { return r.size > 0 ? r.size : 0; }

// The entry at the end of the filled prefix has just been filled: the prefix
// runs on to the next entry without an x slot.
void extendFilledPoints(CodecState& s) {
  const int n = static_cast<int>(s.pointRing.size());
  while (s.pointsFilled < n && s.pointRing[static_cast<size_t>(s.pointsFilled)].slot[0] != kNoSlot) ++s.pointsFilled;
}

// The first entry at or above `from`, below `limit`, of a 128-bit set.
int firstEntry(const uint64_t set[2], int from, int limit) {
  // Only the word holding `from` is masked: 70 starts at word 1 and clears its lowest 6 bits. From
  // 128 on the loop doesn't run.
  for (int w = from / 64; w < 2 && w * 64 < limit; ++w) {
    uint64_t bits = set[w];
    if (w == from / 64) bits &= ~0ull << (from % 64);
    if (bits != 0) {
      const int at = w * 64 + std::countr_zero(bits);
      return at < limit ? at : -1;
    }
  }
  return -1;
}
}  // namespace

void CodecState::reset(const CodecParams& p) {
  CodecState& s = *this;
  s.realRing.assign(p.realRingSize > 0 ? p.realRingSize : 0, kRealSentinelBits);
  s.realPos = 0;
  s.realIndex.reset(static_cast<int>(s.realRing.size()), kRealSentinelBits);
  s.pointRing.assign(ringSize(p.pointRing), PointEntry{});
  s.pointPos = 0;
  s.lastPoint = -1;
  s.pointsFilled = 0;
  s.pointIndex.reset(static_cast<int>(s.pointRing.size()), static_cast<int>(s.realRing.size()));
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

int CodecState::findReal(double v) const { return realIndex.find(std::bit_cast<uint64_t>(v), realRing); }

int CodecState::insertReal(double v) {
  auto& s = *this;
  if (s.realRing.empty()) return -1;
  int slot = s.realPos;
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  // The index gets both the bits leaving the slot and those entering, so this must run before the
  // ring is overwritten.
  s.realIndex.replace(slot, s.realRing[static_cast<size_t>(slot)], bits);
  s.realRing[static_cast<size_t>(slot)] = bits;
  s.realPos = (s.realPos + 1) % static_cast<int>(s.realRing.size());
  return slot;
}

bool CodecState::realAt(int slot, double& v) const {
  if (slot < 0 || slot >= static_cast<int>(realRing.size())) return false;
  v = std::bit_cast<double>(realRing[static_cast<size_t>(slot)]);
  return true;
}

// Whether the entry's y (and z) slots hold the point's y (and z) now.
bool CodecState::restMatches(const PointEntry& e, const uint64_t* bits, int dims) const {
  const auto& ring = realRing;
  // x is left to the callers. With dims 2 the z slot isn't looked at, so an entry made from a
  // three-coordinate point can match too.
  for (int c = 1; c < dims; ++c)
    if (e.slot[c] >= ring.size() || ring[e.slot[c]] != bits[c]) return false;
  return true;
}

int CodecState::scanPoints(const uint64_t* bits, int dims) const {
  const auto& s = *this;
  for (size_t i = 0; i < s.pointRing.size(); ++i) {
    const PointEntry& e = s.pointRing[i];
    // The search ends at the first entry without an x slot, even when filled ones follow;
    // pointsFilled gives findPoint the same end.
    if (e.slot[0] == kNoSlot) break;
    if (e.slot[0] < s.realRing.size() && s.realRing[e.slot[0]] == bits[0] && restMatches(e, bits, dims))
      return static_cast<int>(i);
  }
  return -1;
}

// Gathers the entries that refer to a slot holding x, then tests y and z in ascending order, so
// the lowest match wins as in scanPoints.
int CodecState::findPoint(const double* p, int dims) const {
  const auto& s = *this;
  uint64_t bits[3] = {};
  for (int c = 0; c < dims; ++c) bits[c] = std::bit_cast<uint64_t>(p[c]);
  // Right after a reset every real slot holds the sentinel, so a point with that x is looked up by
  // the plain scan.
  if (!s.pointIndex.usable() || bits[0] == kRealSentinelBits) return scanPoints(bits, dims);
  // The entries whose x slot holds x now, lowest first.
  uint64_t candidates[2] = {0, 0};
  for (int slot = s.realIndex.chain(bits[0]); slot >= 0; slot = s.realIndex.next(slot)) {
    if (s.realRing[static_cast<size_t>(slot)] != bits[0]) continue;
    const uint64_t* entries = s.pointIndex.entriesOf(slot);
    candidates[0] |= entries[0];
    candidates[1] |= entries[1];
  }
  for (int at = firstEntry(candidates, 0, s.pointsFilled); at >= 0; at = firstEntry(candidates, at + 1, s.pointsFilled))
    if (restMatches(s.pointRing[static_cast<size_t>(at)], bits, dims)) return at;
  return -1;
}

int CodecState::insertPoint(const PointEntry& e) {
  auto& s = *this;
  if (s.pointRing.empty()) return -1;
  int at = s.pointPos;
  // The entry's old x slot is read here, so the index is updated before the entry is overwritten.
  s.pointIndex.replace(at, s.pointRing[static_cast<size_t>(at)].slot[0], e.slot[0]);
  s.pointRing[static_cast<size_t>(at)] = e;
  // In a full ring of 15, an entry without an x slot at 2 cuts pointsFilled to 2; filling entry 2
  // again runs it back to 15 if the others kept theirs.
  if (e.slot[0] == kNoSlot)
    s.pointsFilled = std::min(s.pointsFilled, at);
  else if (at == s.pointsFilled)
    extendFilledPoints(s);
  s.lastPoint = at;
  s.pointPos = (s.pointPos + 1) % static_cast<int>(s.pointRing.size());
  return at;
}

int CodecState::findForm(const uint8_t codes[3], int dims) const {
  const auto& ring = formRing;
  for (int i = 0; i < kFormRingSize; ++i) {
    if (ring[i][0] == kNoSlot) break;
    if (ring[i][0] == codes[0] && ring[i][1] == codes[1] && (dims == 2 || ring[i][2] == codes[2]))
      return i;
  }
  return -1;
}

void CodecState::insertForm(const uint8_t codes[3]) {
  auto& s = *this;
  s.formRing[s.formPos] = {codes[0], codes[1], codes[2]};
  s.formPos = (s.formPos + 1) % kFormRingSize;
}

int CodecState::findString(const std::string& text) const {
  const auto& s = *this;
  for (size_t i = 0; i < s.stringRing.size(); ++i) {
    // A separate flag marks filled slots, since an empty text is a valid entry.
    if (!s.stringUsed[i]) break;
    if (s.stringRing[i] == text) return static_cast<int>(i);
  }
  return -1;
}

void CodecState::insertString(const std::string& text) {
  auto& s = *this;
  if (s.stringRing.empty()) return;
  s.stringRing[s.stringPos] = text;
  s.stringUsed[s.stringPos] = 1;
  s.stringPos = (s.stringPos + 1) % static_cast<int>(s.stringRing.size());
}

void CodecState::insertEntity(ItemList list, int type, int count) {
  auto& s = *this;
  if (s.entityRing.empty()) return;
  EntitySlot& slot = s.entityRing[s.entityPos];
  slot.list = std::move(list);
  slot.type = type;
  slot.count = count;
  s.entityPos = (s.entityPos + 1) % static_cast<int>(s.entityRing.size());
}

int CodecState::findPattern(const int16_t* codes, int count) const {
  const auto& t = patterns;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].count == 0) break;
    // The counts must agree before the codes are compared, so 1 2 doesn't match 1 2 3; three codes
    // compare 6 bytes.
    if (t[i].count == count && std::memcmp(t[i].codes, codes, count * sizeof(int16_t)) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

void CodecState::insertPattern(const int16_t* codes, int count) {
  auto& s = *this;
  // A count of 0 marks an empty entry and an entry holds at most 6 codes, so other counts are
  // dropped without telling the caller.
  if (s.patterns.empty() || count <= 0 || count > kMaxPatternCodes) return;
  DiffPattern& d = s.patterns[s.patternPos];
  d = DiffPattern{};
  std::memcpy(d.codes, codes, count * sizeof(int16_t));
  d.count = count;
  s.patternPos = (s.patternPos + 1) % static_cast<int>(s.patterns.size());
}

// An empty text still marks the coding as failed. The result is always false, so a caller can
// return it as its own.
bool codecFailureNoted(Codec& codec, const std::string& text) {
  CodecFailure& failure = codec.failure;
  failure.failed = true;
  if (failure.holding)
    failure.messages += text;
  else
    conPrintf("%s", text.c_str());
  return false;
}

bool codecError(Codec& codec, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  // Longer messages are cut to 511 characters; codecFailureNoted has no such limit.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return codecFailureNoted(codec, text);
}

Status takeCodecFailure(CodecFailure& failure) {
  CodecFailure taken = std::exchange(failure, CodecFailure{});
  // The exchange clears the mode too; putting it back keeps a HeldCodecMessages that is still
  // alive in force, as in decodeRecord.
  failure.holding = taken.holding;
  if (!taken.failed) return Status::ok();
  return Status::error(std::move(taken.messages));
}
