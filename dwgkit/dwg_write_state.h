// The writer's state for the one output file being built (internal to the
// dwg_write_*.cpp files).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dwgkit/dwg_write.h"


// Little-endian appenders.
inline void putU8(std::vector<uint8_t>& out, unsigned v) { out.push_back(static_cast<uint8_t>(v)); }
inline void putU16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putReal(std::vector<uint8_t>& out, double v);
inline void setU16(std::vector<uint8_t>& out, size_t at, unsigned v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void setU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// A text in a fixed field of `size` bytes: the text's bytes (cut to size - 1)
// and a terminating NUL; bytes after the NUL stay as they are.
void putFixedText(uint8_t* field, size_t size, const std::string& text);

// The stored size of each entry of a table kind in the file being written:
// the layout's, or the drawing read's when it is of the output's release and
// stored longer entries (their further bytes are kept).
size_t kitOutputEntrySize(const KitWriterState& w, int kind);
// File offset of the entity section's first byte in the file being written.
uint32_t kitEntitiesStart(const KitWriterState& w);
// The header length of an output of release v (its CRC included, where it
// has one) for a header read from release srcV.
size_t kitOutputHeaderLength(const KitHeader& h, int v, int srcV);

// ---- releases before "AC1006" (dwg_write_old.cpp)

// Whether kitVersion is one of "AC1002", "AC1003", "AC1004".
bool kitOldRelease(int kitVersion);
// The header length of such an output: the header read keeps its own when
// it comes from the same release, else the release's full length.
size_t kitOldHeaderLength(const KitHeader& header, int sourceVersion, int kitVersion);
// The tag word of a table descriptor in a drawing not read from the release.
uint16_t kitOldTableTag(int kitVersion, int kind);
// Refuses the entity in hand (entities are not written in these releases).
void kitOldRefuseEntity(KitWriterState& w);
