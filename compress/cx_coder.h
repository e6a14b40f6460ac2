// Cx block coder: packs one buffer of at most 65,000 bytes into one
// self-describing block (literals and back-references found through hash
// chains, in a bit stream whose fields are plain bits or adaptive models
// depending on the block type) and unpacks such a block again.
//
// Each call is independent: no state survives it and nothing is allocated.
// The packer's hash chains live in the caller's work area, after the space
// its layout reserves for the block type's models (1,544 bytes each, which
// fixes the ring depth); the models themselves are kept in a faster form on
// the stack.
#pragma once
#include <cstdint>

// Largest input of cxPack / cxUnpack and largest output capacity.
inline constexpr int32_t cxMaxLength = 65000;
// Bytes the output buffer of cxPack must have beyond its capacity: the last
// token and the end marker may be written past it.
inline constexpr int32_t cxOutputSlack = 300;
// Work area limits.
inline constexpr int32_t cxMinPackWork = 16384;
inline constexpr int32_t cxMaxPackWork = 65500;
inline constexpr int32_t cxMinUnpackWork = 5120;
// One adaptive model's share of the work area.
inline constexpr int32_t cxModelBytes = 1544;

// Error results.
inline constexpr int cxErrDamaged = -1;     // cxUnpack: damaged block
inline constexpr int cxErrMethod = -2;      // cxPack: method not 1-3; cxUnpack: block type above 3
inline constexpr int cxErrLength = -3;      // an input length or output capacity above 65,000
inline constexpr int cxErrWorkSize = -4;    // work area too small (or, packing, too large)

// Packs `inLength` bytes of `in` with method 1, 2 or 3 (block types 0, 1, 3)
// into `out`, which must hold `outCapacity` + cxOutputSlack bytes. Returns the
// block length, never above inLength: a result equal to inLength means that
// the block did not shrink (the caller then stores the input itself), or a
// negative error code. `work` is the caller's work area of `workSize` bytes
// (16,384 to 65,500), aligned for 16-bit access (as heap memory is).
int32_t cxPack(int method, uint8_t* out, int32_t outCapacity, const uint8_t* in,
               int32_t inLength, void* work, int32_t workSize);

// Unpacks the block of `inLength` bytes at `in` into `out`, producing at most
// `expected` bytes. Returns the number of bytes produced, or a negative error
// code (cxErrDamaged for a damaged block). `work` needs at least 5,120 bytes,
// aligned for 16-bit access. A type 1 block that does not end cleanly (its
// end marker on its last byte, after exactly `expected` bytes) is read a
// second time with model 1 boosted, as earlier versions of this coder wrote
// it; that reading is kept only when it ends cleanly.
int32_t cxUnpack(uint8_t* out, int32_t expected, const uint8_t* in, int32_t inLength,
                 void* work, int32_t workSize);

// Block type written for a method (1-3), or -1.
int cxBlockType(int method);
// Hash table size of a block type (0-3).
int cxHashSize(int blockType);
// Number of adaptive models a block type uses when packing.
int cxModelCount(int blockType);
// Ring depth of each hash bucket for a block type and work size:
// (workSize - 1544 x models) div (2 x hash size) - 1.
int cxHashDepth(int blockType, int32_t workSize);
