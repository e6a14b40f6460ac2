/*
 * Keeps two lookup structures in step with rings held elsewhere: hash chains and a bit set for
 * real values, and bit sets of entries for points. Both need a reset before use and then one
 * replace per changed slot or entry. That call must be given the true old contents, because the
 * old value tells where the slot is filed.
 */
#include "defjam/ring_index.h"

#include <algorithm>

void RealIndex::reset(int size, uint64_t sentinelBits) {
  sentinel_ = sentinelBits;
  size_ = size > 0 ? size : 0;
  std::fill(head_.begin(), head_.end(), int16_t{-1});
  next_.assign(static_cast<size_t>(size_), -1);
  sentinelSlots_.assign((static_cast<size_t>(size_) + 63) / 64, ~0ull);
  // Trims the last word to the ring: 70 slots take two words and the second keeps (1 << 6) - 1 =
  // 63, so the set never names a slot from 70 up.
  if (size_ % 64 != 0) sentinelSlots_.back() = (1ull << (size_ % 64)) - 1;
}

void RealIndex::unlink(int slot, uint64_t bits) {
  int16_t* link = &head_[bucket(bits)];
  while (*link >= 0 && *link != slot) link = &next_[static_cast<size_t>(*link)];
  if (*link == slot) *link = next_[static_cast<size_t>(slot)];
}

void RealIndex::replace(int slot, uint64_t oldBits, uint64_t bits) {
  const size_t word = static_cast<size_t>(slot) / 64;
  const uint64_t bit = 1ull << (slot % 64);
  if (oldBits == sentinel_)
    sentinelSlots_[word] &= ~bit;
  else
    unlink(slot, oldBits);
  if (bits == sentinel_) {
    sentinelSlots_[word] |= bit;
    return;
  }
  int16_t& head = head_[bucket(bits)];
  next_[static_cast<size_t>(slot)] = head;
  head = static_cast<int16_t>(slot);
}

int RealIndex::firstSentinel() const {
  for (size_t w = 0; w < sentinelSlots_.size(); ++w)
    if (sentinelSlots_[w] != 0) return static_cast<int>(w * 64) + std::countr_zero(sentinelSlots_[w]);
  return size_;
}

int RealIndex::find(uint64_t bits, const std::vector<uint64_t>& ring) const {
  if (bits == sentinel_) return -1;  // the scan stops before comparing a sentinel slot
  // replace puts a slot at the head of its chain, so chain order is not slot order and the lowest
  // match has to be searched for.
  int best = size_;
  for (int s = chain(bits); s >= 0; s = next(s))
    if (s < best && ring[static_cast<size_t>(s)] == bits) best = s;
  return best < firstSentinel() ? best : -1;
}

void PointIndex::reset(int points, int reals) {
  // 128 entries are what two words per real slot can hold; entry 70 is bit 6 of the second word.
  usable_ = points >= 0 && points <= 128 && reals > 0 && reals <= 256;
  reals_ = usable_ ? reals : 0;
  byX_.assign(2 * static_cast<size_t>(reals_), 0);
}

void PointIndex::replace(int at, int oldX, int x) {
  if (!usable_) return;
  const uint64_t bit = 1ull << (at % 64);
  if (oldX >= 0 && oldX < reals_) byX_[2 * static_cast<size_t>(oldX) + static_cast<size_t>(at / 64)] &= ~bit;
  if (x >= 0 && x < reals_) byX_[2 * static_cast<size_t>(x) + static_cast<size_t>(at / 64)] |= bit;
}
