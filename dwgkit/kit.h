// The DWG kit: our own reader (and, in dwg_write_*, writer) of DWG drawings
// of the versions "AC1002" ... "AC1009". The reader fills, and the writer
// writes from, the records of a KitSession that the caller owns and hands to
// every operation:
//   header      the drawing's header: raw bytes, section addresses, table
//               descriptors and every header variable by name
//   tables      every table entry of the drawing, per table kind, in file
//               order
//   tableEntry  the entry just read by kitReadTableEntry (or to be written)
//   entity      the entity in hand: common part, extended data, body
//
// Conventions shared by reader and writer:
//   - kitVersion 0..4 means "AC1002", "AC1003", "AC1004", "AC1006", "AC1009".
//   - Colours in kit convention: 0 = BYLAYER, -1 = BYBLOCK, 1..255 colour.
//   - Linetype indices as stored: BYLAYER is 256 (0x7FFF from "AC1009"),
//     BYBLOCK 255 (0x7FFE from "AC1009"); see kitLinetypeByLayer().
//   - Handles: 8 bytes, most significant first, right-aligned; handleLen is
//     the number of significant (stored) bytes, 0 for no handle.
//   - Points are always 3D. Where the file stores only X and Y (2D entities),
//     the reader fills Z with the entity's elevation; the writer takes the
//     elevation from Z of point 10 (see KitEntity).
//   - Every raw byte that is not interpreted is kept (KitHeader::raw,
//     KitTableEntry::raw, KitEntity::raw), so that a drawing read and written
//     back can come out byte for byte.
//
// Reading runs: kitInit (once), kitOpenDwg, kitReadHeader (fills the header and
// the tables), kitReadTableEntry per table, then entity walks with
// kitRewindEntities / kitSeekBlock + kitNextEntity, kitReadXdataStart,
// kitNextXdataItem, kitReadEntityBody; finally kitCloseDwg.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/item.h"  // EntityType: the entity type numbers

// ---------------------------------------------------------------------------
// Versions

constexpr int kitVersionCount = 5;
// "AC1002", "AC1003", "AC1004", "AC1006", "AC1009" for kitVersion 0..4.
extern const char* const kitVersionTexts[kitVersionCount];
// kitVersion of a version text, or -1 for any other text.
int kitVersionOf(const char* text6);
// The stored linetype index meaning BYLAYER / BYBLOCK in a release.
inline int16_t kitLinetypeByLayer(int kitVersion) { return kitVersion >= 4 ? 0x7FFF : 256; }
inline int16_t kitLinetypeByBlock(int kitVersion) { return kitVersion >= 4 ? 0x7FFE : 255; }

// ---------------------------------------------------------------------------
// Tables

// Table kinds, in the order of the file (and of the loading order of the drawing tables).
enum KitTableKind : int {
  kitBlockTable = 0,
  kitLayerTable,
  kitStyleTable,
  kitLinetypeTable,
  kitViewTable,
  kitUcsTable,       // from "AC1006"
  kitVportTable,     // from "AC1006"
  kitAppidTable,     // from "AC1009"
  kitDimstyleTable,  // from "AC1009"
  kitVxTable,        // viewport entity headers, from "AC1009"
  kitTableKinds
};
// Whether a release has a table kind at all.
bool kitHasTable(int kitVersion, int kind);

// One table's descriptor in the file header.
struct KitTableDesc {
  uint16_t itemSize = 0;  // bytes per entry in the file (CRC included where stored)
  uint16_t count = 0;     // number of entries
  uint16_t tag = 0;       // the 16-bit word between count and address, as stored
  uint32_t address = 0;   // file offset of the first entry
};

// One table entry. Common fields first, then the fields of each kind (only
// those of the entry's kind are meaningful; others stay zero).
struct KitTableEntry {
  int kind = kitBlockTable;
  uint8_t flags = 0;      // group 70 as stored
  std::string name;       // group 2 (at most 31 characters)
  int16_t link = 0;       // the 16-bit word after the name (dependency / use)
  bool deleted = false;   // entry marked deleted (flags bit 0x80)
  uint32_t fileOffset = 0;       // where the entry starts in the file
  std::vector<uint8_t> raw;      // the entry's bytes as read (itemSize bytes)
  uint16_t crcStored = 0;        // CRC word at the end of the entry, if any
  bool hasCrc = false;           // the release stores a CRC per entry
  bool crcOk = true;             // stored CRC matches the computed one

