// Indexes kept beside the RealRing and the PointRing, in step with every
// insert and reset, so that lookups need not scan the rings.
//
// RealIndex: the slots holding each value, chained by a hash of the value's
// 64-bit pattern (slots holding the reset sentinel are kept apart, in a bit
// set). A lookup gives the lowest slot holding the value, and -1 when a slot
// below it holds the sentinel: exactly what scanning the ring from slot 0 up
// to the first sentinel gives.
//
// PointIndex: for each RealRing slot, the set of PointRing entries whose x
// slot it is. The entries that may match a point are those of the slots that
// hold its x now; the lowest of them whose y (and z) slots hold the point's
// y (and z) is what scanning the ring from entry 0 gives.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

class RealIndex {
 public:
  // An index of a ring of `size` slots, all holding the sentinel.
  void reset(int size, uint64_t sentinelBits);
  // Slot `slot` now holds `bits` instead of `oldBits`.
  void replace(int slot, uint64_t oldBits, uint64_t bits);
  // The lowest slot holding `bits` with no sentinel slot below it, or -1;
  // `ring` is the ring's values as bit patterns.
  [[nodiscard]] int find(uint64_t bits, const std::vector<uint64_t>& ring) const;
  // The first slot of the chain of slots that may hold `bits` (-1: none);
  // follow it with next().
  [[nodiscard]] int chain(uint64_t bits) const { return head_[bucket(bits)]; }
  [[nodiscard]] int next(int slot) const { return next_[static_cast<size_t>(slot)]; }
  // The lowest slot holding the sentinel, or the ring size when none does.
  [[nodiscard]] int firstSentinel() const;

 private:
  static constexpr int kBucketBits = 9;
  [[nodiscard]] static unsigned bucket(uint64_t bits) {
    return static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kBucketBits));
  }
  void unlink(int slot, uint64_t bits);

  uint64_t sentinel_ = 0;
  int size_ = 0;
  std::vector<int16_t> head_ = std::vector<int16_t>(1u << kBucketBits, -1);
  std::vector<int16_t> next_;
  std::vector<uint64_t> sentinelSlots_;  // bit set of the slots holding the sentinel
};

class PointIndex {
 public:
  // Entries of a ring of `points` entries over a RealRing of `reals` slots.
  void reset(int points, int reals);
  // Whether the index serves (the ring sizes fit it).
  [[nodiscard]] bool usable() const { return usable_; }
  // Entry `at` now has x slot `x` instead of `oldX` (kNoSlot-like values
  // outside the RealRing stand for none).
  void replace(int at, int oldX, int x);
  // The entries whose x slot is `slot`, as a 128-bit set.
  [[nodiscard]] const uint64_t* entriesOf(int slot) const { return &byX_[2 * static_cast<size_t>(slot)]; }

 private:
  bool usable_ = false;
  int reals_ = 0;
  std::vector<uint64_t> byX_;  // two words per RealRing slot
};
