// Per-release layout of DWG files "AC1002" ... "AC1009", shared by the reader
// and the writer so that both use one description of every byte: the file
// header's fixed part, where each header variable sits, the table records,
// and which entity fields a release stores.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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
// The menu file name is kept in two parts: the first 14 characters (and a
// NUL) in its variable's field, the rest (up to 44 characters and a NUL)
// here.
constexpr size_t kitOffMenuRest = 0x1FC;
constexpr size_t kitMenuFirstPart = 14;
constexpr size_t kitMenuRestSize = 45;
// Bytes a text variable holds in KitHeaderVars, its NUL included: its field's
// size, and for the menu name both parts.
size_t kitVarTextCapacity(const KitVarPlace& place);
// A table descriptor is 10 bytes: item size, count, tag (16-bit each), address.
constexpr size_t kitTableDescSize = 10;
// File offset of a table kind's descriptor in a release, or -1.
int kitTableDescOffset(int kitVersion, int kind);
// Byte length of the header (from offset 0 up to and including its CRC,
// where it has one) in a release.
size_t kitHeaderLength(int kitVersion);
// Some "AC1006" drawings count 160 header variables instead of 158: their
// header goes on with an application-id table descriptor (its table follows
// the viewport table) and WORLDVIEW, and ends 12 bytes later.
constexpr int16_t kitR10LongHeaderVars = 160;
constexpr size_t kitR10LongHeaderLength = 0x51E;
// An "AC1009" header may count 204 variables: VISRETAIN (0x6BB) is absent
// and the header's CRC follows PELEVATION, at 0x6BB.
constexpr int16_t kitR12ShortHeaderVars = 204;
constexpr size_t kitR12ShortHeaderLength = 0x6BD;
constexpr size_t kitR10AppidDescOffset = 0x512;
// Whether the header read stores a variable: its release has it and it
// lies before the header's variables end (a header of fewer variables, such
// as an "AC1003" one of 120 without DIMALTF and DIMLFAC, lacks the rest).
bool kitHeaderStores(const KitHeader& header, const KitVarPlace& place);
// Whether a release keeps a CRC after the header / after each table entry /
// after each entity.
bool kitHeaderHasCrc(int kitVersion);
bool kitEntryHasCrc(int kitVersion);
bool kitEntityHasCrc(int kitVersion);

// The 16-byte sentinels that bracket the sections of "AC1009" files
// (begin and end of: entities, each table kind, block entities, extras);
// each end sentinel is the bitwise complement of its begin sentinel.
enum KitSentinel : int {
  kitSentEntities = 0,
  kitSentTableFirst = 1,  // + table kind
  kitSentBlocks = kitSentTableFirst + kitTableKinds,
  kitSentExtras,
  kitSentinels
};
extern const uint8_t kitSentinelBegin[kitSentinels][16];
inline uint8_t kitSentinelEndByte(int s, int i) {
  return static_cast<uint8_t>(~kitSentinelBegin[s][i]);
}
// The auxiliary header that closes an "AC1009" file: its sentinels, and the
// number it gives each table kind.
extern const uint8_t kitAuxSentinelBegin[16];
extern const uint8_t kitAuxSentinelEnd[16];
extern const uint16_t kitAuxTableNumber[kitTableKinds];

// ---- table entries