  // kitBlockTable
  uint32_t blockAddress = 0;     // raw 32-bit word: offset of the block's BLOCK
                                 // entity in the block entity section (low 24
                                 // bits) and a flag byte (high 8 bits)
  int16_t blockEntity = 0;       // 16-bit word after the address
  uint8_t blockFlags2 = 0;       // the byte after that
  uint8_t blockExtra = 0;        // the last byte before the CRC
  // kitLayerTable
  int16_t color = 0;             // group 62 (negative: layer off)
  int16_t linetype = 0;          // group 6, linetype table index
  // kitStyleTable
  double height = 0;             // 40 fixed height
  double widthFactor = 0;        // 41
  double oblique = 0;            // 50 oblique angle
  uint8_t generation = 0;        // 71 generation flags
  double lastHeight = 0;         // 42
  std::string fontFile;          // 3
  std::string bigFontFile;       // 4
  // kitLinetypeTable
  std::string description;       // 3
  uint8_t alignment = 0;         // 72
  uint8_t dashCount = 0;         // 73
  double patternLength = 0;      // 40
  std::array<double, 12> dashes{};  // 49 each
  // kitViewTable (also the shared view fields of kitVportTable)
  double viewHeight = 0;         // VIEW 40
  double viewCenter[2] = {0, 0}; // VIEW 10
  double viewWidth = 0;          // VIEW 41
  double viewDir[3] = {0, 0, 0}; // VIEW 11 / VPORT 16
  int16_t viewFlag3d = 0;        // stored word after the direction ("AC1004"+)
  double target[3] = {0, 0, 0};  // VIEW 12 / VPORT 17
  int16_t viewMode = 0;          // VIEW 71 / VPORT 71
  double lensLength = 0;         // 42
  double frontZ = 0;             // 43
  double backZ = 0;              // 44
  double twist = 0;              // VIEW 50 / VPORT 51
  // kitUcsTable
  double ucsOrigin[3] = {0, 0, 0};  // 10
  double ucsXDir[3] = {0, 0, 0};    // 11
  double ucsYDir[3] = {0, 0, 0};    // 12
  // kitVportTable
  double vpLowerLeft[2] = {0, 0};   // 10
  double vpUpperRight[2] = {0, 0};  // 11
  double vpCenter[2] = {0, 0};      // 12 (view centre)
  double vpViewSize = 0;            // 40 (view height)
  double vpAspect = 0;              // 41
  int16_t vpCircleZoom = 0;         // 72
  int16_t vpFastZoom = 0;           // 73
  int16_t vpUcsIcon = 0;            // 74
  int16_t vpSnapMode = 0;           // 75
  int16_t vpGridMode = 0;           // 76
  int16_t vpSnapStyle = 0;          // 77
  int16_t vpSnapIsoPair = 0;        // 78
  double vpSnapAngle = 0;           // 50
  double vpSnapBase[2] = {0, 0};    // 13
  double vpSnapUnit[2] = {0, 0};    // 14
  double vpGridUnit[2] = {0, 0};    // 15
  // kitDimstyleTable: the dimension variables, see KitDimVars below
  // (kept in dim).
  // kitVxTable
  uint32_t vxEntity = 0;            // file address of the VIEWPORT entity (0xFFFFFFFF: none)
  int16_t vxWord = 0;               // the 16-bit word after the address
  bool vxOn = false;                // flags bit 0x01: viewport on

  // Dimension-style values (kitDimstyleTable).
  struct Dim {
    double dimscale = 0, dimasz = 0, dimexo = 0, dimdli = 0, dimexe = 0, dimrnd = 0, dimdle = 0,
           dimtp = 0, dimtm = 0, dimtxt = 0, dimcen = 0, dimtsz = 0, dimaltf = 0, dimlfac = 0,
           dimtvp = 0, dimtfac = 0, dimgap = 0;
    uint8_t dimtol = 0, dimlim = 0, dimtih = 0, dimtoh = 0, dimse1 = 0, dimse2 = 0, dimtad = 0,
            dimzin = 0, dimalt = 0, dimaltd = 0, dimtofl = 0, dimsah = 0, dimtix = 0,
            dimsoxd = 0, dimupt = 0;
    std::string dimpost, dimapost, dimblk, dimblk1, dimblk2;
    int16_t dimclrd = 0, dimclre = 0, dimclrt = 0;
  } dim;
};

