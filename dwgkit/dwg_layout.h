// Per-release layout of DWG files "AC1002" ... "AC1009", shared by the reader
// and the writer so that both use one description of every byte: the file
// header's fixed part, where each header variable sits, the table records,
// and which entity fields a release stores.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "dwgkit/kit.h"

// How a header variable is stored in the file (and in KitHeaderVars).
enum KitVarKind : uint8_t {
  kvReal,    // double
  kvShort,   // int16_t
  kvByte,    // uint8_t (the DIM* flags)
  kvPoint2,  // double[2]
  kvPoint3,  // double[3]
  kvText,    // char[size], NUL-terminated in the file
  kvDate,    // int32_t[2]: days and milliseconds of the day
  kvHandle,  // uint8_t[8], most significant first
};

// One header variable: its name (the system variable's name, or for values
// outside the system table a name of our own), its kind, its place in
// KitHeaderVars, its byte size in the file and its file offset per kitVersion
// (-1 where the release lacks it).
struct KitVarPlace {
  const char* name;
  KitVarKind kind;
  uint16_t varsOffset;  // offsetof(KitHeaderVars, field)
  uint16_t size;        // bytes in the file
  int16_t fileOffset[kitVersionCount];
};

// Every header variable the kit knows, in file order of "AC1009".
std::span<const KitVarPlace> kitVarPlaces();
// The place of a variable by name (upper case), or null.
const KitVarPlace* kitVarPlace(const char* name);
// The variable's value inside a KitHeaderVars record.
inline void* kitVarField(KitHeaderVars& vars, const KitVarPlace& place) {
  return reinterpret_cast<unsigned char*>(&vars) + place.varsOffset;
}
inline const void* kitVarField(const KitHeaderVars& vars, const KitVarPlace& place) {
  return reinterpret_cast<const unsigned char*>(&vars) + place.varsOffset;
}

// ---- file header

// Offsets of the fixed header fields (the same in all five releases).
constexpr size_t kitOffZeroOneOrThree = 0x0C;
constexpr size_t kitOffNumEntitySections = 0x0D;
constexpr size_t kitOffNumSections = 0x0F;
constexpr size_t kitOffNumHeaderVars = 0x11;
constexpr size_t kitOffDwgVersion = 0x13;
constexpr size_t kitOffEntitiesStart = 0x14;
constexpr size_t kitOffEntitiesEnd = 0x18;
constexpr size_t kitOffBlocksStart = 0x1C;
constexpr size_t kitOffBlocksSize = 0x20;
constexpr size_t kitOffExtrasStart = 0x24;
constexpr size_t kitOffExtrasSize = 0x28;
// A table descriptor is 10 bytes: item size, count, tag (16-bit each), address.
constexpr size_t kitTableDescSize = 10;
// File offset of a table kind's descriptor in a release, or -1.
int kitTableDescOffset(int kitVersion, int kind);
// Byte length of the header (from offset 0 up to and including its CRC,
// where it has one) in a release.
size_t kitHeaderLength(int kitVersion);
// Whether a release keeps a CRC after the header / after each table entry /
// after each entity.
bool kitHeaderHasCrc(int kitVersion);
bool kitEntryHasCrc(int kitVersion);
bool kitEntityHasCrc(int kitVersion);

// The 16-byte sentinels that bracket the sections of "AC1009" files
// (begin and end of: entities, each table kind, block entities, extras).
enum KitSentinel : int {
  kitSentEntities = 0,
  kitSentTableFirst = 1,  // + table kind
  kitSentBlocks = kitSentTableFirst + kitTableKinds,
  kitSentExtras,
  kitSentinels
};
extern const uint8_t kitSentinelBegin[kitSentinels][16];
extern const uint8_t kitSentinelEnd[kitSentinels][16];

// ---- checks

// The CRC-16 the files use, over `data`, starting from `seed`.
uint16_t kitCrc16(std::span<const uint8_t> data, uint16_t seed);
