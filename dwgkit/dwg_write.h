// The DWG kit's writer: builds "AC1009" (kitVersion 4) and "AC1006"
// (kitVersion 3) drawings from the header, table entry and entity of a KitSession, and
// drawings without entities of the releases "AC1002", "AC1003" and "AC1004"
// (kitVersion 0..2: header and tables, for prototype drawings).
//
// Writing runs: kitCreateDwg, kitSetVersion, kitWriteHeader, kitBeginEntities,
// entities (kitPutEntityCommon, [kitBeginXdata, kitPutXdataItem...],
// kitPutEntityBody, kitEndEntity), kitBeginTable / kitPutTableEntry per table
// (the first table closes the entity section), kitPutVxEntry, kitEndTables,
// kitBeginBlockEntities + entities per block, APPID table, kitFinishDwg.
//
// The whole file is assembled in memory and written by kitFinishDwg, because
// the header holds the addresses and sizes of everything that follows.
//
// Optional fields: a field is written when its value differs from the value a
// reader assumes without it, or when the stored flags of the entity or entry
// (kept by the reader, same release) say the file had it. writeEntity clears
// those flags, so entities built from item lists get the plain rule.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dwgkit/kit.h"
#include "platform/file_ops.h"

enum class KitWriteSection { none, entities, blocks, tables };

// The state of one output file being built, owned by whoever writes it and
// handed to every writing operation; kitCreateDwg starts it afresh.
struct KitWriterState {
  // The records written from (header, table entry, entity), named by
  // kitCreateDwg; refusals are noted in its diagnostics too.
  KitSession* kit = nullptr;
  FileHandle file;
  std::string path;
  int version = 4;        // output release (0 ... 4)
  int sourceVersion = -1; // release the stored flags and raw bytes come from
  bool headerTaken = false;
  KitHeader header;       // copy taken by kitWriteHeader

  KitWriteSection section = KitWriteSection::none;
  std::vector<uint8_t> entities;  // entity section bytes
  std::vector<uint8_t> blocks;    // block entity section bytes
  uint32_t chainHead = 0;         // stored address of the last POLYLINE/INSERT

  // Extended data of the entity in hand.
  std::vector<uint8_t> xdata;

  // Tables, per kind: encoded entries and their count.
  std::array<std::vector<uint8_t>, kitTableKinds> tables;
  std::array<int, kitTableKinds> counts{};
  int currentTable = -1;

  // Block table entries wait for their block's address (kitBeginBlockEntities).
  std::vector<int64_t> blockOffsets;  // per entry: offset in the block section, -1 = none
  std::vector<std::string> blockNames;  // per entry, as put
  int currentBlock = -1;

  // VIEWPORT entities by id: offset in the entity section; VX entries that
  // need the address of one.
  std::map<int, uint32_t> viewportOffsets;
  // VIEWPORT entities copied from a drawing read: file offset there -> offset
  // in the entity section here.
  std::map<uint32_t, uint32_t> copiedViewports;
  struct VxPatch {
    size_t at;        // byte offset of the address word within tables[kitVxTable]
    int number;
    uint32_t source;  // the entry's address in the drawing read (0: none)
  };
  std::vector<VxPatch> vxPatches;

  // Why the file cannot be written (an entity put for a release before
  // "AC1006"); empty while all is well.
  std::string refused;
};


// Creates the output file, written from the records of `kit` (which must
// outlive the writing); nonzero = created. bufferSize is accepted for the
// interface's sake (the file is written in one piece at the end).
int kitCreateDwg(KitWriterState& w, KitSession& kit, const std::string& path, int bufferSize);
// The same with a file already created and open for writing (empty), which
// the writer then owns; `path` is its name.
int kitCreateDwg(KitWriterState& w, KitSession& kit, FileHandle file, const std::string& path);
// Chooses the output release, a kitVersion 0 ... 4; other values are written
// as 4. Releases 0 ... 2 take no entities: an entity put for them makes
// kitFinishDwg fail (refused, and the session's diag.error, say why) and leave no file.
void kitSetVersion(KitWriterState& w, int kitVersion);
// Takes the header variables from the session's header.
void kitWriteHeader(KitWriterState& w);
// Opens the entity section.
void kitBeginEntities(KitWriterState& w);
// The session's entity, in this order.
void kitPutEntityCommon(KitWriterState& w);
void kitBeginXdata(KitWriterState& w);
void kitPutXdataItem(KitWriterState& w);  // entity.xd
void kitPutEntityBody(KitWriterState& w);
void kitEndEntity(KitWriterState& w);
// Starts a table of a kind (KitTableKind); entries follow in call order.
void kitBeginTable(KitWriterState& w, int kind);
// Appends the session's tableEntry to the table begun last.
void kitPutTableEntry(KitWriterState& w, int kind);
// Appends the session's tableEntry as a VX entry with its running number (0: the
// paper-space entry; n > 0: the VIEWPORT entity with id n).
void kitPutVxEntry(KitWriterState& w, int number);
void kitEndTables(KitWriterState& w);
// Every table of the session's tables in kind order, each entry as it stands (VX
// entries numbered by their place), then kitEndTables.
void kitPutTables(KitWriterState& w);
// Entities that follow belong to block table entry blockIndex.
void kitBeginBlockEntities(KitWriterState& w, int blockIndex);
// Writes the file and closes it; nonzero on success.
int kitFinishDwg(KitWriterState& w);

// Whether the writer skips paper-space entities and VIEWPORTs (release 10
// output has no paper space). Exposed for tests.
bool kitWriterDropsEntity(const KitEntity& entity, int kitVersion);

// The bytes of one entity in a release, as kitEndEntity appends them.
// xdata: the encoded extended data; sourceVersion: the release the entity was
// read from (its BYLAYER and BYBLOCK linetype indices are that release's; -1
// for an entity not read from a file); keepStoredFlags: honour the entity's
// stored flag bits (it was read from a file of this release); chainHead: the
// stored address of the chain's head (SEQEND); blockName: the BLOCK entity's
// name when the entity does not carry one. Exposed for tests and the
// benchmark.
std::vector<uint8_t> kitEncodeEntity(const KitEntity& entity, const std::vector<uint8_t>& xdata,
                                     int kitVersion, int sourceVersion, bool keepStoredFlags,
                                     uint32_t chainHead, const std::string& blockName = std::string());
// The same bytes into `out` (its earlier contents replaced, its capacity
// kept); with `crc` false the CRC is left off (the size field still counts
// it). Returns the number of CRC bytes left off: 2 or 0.
int kitEncodeEntityTo(std::vector<uint8_t>& out, const KitEntity& entity, const std::vector<uint8_t>& xdata,
                      int kitVersion, int sourceVersion, bool keepStoredFlags, uint32_t chainHead, bool crc,
                      const std::string& blockName = std::string());
// The bytes of one extended-data item (group code byte and value).
void kitEncodeXdataItem(const KitXdataItem& item, std::vector<uint8_t>& out);
// The bytes of one table entry of a kind in a release (CRC included where the
// release stores one, as the entry's last two bytes). keepRaw: start from
// entry.raw (same release). size: the table's stored entry size, at least the
// layout's; 0 for the layout's, or with keepRaw the entry's own when it is
// longer (bytes after the fields the layout names are kept as they are).
std::vector<uint8_t> kitEncodeTableEntry(const KitTableEntry& entry, int kind, int kitVersion,
                                         bool keepRaw, size_t size = 0);
