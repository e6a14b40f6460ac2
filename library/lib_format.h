// Layout of a QOR library file: signature, table heads, record types,
// record fields and stream framing, plus the name hash that orders the
// member tree. Everything here is a file format; change nothing lightly.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "compress/stream_copy.h"

// ---- File layout ---------------------------------------------------------

// 33 characters and the byte 0x1A. Bytes 0-2 identify the format, bytes 3-4
// are the format version digits.
inline constexpr char kLibSignature[] = "QOR30Qorlib(K)'94V.Zoxel00000,000\x1A";
inline constexpr uint32_t kSignatureLength = 34;
inline constexpr char kOwnMajorDigit = '3';  // newest major version this code reads
inline constexpr int kOwnVersion = 30;        // version written into new libraries

inline constexpr int kTableCount = 7;
inline constexpr uint32_t kTableHeadLength = 5;  // u8 letter, u32 offset
inline constexpr uint32_t kTableHeadsOffset = 34;
inline constexpr uint32_t kRecordsOffset = kTableHeadsOffset + kTableCount * kTableHeadLength;  // 69
inline constexpr char kTableLetters[kTableCount + 1] = "BLTSDIM";

enum TableSlot : int {
  slotMembers = 0,     // 'B': root of the member name tree
  slotLayers = 1,      // 'L'
  slotLtypes = 2,      // 'T'
  slotStyles = 3,      // 'S'
  slotDepends = 4,     // 'D'
  slotArrival = 5,     // 'I': newest member record (arrival chain)
  slotProperties = 6,  // 'M'
};

struct TableHead {
  uint8_t letter = 0;
  uint32_t offset = 0;  // newest record of the table, 0 = empty
};

// ---- Records -------------------------------------------------------------

// The first byte of every record; 16 and 18 are lookup keys only, never
// written (a type-9 record reached by offset counts as 16, one met on the
// arrival chain as 18).
enum RecordType : int {
  recLtype = 4,
  recLayer = 5,
  recStyle = 6,
  recMember = 9,
  recMemberAt = 16,
  recDepends = 17,
  recArrival = 18,
  recProperty = 19,
};

enum LibraryKind : int {
  kindShared = 0,   // shared table entries and blocks, defjam prototype field
  kindWhole = 1,    // whole drawing per member, defjam prototype field
  kindArchive = 2,  // whole drawing per member, date/time, size, space
};

// Longest name a record may carry; a longer stored length marks a damaged file.
inline constexpr int kMaxNameLength = 127;

// Member record flags byte (library version >= 30).
inline constexpr uint8_t kMemberHasPassword = 0x01;
// Libraries older than this version have no flags byte in member records.
inline constexpr int kFlagsByteVersion = 30;

// A member record (type 9) as read or written. Which fields are present in
// the file depends on the library version (flags), the flags (password) and
// the library kind (prototype, or date/time/size/space).
struct MemberRecord {
  std::string name;
  uint8_t flags = 0;
  uint32_t greater = 0;   // subtree with greater name hashes
  uint32_t smaller = 0;   // subtree with smaller name hashes
  uint32_t sameHash = 0;  // next record with an equal hash and another name
  uint32_t arrival = 0;   // member record newest when this one was written
  uint32_t depends = 0;   // DependencyRecord offset, 0 = none
  uint16_t passwordCheck = 0;
  uint32_t prototype = 0;  // kinds 0 and 1
  uint32_t dateTime = 0;   // kind 2: low 16 bits DOS time, high 16 bits DOS date
  uint32_t size = 0;       // kind 2
  uint32_t space = 0;      // kind 2, patched in place after the addition
};

// Byte counts of the fixed fields after a member record's name.
inline constexpr uint32_t kMemberLinksLength = 20;    // greater, smaller, same, arrival, depends
inline constexpr uint32_t kMemberArchiveLength = 12;  // date/time, size, space
inline constexpr uint32_t kMemberPrototypeLength = 4;
inline constexpr uint32_t kMemberPasswordLength = 2;

// The member record as stored, all fields little-endian:
//   u8 type (9), u8 name length (<= 127), name,
//   u8 flags                      from version 30 on (kMemberHasPassword),
//   u32 greater, u32 smaller, u32 sameHash, u32 arrival, u32 depends,
//   u16 password check            when flagged,
//   u32 prototype                 kinds 0 and 1, or
//   u32 date/time, u32 size, u32 space      kind 2,
// then the member's MemberStream. Offsets below count from the byte after
// the name.
struct MemberLayout {
  bool flagsByte = true;  // version >= kFlagsByteVersion
  bool archive = true;    // kindArchive: date/time, size, space in place of the prototype
  uint32_t linksAt() const { return flagsByte ? 1 : 0; }
  uint32_t arrivalAt() const { return linksAt() + 12; }
  // Flags and links: the head every lookup reads.
  uint32_t headLength() const { return linksAt() + kMemberLinksLength; }
  uint32_t tailLength() const { return archive ? kMemberArchiveLength : kMemberPrototypeLength; }
  uint32_t fixedLength(bool password) const {
    return headLength() + (password ? kMemberPasswordLength : 0) + tailLength();
  }
};
inline constexpr uint32_t kMaxMemberHeadLength = 1 + kMemberLinksLength;
MemberLayout memberLayout(int version, int kind);

