// The DWG kit's writer: builds "AC1009" (kitVersion 4) and "AC1006"
// (kitVersion 3) drawings from kitHeader, kitTableEntry and kitEntity, and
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
#include <cstdint>
#include <string>
#include <vector>

#include "dwgkit/kit.h"
#include "platform/file_ops.h"

// Creates the output file; nonzero = created. bufferSize is accepted for the
// interface's sake (the file is written in one piece at the end).
int kitCreateDwg(const std::string& path, int bufferSize);
// The same with a file already created and open for writing (empty), which
// the writer then owns; `path` is its name.
int kitCreateDwg(FileHandle file, const std::string& path);
// Chooses the output release, a kitVersion 0 ... 4; other values are written
// as 4. Releases 0 ... 2 take no entities: an entity put for them makes
// kitFinishDwg fail (kitDiag.error says why) and leave no file.
void kitSetVersion(int kitVersion);
// Takes the header variables from kitHeader.
void kitWriteHeader();
// Opens the entity section.
void kitBeginEntities();
// The entity in kitEntity, in this order.
void kitPutEntityCommon();
void kitBeginXdata();
void kitPutXdataItem();  // kitEntity.xd
void kitPutEntityBody();
void kitEndEntity();
// Starts a table of a kind (KitTableKind); entries follow in call order.
void kitBeginTable(int kind);
// Appends kitTableEntry to the table begun last.
void kitPutTableEntry(int kind);
// Appends kitTableEntry as a VX entry with its running number (0: the
// paper-space entry; n > 0: the VIEWPORT entity with id n).
void kitPutVxEntry(int number);
void kitEndTables();
// Every table of kitTables in kind order, each entry as it stands (VX
// entries numbered by their place), then kitEndTables.
void kitPutTables();
// Entities that follow belong to block table entry blockIndex.
void kitBeginBlockEntities(int blockIndex);
// Writes the file and closes it; nonzero on success.
int kitFinishDwg();

// Whether the writer skips paper-space entities and VIEWPORTs (release 10
// output has no paper space). Exposed for tests.
bool kitWriterDropsEntity(const KitEntity& entity, int kitVersion);

// The bytes of one entity in a release, as kitEndEntity appends them.
// xdata: the encoded extended data; keepStoredFlags: honour the entity's
// stored flag bits (it was read from a file of this release); chainHead: the
// stored address of the chain's head (SEQEND); blockName: the BLOCK entity's
// name when the entity does not carry one. Exposed for tests and the
// benchmark.
std::vector<uint8_t> kitEncodeEntity(const KitEntity& entity, const std::vector<uint8_t>& xdata,
                                     int kitVersion, bool keepStoredFlags, uint32_t chainHead,
                                     const std::string& blockName = std::string());
// The same bytes into `out` (its earlier contents replaced, its capacity
// kept); with `crc` false the CRC is left off (the size field still counts
// it). Returns the number of CRC bytes left off: 2 or 0.
int kitEncodeEntityTo(std::vector<uint8_t>& out, const KitEntity& entity, const std::vector<uint8_t>& xdata,
                      int kitVersion, bool keepStoredFlags, uint32_t chainHead, bool crc,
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