// All table entries of the drawing in hand, per kind, in file order.
struct KitTables {
  std::array<std::vector<KitTableEntry>, kitTableKinds> entries;
  std::vector<KitTableEntry>& operator[](int kind) { return entries[kind]; }
  const std::vector<KitTableEntry>& operator[](int kind) const { return entries[kind]; }
  void clear() {
    for (auto& e : entries) e.clear();
  }
};

// ---------------------------------------------------------------------------
// Header

// The header variables as plain values (a standard-layout record, so that the
// layout tables of dwg_layout.h can name each variable's place by offset).
// Field names are the system variables' names in lower case; variables the
// system table does not list but the file carries are kept too. Indices are
// table indices as stored; dates are two 32-bit words as stored (days and the
// day's fraction; see dwg_layout.h for the unit).
struct KitHeaderVars {
  double insbase[3];
  int16_t plinegen_;  // kept as stored; PLINEGEN has no system-table place
  double extmin[3];
  double extmax[3];
  double limmin[2];
  double limmax[2];
  double viewctr[3];
  double viewsize;
  int16_t snapmode;
  double snapunit[2];
  double snapbase[2];
  double snapang;
  int16_t snapstyl;
  int16_t snapisopair;
  int16_t gridmode;
  double gridunit[2];
  int16_t orthomode;
  int16_t regenmode;
  int16_t fillmode;
  int16_t qtextmode;
  int16_t dragmode;
  double ltscale;
  double textsize;
  double tracewid;
  int16_t clayer;      // layer index
  int16_t psltscale_;  // kept as stored; no system-table place
  int16_t treedepth;
  double aspect;       // grid/snap aspect (not a system-table variable)
  int16_t lunits;
  int16_t luprec;
  int16_t axismode;
  double axisunit[2];
  double sketchinc;
  double filletrad;
  int16_t aunits;
  int16_t auprec;
  int16_t textstyle;  // style index
  int16_t osmode;
  int16_t attmode;
  char menuname[64];  // NUL-terminated
  double dimscale, dimasz, dimexo, dimdli, dimexe, dimtp, dimtm, dimtxt, dimcen, dimtsz;
  uint8_t dimtol, dimlim, dimtih, dimtoh, dimse1, dimse2, dimtad;
  int16_t limcheck;
  double elevation;
  double thickness;
  double viewdir[3];
  int16_t blipmode;
  uint8_t dimzin;
  double dimrnd;
  double dimdle;
  char dimblk[34];
  int16_t zoompercent;  // circle zoom percent (not a system-table variable)
  int16_t coords;
  int16_t cecolor;  // as stored: 256 BYLAYER, 0 BYBLOCK, else the colour
  int16_t celtype;  // linetype index as stored (BYLAYER/BYBLOCK values above)
  int32_t tdcreate[2];
  int32_t tdupdate[2];
  int32_t tdindwg[2];
  int32_t tdusrtimer[2];
  int16_t usrtimer;
  int16_t fastzoom;  // not a system-table variable
  int16_t skpoly;
  double angbase;
  int16_t angdir;
  int16_t pdmode;
  double pdsize;
  double plinewid;
  int16_t useri1, useri2, useri3, useri4, useri5;
  double userr1, userr2, userr3, userr4, userr5;
  uint8_t dimalt, dimaltd, dimaso, dimsho;
  char dimpost[17];
  char dimapost[17];
  double dimaltf;
  double dimlfac;
  int16_t splinesegs;
  int16_t splframe;
  int16_t attreq;
  int16_t attdia;
  double chamfera;
  double chamferb;
  int16_t mirrtext;
  int16_t dwgcodepage;  // not a system-table variable
  double ucsorg[3];
  double ucsxdir[3];
  double ucsydir[3];
  double target[3];
  double lenslength;
  double viewtwist;
  double frontz;
  double backz;
  int16_t viewmode_;  // kept as stored; no system-table place
  uint8_t dimtofl;
  char dimblk1[34];
  char dimblk2[34];
  uint8_t dimsah, dimtix, dimsoxd;
  double dimtvp;
  int16_t handles;
  uint8_t handseed[8];  // most significant byte first
  int16_t surfu, surfv, surftype, surftab1, surftab2;
  int16_t flatland;  // not a system-table variable
  int16_t splinetype;
  int16_t ucsicon;
  int16_t ucsname;  // UCS index
  int16_t worldview;
  int16_t cvport;
  int16_t dimstyle;  // dimension-style index
  int16_t dimclrd, dimclre, dimclrt;
  int16_t shadedge, shadedif;
  int16_t unitmode;
  double dimtfac;
  double pucsorg[3];
  double pucsxdir[3];
  double pucsydir[3];
  int16_t pucsname;  // UCS index
  int16_t tilemode;
  int16_t plimcheck;
  double pextmin[3];
  double pextmax[3];
  double plimmin[2];
  double plimmax[2];
  double pinsbase[3];
  int16_t maxactvp;
  double dimgap;
  double pelevation;
  int16_t visretain;
};