// Decoders of the parts of a member record read from the file: the head
// (headLength bytes: flags and links) and the tail (tailLength bytes:
// prototype, or date/time, size and space).
void decodeMemberHead(const MemberLayout& layout, const uint8_t* head, MemberRecord& record);
void decodeMemberTail(const MemberLayout& layout, const uint8_t* tail, MemberRecord& record);
// The whole record as written, up to its stream; `spaceAt`, when given,
// receives the offset of the space field from the record's start (archive
// layout only). The password check goes in when the flags ask for it and
// the layout has a flags byte. The name must be at most kMaxNameLength.
std::vector<uint8_t> encodeMemberRecord(const MemberLayout& layout, const MemberRecord& record,
                                        uint32_t* spaceAt = nullptr);

// A property record (type 19): prefix, u32 next, u8 value length, value.
struct PropertyRecord {
  std::string name;
  uint32_t next = 0;
  std::string value;  // at most 127 bytes
};

// One entry of a dependency list.
struct DependencyEntry {
  int type = 0;  // 4, 5, 6 or 9
  std::string name;
  uint32_t position = 0;              // kinds 1 and 2 only
  std::vector<std::string> children;  // kinds 1 and 2; written as none
};

// A dependency list (type 17, no name): u8 type, u16 count, u32 next, entries.
struct DependencyRecord {
  uint16_t count = 0;
  uint32_t next = 0;
  std::vector<DependencyEntry> entries;
};
inline constexpr uint32_t kDependsHeaderLength = 7;
inline constexpr uint8_t kNoChildren = 0xFF;  // child count -1 as written
// Dependency entry types at or above this value mark a damaged list.
inline constexpr int kFirstInvalidEntryType = 20;

// ---- Streams -------------------------------------------------------------

// MemberStream (u32 length, then that many bytes) and CxChunk framing, with
// their sizes (kStreamLengthSize, kChunkHeaderSize, kRawStreamLimit,
// kChunkSizeMaximum, kChunkSizeNormal), are laid out in compress/stream_copy.h.
// A member stream is packed in CxChunks when the library's "C" property is 1
// and the stream belongs to a member record or a system-variable property.

// ---- Properties ----------------------------------------------------------

inline constexpr char kPropRealRing[] = "RBUF";
inline constexpr char kPropPacking[] = "C";
inline constexpr char kPropFraction[] = "FR";
inline constexpr char kPropCodecR[] = "R";
inline constexpr char kPropKind[] = "L";

inline constexpr int kDefaultRealRingSize = 50;  // "RBUF" absent
inline constexpr int kMaxFractionBits = 8;

// Packing methods ("C").
inline constexpr int packRaw = 0;
inline constexpr int packCx = 1;
inline constexpr int packPkware = 2;  // refused

// The stored properties of a library as read when it is opened (each a
// property record with a one-byte value), and its version digits. The codec
// parameters are derived from them by the codec (defjam/codec_params.h).
struct LibraryProperties {
  int version = kOwnVersion;                  // the signature's two digits
  int realRingSize = kDefaultRealRingSize;    // "RBUF" (1..255)
  int codecR = 1;                             // "R" (1..3), 1 when absent
  bool hasPacking = false;                    // "C" present
  int packing = packRaw;                      // "C" value (0 or 1), 0 when absent
  bool quantize = false;                      // "FR" present
  int fractionBits = 0;                       // "FR" value (0..8)
  int kind = kindShared;                      // "L" (0..2)
};

// ---- Member names --------------------------------------------------------

inline constexpr char kSuffixEntities[] = "_DWE";
inline constexpr char kSuffixPrototype[] = "_DWG";
inline constexpr char kSuffixSysVars[] = "_SV";
inline constexpr char kSuffixHandleSeed[] = "_HSD";
// Names never shown in listings: anonymous blocks and internal records.
inline constexpr char kHiddenPrefix[] = "_QORLIB";

// A drawing's members are its stored name (the stem) with a suffix: "_DW"
// and one character for the members that make the drawing ("_DWE", "_DWG"),
// "_SV" and "_HSD" for its properties.
inline constexpr char kDrawingSuffixStart[] = "_DW";
inline constexpr size_t kDrawingSuffixLength = 4;
// The name ends in "_DW" and one character.
bool endsInDrawingSuffix(std::string_view name);
// The name without that final suffix (the name itself when it has none).
std::string drawingStemOf(std::string_view name);
// The name holds "_DW" somewhere.
bool holdsDrawingSuffix(std::string_view name);
// The text before the first "_DW" (the whole name when it holds none): the
// drawing a listing shows, and the stem of the drawing's properties.
std::string beforeDrawingSuffix(std::string_view name);
// The member or property name of the drawing `stem` with `suffix`.
std::string drawingMember(std::string_view stem, std::string_view suffix);

// ---- Operations ----------------------------------------------------------

// 16-bit hash ordering the name tree: h = 0xACAD; per byte c (sign-extended
// to 16 bits) h = rotl16(h ^ c).
uint16_t nameHash(std::string_view name);

// Table slot 0-6 of a record type; -1 for a type without a table.
int tableIndex(int type);
// The failure of a lookup by a type without a table ("/nUnrecognized type: %c").
Status unknownRecordType(int type);

// Little-endian field access on a stdio stream. The readers return false on a
// short read; the writers return false when the stream reports an error.
bool readU8(std::FILE* f, uint8_t& v);
bool readU16(std::FILE* f, uint16_t& v);
bool readU32(std::FILE* f, uint32_t& v);
bool writeU8(std::FILE* f, uint8_t v);
bool writeU16(std::FILE* f, uint16_t v);
bool writeU32(std::FILE* f, uint32_t v);
// A length-prefixed name (u8 length, bytes).
bool writeName(std::FILE* f, std::string_view name);

// Little-endian values in memory.
inline uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