// Walks the stored fields of a table entry of `kind` in a release, in file
// order, calling the visitor for each: v.u8(uint8_t&), v.i16(int16_t&),
// v.u32(uint32_t&), v.f64(double&), v.text(std::string&, width) for a fixed
// NUL-padded text field, v.pad(n) for n bytes the kit does not interpret
// (kept in KitTableEntry::raw), v.crc() for the entry's CRC word. The reader
// and the writer both use it, so the two cannot disagree on a layout.
template <class V>
void kitVisitEntry(int kitVersion, int kind, KitTableEntry& e, V& v) {
  const bool r12 = kitVersion >= 4;
  v.u8(e.flags);
  v.text(e.name, 32);
  if (r12) v.i16(e.link);
  switch (kind) {
    case kitBlockTable:
      v.u32(e.blockAddress);
      if (r12) {
        v.i16(e.blockEntity);
        v.u8(e.blockFlags2);
        v.u8(e.blockExtra);
      }
      break;
    case kitLayerTable:
      v.i16(e.color);
      v.i16(e.linetype);
      break;
    case kitStyleTable:
      v.f64(e.height);
      v.f64(e.widthFactor);
      v.f64(e.oblique);
      v.u8(e.generation);
      v.f64(e.lastHeight);
      v.text(e.fontFile, 64);
      v.text(e.bigFontFile, 64);
      break;
    case kitLinetypeTable:
      v.text(e.description, 48);
      v.u8(e.alignment);
      v.u8(e.dashCount);
      v.f64(e.patternLength);
      for (double& d : e.dashes) v.f64(d);
      break;
    case kitViewTable:
      v.f64(e.viewHeight);
      v.f64(e.viewCenter[0]);
      v.f64(e.viewCenter[1]);
      v.f64(e.viewWidth);
      for (double& d : e.viewDir) v.f64(d);
      v.i16(e.viewFlag3d);
      if (kitVersion >= 3) {
        for (double& d : e.target) v.f64(d);
        v.i16(e.viewMode);
        v.f64(e.lensLength);
        v.f64(e.frontZ);
        v.f64(e.backZ);
        v.f64(e.twist);
      }
      break;
    case kitUcsTable:
      for (double& d : e.ucsOrigin) v.f64(d);
      for (double& d : e.ucsXDir) v.f64(d);
      for (double& d : e.ucsYDir) v.f64(d);
      break;
    case kitVportTable:
      for (double& d : e.vpLowerLeft) v.f64(d);
      for (double& d : e.vpUpperRight) v.f64(d);
      for (double& d : e.target) v.f64(d);
      for (double& d : e.viewDir) v.f64(d);
      v.f64(e.twist);
      v.f64(e.vpViewSize);
      for (double& d : e.vpCenter) v.f64(d);
      v.f64(e.vpAspect);
      v.f64(e.lensLength);
      v.f64(e.frontZ);
      v.f64(e.backZ);
      v.i16(e.viewMode);
      v.i16(e.vpCircleZoom);
      v.i16(e.vpFastZoom);
      v.i16(e.vpUcsIcon);
      v.i16(e.vpSnapMode);
      v.i16(e.vpGridMode);
      v.i16(e.vpSnapStyle);
      v.i16(e.vpSnapIsoPair);
      v.f64(e.vpSnapAngle);
      for (double& d : e.vpSnapBase) v.f64(d);
      for (double& d : e.vpSnapUnit) v.f64(d);
      for (double& d : e.vpGridUnit) v.f64(d);
      break;
    case kitAppidTable:
      break;
    case kitDimstyleTable: {
      auto& d = e.dim;
      for (double* r : {&d.dimscale, &d.dimasz, &d.dimexo, &d.dimdli, &d.dimexe, &d.dimrnd,
                        &d.dimdle, &d.dimtp, &d.dimtm, &d.dimtxt, &d.dimcen, &d.dimtsz,
                        &d.dimaltf, &d.dimlfac, &d.dimtvp})
        v.f64(*r);
      for (uint8_t* b : {&d.dimtol, &d.dimlim, &d.dimtih, &d.dimtoh, &d.dimse1, &d.dimse2,
                         &d.dimtad, &d.dimzin, &d.dimalt, &d.dimaltd, &d.dimtofl, &d.dimsah,
                         &d.dimtix, &d.dimsoxd})
        v.u8(*b);
      // The arrow block names take 16, 16 and 66 bytes here (the header's
      // DIMBLK fields are 33 each); DIMUPT follows the colours.
      v.text(d.dimpost, 16);
      v.text(d.dimapost, 16);
      v.text(d.dimblk, 16);
      v.text(d.dimblk1, 16);
      v.text(d.dimblk2, 66);
      v.i16(d.dimclrd);
      v.i16(d.dimclre);
      v.i16(d.dimclrt);
      v.u8(d.dimupt);
      v.f64(d.dimtfac);
      v.f64(d.dimgap);
      break;
    }
    case kitVxTable:
      v.u32(e.vxEntity);
      v.i16(e.vxWord);
      break;
    default:
      break;
  }
  // "AC1002" and "AC1003" entries (but text styles) end with a byte of their own.
  if (kitVersion <= 1 && kind != kitStyleTable) v.pad(1);
  if (r12) v.crc();
}
// The stored byte size of an entry of `kind` in a release (its CRC included).
size_t kitEntrySize(int kitVersion, int kind);