struct KitHeader {
  int kitVersion = -1;         // 0..4; -1 before a header was read
  std::string versionText;     // "AC1009", ...
  std::vector<uint8_t> raw;    // the header bytes as read (up to the first section)

  // Fixed part of the file header.
  uint8_t zeroOneOrThree = 0;      // byte 0x0C
  int16_t numEntitySections = 0;   // 0x0D
  int16_t numSections = 0;         // 0x0F
  int16_t numHeaderVars = 0;       // 0x11
  uint8_t dwgVersion = 0;          // 0x13
  uint32_t entitiesStart = 0;      // entity section [start, end)
  uint32_t entitiesEnd = 0;
  uint32_t blocksStart = 0;        // block entity section
  uint32_t blocksSizeRaw = 0;      // size (low 24 bits) and flag byte (high 8)
  uint32_t extrasStart = 0;        // "extra" entity section
  uint32_t extrasSizeRaw = 0;      // size (low 24 bits) and flag byte (high 8)
  uint32_t blocksSize() const { return blocksSizeRaw & 0xFFFFFF; }
  uint32_t extrasSize() const { return extrasSizeRaw & 0xFFFFFF; }

  std::array<KitTableDesc, kitTableKinds> tables{};  // kinds absent in a release stay zero
  // Bytes a table's region holds beyond its counted entries (room for
  // entries; in "AC1009" they follow the table's end sentinel), up to the
  // next table or the block entity section.
  std::array<std::vector<uint8_t>, kitTableKinds> tableSlack;
  // Everything after the last section ("AC1009": the extra section's end
  // sentinel and the closing auxiliary header).
  std::vector<uint8_t> trailer;

  KitHeaderVars vars{};
  // Where the header variables end in the file (before the header's CRC):
  // a header counting fewer variables than its release's usual count stops
  // early, and the variables after this point are not stored (see
  // kitHeaderStores in dwg_layout.h).
  size_t varsEnd = 0;

  // Header CRC ("AC1004" and later keep one after the variables).
  bool hasCrc = false;
  uint16_t crcStored = 0;
  bool crcOk = true;
};

// ---------------------------------------------------------------------------
// Entities

// One extended-data item. group is the DXF group code (1000 ... 1071).
struct KitXdataItem {
  int16_t group = 0;
  std::string text;            // 1000
  int16_t index = 0;           // 1001 application index, 1003 layer index
  uint8_t brace = 0;           // 1002: 0 "{", 1 "}"
  std::vector<uint8_t> chunk;  // 1004 (at most 255 bytes)
  uint8_t handle[8] = {0};     // 1005, as KitEntity::handle
  int handleLen = 0;
  double point[3] = {0, 0, 0}; // 1010 ... 1013
  double real = 0;             // 1040 ... 1042
  int16_t i16 = 0;             // 1070
  int32_t i32 = 0;             // 1071
};

struct KitEntity {
  // ---- common part (valid after kitNextEntity)
  int type = 0;              // EntityType (stored type byte without 0x80)
  bool deleted = false;      // stored type byte had 0x80 set
  uint8_t flags = 0;         // the byte after the type: which common fields follow
  uint8_t extraFlags = 0;    // the extra flag byte, when flags says it follows
  uint16_t opts = 0;         // 16-bit option word: which body fields follow
  uint16_t size = 0;         // stored entity length in bytes
  uint32_t fileOffset = 0;   // where the entity starts in the file
  int16_t layer = 0;         // layer index
  int16_t color = 0;         // kit convention: 0 BYLAYER, -1 BYBLOCK, 1..255
  int16_t linetype = 0;      // linetype index as stored (BYLAYER when absent)
  double elevation = 0;
  bool hasElevation = false;
  double thickness = 0;
  bool hasThickness = false;
  uint8_t handle[8] = {0};
  int handleLen = 0;
  bool paperSpace = false;
  uint16_t viewportWord = 0; // stored word after the handle, when present
  bool hasViewportWord = false;
  double extrusion[3] = {0, 0, 1};
  bool hasExtrusion = false; // the file carried an extrusion direction
  bool hasXdata = false;
  uint16_t xdataSize = 0;    // stored byte length of the extended data

