// Bit stream of the Cx block: bits fill each byte from the least significant
// bit upward; a field of n bits goes least significant bit first.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes bits into a buffer the caller has sized (capacity plus slack).
struct CxBitWriter {
  uint8_t* out;
  size_t bytes = 0;   // completely filled bytes already stored
  uint64_t acc = 0;   // pending bits, lowest first
  unsigned count = 0; // number of pending bits (below 8 between calls)

  explicit CxBitWriter(uint8_t* buffer) : out(buffer) {}

  void put(uint32_t value, unsigned n) {
    acc |= static_cast<uint64_t>(value) << count;
    count += n;
    while (count >= 8) {
      out[bytes++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      count -= 8;
    }
  }
  void bit(unsigned b) { put(b, 1); }
  // Number of bytes whose eight bits have all been written.
  size_t filled() const { return bytes; }
  // Pads the last byte with zero bits; returns the number of bytes touched.
  size_t finish() {
    if (count > 0) {
      out[bytes++] = static_cast<uint8_t>(acc);
      acc = 0;
      count = 0;
    }
    return bytes;
  }
};

// Reads bits from a buffer of known length. Reading past the end yields zero
// bits and is recorded, so that the caller can reject the token that needed
// them; nothing outside the buffer is ever touched.
struct CxBitReader {
  const uint8_t* in;
  size_t length;      // bytes in the buffer
  size_t next = 0;    // next byte to load into acc
  uint64_t acc = 0;   // loaded bits not yet consumed, lowest first
  unsigned count = 0; // number of such bits

  CxBitReader(const uint8_t* buffer, size_t len) : in(buffer), length(len) {}

  void refill() {
    while (count <= 56) {
      uint64_t b = next < length ? in[next] : 0;
      acc |= b << count;
      ++next;
      count += 8;
    }
  }
  unsigned bit() {
    if (count == 0) refill();
    unsigned b = static_cast<unsigned>(acc & 1);
    acc >>= 1;
    --count;
    return b;
  }
  uint32_t get(unsigned n) {
    if (count < n) refill();
    uint32_t v = static_cast<uint32_t>(acc & ((1u << n) - 1));
    acc >>= n;
    count -= n;
    return v;
  }
  // Bits consumed so far, counted from the start of the buffer.
  uint64_t consumedBits() const { return static_cast<uint64_t>(next) * 8 - count; }
  // Whole bytes consumed.
  uint64_t consumedBytes() const { return consumedBits() / 8; }
  // True once a read has gone past the end of the buffer.
  bool overrun() const { return consumedBits() > static_cast<uint64_t>(length) * 8; }
};