// ---- entities

// Bits of the byte after an entity's type: which common fields follow.
constexpr uint8_t kitEfColor = 0x01;      // colour byte
constexpr uint8_t kitEfLinetype = 0x02;   // linetype index (16-bit from "AC1009", else a byte)
constexpr uint8_t kitEfElevation = 0x04;  // elevation (flat types from "AC1006": no Z, no elevation)
constexpr uint8_t kitEfThickness = 0x08;  // thickness
constexpr uint8_t kitEfHandle = 0x20;     // handle: length byte and that many bytes
constexpr uint8_t kitEfExtra = 0x40;      // extra flag byte follows the option word
constexpr uint8_t kitEfFollow = 0x80;     // INSERT: attributes follow; POLYLINE: vertices follow
// Bits of the extra flag byte.
constexpr uint8_t kitExXdata = 0x02;      // extended data: 16-bit length and the items
constexpr uint8_t kitExPaper = 0x04;      // paper space: a 16-bit word follows the handle
// Bytes before the common fields: type, flags, size (16-bit), layer (16-bit),
// option word (16-bit).
constexpr size_t kitEntityPrefix = 8;

// Whether `type` is a flat type in a release: its flag kitEfElevation means
// "no Z coordinates" and no elevation value is stored (LINE, POINT, 3DFACE
// from "AC1006").
bool kitFlatType(int kitVersion, int type);
// Bytes of a stored linetype index.
inline int kitLinetypeBytes(int kitVersion) { return kitVersion >= 4 ? 2 : 1; }
// Whether thickness is stored before elevation.
inline bool kitThicknessFirst(int kitVersion) { return kitVersion >= 4; }

// One field of an entity body: which KitEntity field, how it is stored, and
// when it is present.
enum KitField : uint8_t {
  kfPt10, kfPt11, kfPt12, kfPt13, kfPt14, kfPt15, kfPt16, kfExtrusion,
  kfR40, kfR41, kfR42, kfR43, kfR44, kfR45,
  kfA50, kfA51, kfA52, kfA53,
  kfI69, kfI70, kfI71, kfI72, kfI73, kfI74, kfI75,
  kfText1, kfText2, kfText3,
  kfBlock, kfStyle, kfDimstyle, kfShapeNumber,
  kfSeqend,
};
enum KitForm : uint8_t {
  fmXY,       // X, Y; Z is the entity's elevation
  fmXY0,      // X, Y; Z is 0
  fmXYZ,      // X, Y, Z
  fmXYFlat,   // X, Y, and Z unless kitEfElevation is set; else Z is the entity's
              // elevation (0 for the flat types, which store none)
  fmZ,        // Z alone (of a point read before)
  fmReal,     // double
  fmByte,     // unsigned byte
  fmShort,    // 16-bit signed
  fmWord,     // 16-bit unsigned (kept in a 16-bit field)
  fmLong,     // 32-bit signed
  fmText,     // 16-bit length and that many bytes
};
enum KitCond : uint8_t {
  kcAlways,  // always stored
  kcOpt,     // stored when the option word has `opt`
  kcNotOpt,  // stored unless the option word has `opt` (the bit says "left out")
};
struct KitBodyStep {
  KitField field;
  KitForm form;
  KitCond cond;
  uint16_t opt;
};
// The body layout of an entity type in a release; false for a type without
// one (its body is then kept raw only).
bool kitBodyLayout(int kitVersion, int type, std::span<const KitBodyStep>& steps);

// The KitEntity member behind a field (null when the field is of another kind).
double* kitEntityPoint(KitEntity& e, KitField f);
double* kitEntityReal(KitEntity& e, KitField f);
int16_t* kitEntityShort(KitEntity& e, KitField f);
int32_t* kitEntityLong(KitEntity& e, KitField f);
std::string* kitEntityText(KitEntity& e, KitField f);

// ---- checks

// The CRC-16 the files use, over `data`, starting from `seed`.
uint16_t kitCrc16(std::span<const uint8_t> data, uint16_t seed);