  // ---- the one extended-data item in hand (kitNextXdataItem)
  KitXdataItem xd;
  // Every extended-data item of the entity, in file order.
  std::vector<KitXdataItem> xdata;
  std::vector<uint8_t> xdataRaw;  // the extended data bytes as stored

  // ---- type-specific part (valid after kitReadEntityBody), named by the DXF
  // group each field feeds. Points are 3D (see the header comment).
  //   LINE, 3DLINE     pt10 start, pt11 end
  //   POINT            pt10, a50 X-axis angle
  //   CIRCLE           pt10 centre, r40 radius
  //   ARC              pt10 centre, r40 radius, a50 start, a51 end angle
  //   SHAPE            pt10, r40 size, shapeNumber, a50 rotation, r41 width,
  //                    a51 oblique, style (style index, the "load number")
  //   TEXT             pt10, r40 height, text1, a50 rotation, r41 width,
  //                    a51 oblique, style, i71 generation, i72 horizontal,
  //                    i73 vertical justification, pt11 alignment point
  //   ATTDEF           as TEXT with text1 default, text3 prompt, text2 tag,
  //                    i70 flags, i74 vertical justification
  //   ATTRIB           as TEXT with text1 value, text2 tag, i70 flags,
  //                    i73 field length, i74 vertical justification
  //   TRACE, SOLID     pt10, pt11, pt12, pt13
  //   3DFACE           pt10, pt11, pt12, pt13, i70 invisible edges
  //   BLOCK            pt10 base, text1 xref path, text3 block name;
  //                    i70 block flags (from the block table, by the walk)
  //   INSERT           block (block index), pt10, r41/r42/r43 scales, a50,
  //                    i70 columns, i71 rows, r44/r45 spacing, i66 attributes
  //                    follow
  //   POLYLINE         i66 1, pt10 (0, 0, elevation), i70 flags, r40/r41
  //                    default widths, i71..i74 counts/densities, i75 type
  //   VERTEX           pt10, r40/r41 widths (hasStartWidth/hasEndWidth), r42
  //                    bulge, i70 flags, a50 tangent, i71..i74 face indices
  //   DIMENSION        block, pt10, pt11 text middle, pt12 clone insertion
  //                    (hasClone), i70 type, text1, pt13..pt16, r40 leader,
  //                    a50 angle, a51 horizontal direction, a52 oblique,
  //                    a53 text rotation, dimstyle (dimension-style index)
  //   VIEWPORT         pt10 centre, r40 width, r41 height, i69 id, i68 status
  //   SEQEND           seqendAddress (stored address of the chain's head)
  double pt10[3] = {0, 0, 0}, pt11[3] = {0, 0, 0}, pt12[3] = {0, 0, 0}, pt13[3] = {0, 0, 0};
  double pt14[3] = {0, 0, 0}, pt15[3] = {0, 0, 0}, pt16[3] = {0, 0, 0};
  double r40 = 0, r41 = 0, r42 = 0, r43 = 0, r44 = 0, r45 = 0;
  double a50 = 0, a51 = 0, a52 = 0, a53 = 0;
  int16_t i66 = 0, i68 = 0, i69 = 0;
  int16_t i70 = 0, i71 = 0, i72 = 0, i73 = 0, i74 = 0, i75 = 0;
  std::string text1, text2, text3;
  int16_t block = -1;        // block index (INSERT, DIMENSION)
  int16_t style = 0;         // text style index (TEXT, ATTDEF, ATTRIB, SHAPE)
  int16_t dimstyle = -1;     // dimension-style index (DIMENSION, "AC1009")
  int16_t shapeNumber = 0;   // SHAPE
  bool hasStartWidth = false, hasEndWidth = false;  // VERTEX
  bool hasClone = false;     // DIMENSION pt12 stored
  int32_t seqendAddress = 0; // SEQEND

  // ---- checks and raw bytes
  std::vector<uint8_t> raw;  // the whole entity record as stored (size bytes)
  // Stored body bytes after the fields the body layout names (counted in
  // diag.bodyLeftovers); written back after the body when the entity
  // goes to a file of its own release. kitEncodeEntity leaves them out, so
  // comparing its bytes with raw tells that the fields do not hold them.
  std::vector<uint8_t> bodyRest;
  bool hasCrc = false;       // the release stores a CRC per entity
  uint16_t crcStored = 0;
  bool crcOk = true;
};

// What went wrong in the last failing kit call, and the CRC mismatches seen
// since kitOpenDwg (a mismatch does not stop the read; it is counted and the
// record's crcOk is cleared).
// A JUMP record passed by the walk (JUMP records are followed, not delivered).
struct KitJump {
  uint32_t fileOffset = 0;  // where the record starts
  uint16_t size = 0;        // stored record length
  uint32_t target = 0;      // raw target word: flag byte (high 8 bits) and address
  bool hasCrc = false;
  uint16_t crcStored = 0;
  bool crcOk = true;
};

struct KitDiagnostics {
  std::string error;      // empty when nothing failed
  int crcErrors = 0;
  int bodyLeftovers = 0;  // entity bodies with stored bytes the layout did not account for
  std::vector<KitJump> jumps;  // JUMP records passed since the walk was last restarted
};

// ---------------------------------------------------------------------------
// The session

enum KitSection : int { kitSecEntities = 0, kitSecBlocks, kitSecExtras };

// Where the reader stands in the drawing in hand (the reader's own: callers
// leave it alone).
struct KitReadState {
  std::vector<uint8_t> file;  // the whole drawing
  bool open = false;
  bool headerRead = false;
  int version = -1;

  // Table cursors of kitReadTableEntry.
  size_t tableCursor[kitTableKinds] = {};

  // The entity walk.
  int section = kitSecEntities;
  size_t pos = 0;             // file offset of the next record
  size_t steps = 0;           // records passed in this walk (bounds jump loops)
  bool inBlock = false;       // walking one block definition
  int blockIndex = -1;
  size_t blockStart = 0;      // file offset of that block's BLOCK entity
  bool blockEnded = false;    // its ENDBLK was delivered
  bool walkEnded = false;

  // The entity in hand.
  bool haveEntity = false;
  size_t entityStart = 0;
  size_t entityEnd = 0;       // end of the fields (before the CRC, where stored)
  size_t bodyPos = 0;
  size_t xdataNext = 0;       // index of the next item for kitNextXdataItem
};

// One drawing in hand: the records the reader fills and the writer writes
// from, the diagnostics, and the reader's position. Owned by whoever reads
// (or builds) a drawing and handed to every kit operation.
struct KitSession {
  KitHeader header;          // the drawing's header
  KitTables tables;          // every table entry, per kind, in file order
  KitTableEntry tableEntry;  // the entry just read by kitReadTableEntry (or to be written)
  KitEntity entity;          // the entity in hand
  KitDiagnostics diag;
  KitReadState read;
};

// ---------------------------------------------------------------------------
// Reading operations. Results: nonzero = success / an item was read.

// Once per run, before the first open.
void kitInit(KitSession& kit);
// Opens a drawing (an internal, DOS-style path; see platform/dos_path.h).
int kitOpenDwg(KitSession& kit, const std::string& path);
// Opens a drawing held in memory (the kit keeps its own copy).
int kitOpenDwgMemory(KitSession& kit, std::vector<uint8_t> bytes);
// Reads the file header, the header variables and all tables into the
// session's header and tables. 0 for a file that is not a DWG of the five versions or whose
// header or section layout is damaged.
int kitReadHeader(KitSession& kit);
// The first (first != 0) or next entry of a table kind, in file order, into
// the session's tableEntry. 0 when there is none (or the release lacks the table).
int kitReadTableEntry(KitSession& kit, int kind, int first);
// Positions the walk at the BLOCK entity of block table entry `blockIndex`;
// the walk then ends after that block's ENDBLK. 0 for a bad index or address.
int kitSeekBlock(KitSession& kit, int blockIndex);
// Ends a block walk; the next kitRewindEntities walks the entity section.
void kitEndBlock(KitSession& kit);
// Restarts the walk at the first entity of the entity section (unless a block
// walk is under way, which restarts at its BLOCK entity).
int kitRewindEntities(KitSession& kit);
// Reads the next entity's common part into the entity: 1 while one was read,
// 0 at the end of the walk or on a damaged entity (diag.error says which).
// JUMP entities are followed, not delivered.
int kitNextEntity(KitSession& kit);
// Starts the entity's extended data: nonzero when it has any.
int kitReadXdataStart(KitSession& kit);
// The next extended-data item into entity.xd: nonzero while one was read.
int kitNextXdataItem(KitSession& kit);
// Reads the type-specific part into the entity; the walk is then past the
// entity. 0 when the body is damaged.
int kitReadEntityBody(KitSession& kit);
// Closes the drawing and frees what the kit holds for it.
void kitCloseDwg(KitSession& kit);
