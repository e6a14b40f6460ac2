// Layout of a high-ratio library file. The file holds a present-format
// library (library/lib_format.h) whose member streams are stored unpacked
// (every Cx chunk stored as its own bytes), packed solid with LZMA2 in
// segments: each addition run appends one segment, which carries the bytes
// it appended to that library and the few bytes it changed in place (table
// heads, tree links). Reading rebuilds the library from the segments in order
// and hands it to the present reader. The space fields of the member records
// keep the unpacked space as written; for listings a reader replaces each by
// the member's share of its segment, space × packed length / body length
// (rounded up), computed from the index.
//
// File (integers little-endian):
//   signature   34 bytes  "QOR40Qorlib(K)'94V.Zoxel00000,000" and 0x1A. The
//                         major digit '4' makes readers of version 3 refuse
//                         the file ("Cannot read version "QOR40" library file.").
//   segment 1 .. n        each the segment's body as raw LZMA2 (no container:
//                         lc 3, lp 0, pb 0, preset 9 extreme), packed with a
//                         preset dictionary of the library's last
//                         P = min(kept length, 4 MiB) bytes before the body
//                         (none for the first segment) and a dictionary of
//                         P + body length bytes, at least 4 KiB and at most
//                         4 MiB (highratio/xz_codec.h)
//   index                 the index body packed: as raw LZMA2 (the
//                         segments' settings, no preset dictionary) after a
//                         "QHRL" trailer, as one .xz stream (CRC-64 check)
//                         after a "QHRI" one (written before index format 5)
//   trailer     28 bytes  "QHRL" (or "QHRI"), u64 index offset, u32 index packed length,
//                         u32 index body length, u32 CRC-32 of the index's
//                         packed bytes, u32 CRC-32 of the trailer's first 24
//                         bytes
//
// Index body:
//   u32 index format (1), u32 segment count, u32 library length after the
//   last segment, u32 CRC-32 of that whole library, then per segment:
//     u64 offset of its .xz stream, u32 packed length, u32 CRC-32 of the
//     packed bytes,
//     u32 kept length (the library is cut to it before the body is appended),
//     u32 body length, u32 CRC-32 of the bytes the segment's stream unpacks
//     to,
//     (index format 4) u32 run count, per run: u32 offset in the library,
//       u32 length (ascending, inside the body): the runs of the body the
//       segment's stream holds, the contents of the member streams the body
//       holds (each after its u32 length); u32 frame length, that many bytes:
//       every other byte of the body in order (records, stream lengths,
//       properties, dependency lists); u8 form (0: the stream holds the runs
//       one after another, 1: their field-stream form, below), u32 length of
//       what the stream holds (for form 0 the runs' total length). The CRC-32
//       above is that of the runs one after another. Before format 4 the
//       stream holds the whole body and there are no runs.
//     u32 patch count, per patch: u32 offset, u16 length, that many bytes
//       (written over the library after the body is appended),
//     u32 member count, per member: u8 length, that many bytes (the names of
//       the member records the body holds, as shown: "PLAN.DWG"),
//   then (index formats 2 and 4) u32 check count, per check: u32 offset of a member
//     record in the library after the last segment, u32 CRC-32 of the
//     contents of its stream (the chunk bytes without their heads): for a
//     file, and for a drawing stored without encoding, its original bytes.
//     Every member record on the arrival chain whose stream holds stored
//     bytes has one. Index formats 1 (no checks) and 2 (no runs) are read as
//     well.
//
// Index body of format 5, the one written (v: a LEB128 varint, seven bits a
// byte, low first; z: a v of a zigzag-coded signed value, 0, -1, 1, -2 ... as
// 0, 1, 2, 3 ...; highratio/hr_varint.h):
//   u32 index format (5), v segment count, v library length after the last
//   segment, u32 CRC-32 of that whole library, then per segment:
//     v packed length, u32 CRC-32 of the packed bytes (the segment's file
//       offset is not stored: the first begins after the signature, each
//       next one where the one before ends),
//     z the library's length after the segment before (0 for the first)
//       minus the kept length, v body length, u32 CRC-32 of the bytes the
//       stream unpacks to,
//     u8 frame coding: 0 the stream holds the whole body (no runs, no frame);
//       1 plain: v run count, per run z offset minus the end of the run
//         before (the body's start for the first), v length; v frame
//         length, that many bytes;
//       2 columns: v length, that many bytes of frame columns (below); the
//         runs follow from them,
//       (codings 1 and 2) u8 form as in format 4, and for form 1 v the
//         length of what the stream holds,
//     v patch count, per patch: z offset minus the end of the patch before
//       (0 for the first), v length, that many bytes,
//   then v check count, per check u32 CRC-32: one per group of member
//   records. The groups are found in the library after the last segment:
//   the member records on the arrival chain that have a space field, in
//   record order, taken together while they show under one name ("PLAN_DWE"
//   and "PLAN_DWG" as "PLAN.DWG") and lie in one segment's body; a record
//   that is no file of its own stands alone. A group's CRC-32 runs over the
//   contents of its records' streams one after another: the chunk bytes
//   without their heads when every chunk is stored (for a file, and for a
//   drawing stored without encoding, its original bytes), else the stream's
//   bytes as they are. Member names are not stored: a reader takes them
//   from the records as each segment rebuilds the library.
//
// Frame columns (highratio/hr_frame_columns.*): the body's records read one
// after another from the frame (member records, dependency lists and
// property records; a body with any other record, or whose columns do not
// give back exactly its frame and runs, is kept plain), each field put in
// its column. u8 layout (1: member records have a flags byte, 2: they carry
// date/time, size and space, 4: dependency entries carry a position and a
// child count), v length of each of the 19 columns, then the columns one
// after another:
//    0 (a body that begins the file) the signature and table heads: u8 1,
//      the signature's two version digits, v offset of each table head (the
//      rest as every library has it: lib_format.h), or u8 0 and the 69
//      bytes as they are
//    1 u8 type of each record
//    2 per member record: u8 bytes dropped from the end of the name before
//      (which is "" for the first), the bytes added, u8 0 (a name holding
//      a 0 byte leaves the frame plain)
//    3 flags (u8; a flagged password check follows as v)
//    4-6 greater, smaller and same-hash links, each v: 0 as the tree the
//      body's own member records make when inserted in order by name hash
//      (lib_format.h: nameHash; a name met again takes the place and the
//      links of the record before; after 64 x record count + 2^20 steps down
//      the tree in all, no more records go in), 1 none, even 2k: the member record k'
//      later in the body (k' = z-decoded k), odd 2k+1: the offset k'
//      bytes from the record's own
//    7 arrival link: z minus the member record before in the body (0 for
//      the first)
//    8 dependency list link: v 0 none, 1 the dependency list last read,
//      else 2 + z minus the record's own offset
//    9 date/time: z minus the member record's before (0 for the first)
//   10 size: v 0 as the member record's before, else size + 1 (without
//      date and space: the prototype field as v)
//   11 space: v 0 as the member record's before, 1 the drawing's extent
//      (from the record, or from the dependency list just before it, to the
//      end of the stream of the last member record that follows at once
//      under the same stem, "PLAN_DWE" then "PLAN_DWG"), else 2 + z minus
//      the stream length
//   12 stream length of each member record (v); the stream's bytes, when
//      there are any, are a run
//   13 per dependency list: v entry count, z next link minus the dependency
//      list read before (0 for the first)
//   14 u8 type of each entry
//   15 u8 name length and name of each entry
//   16 position of each entry: z minus the entry's before in its list (0 for
//      the first); the child count is always none (0xFF)
//   17 per property record: u8 name length, name, z next link minus the
//      property record read before (0 for the first), u8 value length,
//      value; a system-variable property ("_SV") without a value is followed
//      by its stream: v length here, its bytes in column 18
//   18 the system-variable streams' bytes
// Every column must be used up exactly, and the frame and runs must make up
// the body.
//
// Field-stream form of a segment's runs (highratio/hr_field_streams.*): the
// defjam records of each drawing member ("_DWE") of an archive-kind library
// whose stream contents are one of the runs, read by the decoder's own
// record readers (defjam/record_walk.h) with each byte sent to the stream of
// its field (entity types, group codes, shorts, longs, real codes and
// payloads, point headers, packed coordinates, text lengths and bytes, ...;
// reals and packed coordinates of points one stream per coordinate, texts
// and shorts one per few group codes, group codes and point headers one per
// class of entity (lines and faces, polyline parts, texts and inserts,
// others), real payloads one per width, those of more than one byte most
// significant byte first); and (form format 2) the prototype drawings
// ("_DWG" members, each a DWG file) taken apart into the prototype streams
// below. Joining runs the same readers, taking each byte from its field's
// stream. A member whose records do not read, or whose split does not join
// back to the same bytes, stays in the rest; a segment whose form does not
// join back to its runs is stored as form 0.
//   u8 form format (2; 1 is read as well),
//   u8 library version, u8 real ring size, u8 "R", u8 "C" present, u8 "C",
//     u8 "FR" present, u8 "FR", u8 kind (the codec properties the records
//     are read with),
//   u32 member count n, then each field of the n members (in stream order)
//     before the next field:
//       n x u8 kind (0: drawing records, 1: a prototype drawing),
//       n x u32 gap: the rest's bytes between the stream contents of the
//         member before (or the runs' start) and the member's,
//       n x u32 contents length (record bytes, a prototype's file bytes),
//       n x u32 contents length minus chunk length (mod 2^32; the chunk
//         length, every chunk stored and each but the last this long, is
//         at most 65535; 0: a raw stream),
//       per drawing-records member: u16 record count, per record u8 DJ type
//         (9 block, 4 linetype, 5 layer, 6 style) in stored order (the
//         drawing's own record first),
//       per prototype member: u16 header length,
//   (form format 1 instead: u32 member count, per member in stream order:
//     u32 offset of its stream contents in the runs, u32 length of its
//     record bytes, u16 chunk length, u16 record count and the DJ types;
//     all of them drawing records)
//   u32 rest length, u16 count of streams that are not empty, per stream
//     (ascending) u16 stream number ((field kind x 4 + width class) x 4 +
//     sub-stream; the width class, 0 but for real payloads, is 1 for 2 bytes,
//     2 for 3 or 4, 3 for 8), u32 length,
//   (form format 2, when a member is a prototype) 13 x u32: the lengths of
//     the prototype streams,
//   the rest: the runs without the members' stream contents, then each
//     stream's bytes in that order, then (form format 2) the prototype
//     streams in order.
// The whole form must be used exactly; the joined runs are checked against
// their length and CRC-32.
//
// Prototype streams (highratio/hr_proto_streams.*), for the prototypes in
// member order. A prototype of release v (its first six bytes, "AC1002" to
// "AC1009"; s = 16 sentinel bytes from "AC1009", else 0) is its header (the
// first "header length" bytes), the regions the header describes (the
// entity section [entities start, entities end) and each table's entries,
// item size x count at its descriptor's address; a region that is empty,
// reaches past the file or into the header or a region before it in file
// order is not one), and every other byte; it is taken apart when its
// header length (entities start - s) is at least 0x2C and at most its
// length and 65535, and joins back alone. Before it is stored the header
// is coded: each u32 below becomes its value minus the value derived from
// the fields before it (mod 2^32), in this order:
//   entities start (0x14): header length + s; entities end (0x18): entities
//   start; then, with p = entities end + s, for each table kind of the
//   release in kind order p grows by s and, where the kind's descriptor lies
//   inside the header, its address (descriptor + 6) is derived as p and p
//   becomes address + item size x count + s; blocks start (0x1C): p + s;
//   blocks size (0x20): 0x40000000; extras start (0x24): blocks start +
//   blocks size - 0x40000000 + 2s; extras size (0x28): 0x80000000; where
//   the header reaches 0x33F, the update date's days and milliseconds
//   (0x327, 0x32B): those of creation (0x31F, 0x323) plus those of the time
//   in the drawing (0x32F, 0x333), the user timer's (0x337, 0x33B): those of
//   the time in the drawing; from "AC1009" the header's CRC-16 (its last two bytes) is
//   XORed with the CRC-16 of the bytes before it (the files' CRC:
//   polynomial 0xA001 reflected, seed 0xC0C1, dwgkit/dwg_layout.h).
//   stream 0: the coded headers by field: the header is cut at the field
//     starts listed in hr_proto_streams.cpp (one header variable, or the
//     bytes between two, per field; every release keeps a variable at the
//     same offset); for each field, its bytes in every header that reaches
//     it, in prototype order. The fields go by their width (to the next
//     field start; the last one counts as the widest), then by offset, the
//     three date fields last. A whole 8-byte date field (0x31F, 0x327,
//     0x32F) is stored in 9 bytes: its days and its milliseconds
//     divided by ten (u32 each, most significant byte first) and the
//     remainder (u8).
//   streams 1-10: each table kind's entries, in prototype order, from
//     "AC1009" each entry's last two bytes (its CRC) XORed with the CRC-16
//     of the bytes before it in the entry.
//   stream 11: the entity sections.
//   stream 12: every other byte in file order, from "AC1009" XORed with the
//     bytes the drawing's writer puts there (zero elsewhere), derived from
//     the header and written in this order, a later one over an earlier,
//     none outside the file: the begin sentinel in the 16 bytes before and
//     the end sentinel (its complement) at the end of the entity section,
//     each table with a descriptor (address + item size x count), the block
//     entities (blocks start + blocks size - 0x40000000) and the extras
//     (extras start, both ends; dwgkit/dwg_layout.cpp lists the sentinels),
//     then at extras start + 16 the auxiliary header: its begin sentinel,
//     u16 16, u16 138, u32 entities start, entities end, blocks start,
//     extras start, u16 HANDLES (0x4EC) and HANDSEED's 8 bytes (0x4EE; zero
//     in a header shorter than 0x4F6), u16 10, per table kind u16 table
//     number (1, 2, 3, 5, ..., 11), item size, count (u16 each) and u32
//     address from its descriptor (zero without one), u32 its own offset,
//     u16 CRC-16 of its bytes after the begin sentinel, its end sentinel.
//
// Rebuilding segment k: cut the library to its kept length, append the body,
// apply its patches. Every length and offset is checked against the data it
// describes; every checksum is checked before a byte is used.
//
// Since the records and every frame byte are in the index, the members'
// records are all there without unpacking a segment: extracting a few
// members unpacks only the segments that hold their contents, and the
// earlier segments with contents in the last 4 MiB before each of them (the
// dictionary it was packed with); the other contents stay zero.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"

inline constexpr char kHighRatioSignature[] = "QOR40Qorlib(K)'94V.Zoxel00000,000\x1A";
inline constexpr uint32_t kHighRatioSignatureLength = 34;
inline constexpr char kHighRatioTrailerMagic[] = "QHRI";     // index in .xz
inline constexpr char kHighRatioRawTrailerMagic[] = "QHRL";  // index in raw LZMA2
inline constexpr uint32_t kHighRatioTrailerLength = 28;
inline constexpr uint32_t kHighRatioIndexFormat = 5;
inline constexpr uint32_t kHighRatioIndexFormatPlainFrames = 4;
inline constexpr uint32_t kHighRatioIndexFormatNoRuns = 2;
inline constexpr uint32_t kHighRatioIndexFormatNoChecks = 1;

// What a split segment's packed stream holds: its runs as they are, or their
// field-stream form (highratio/hr_field_streams.h).
inline constexpr uint8_t kSegmentRuns = 0;
inline constexpr uint8_t kSegmentFieldStreams = 1;

// How a segment's frame is kept in an index of format 5.
inline constexpr uint8_t kFrameNotSplit = 0;  // the stream holds the whole body
inline constexpr uint8_t kFramePlain = 1;     // runs and frame as they are
inline constexpr uint8_t kFrameColumns = 2;   // the frame in columns, runs derived

// What the records of a library look like, for the frame columns: the bits
// of the columns' first byte.
inline constexpr uint8_t kFrameFlagsByte = 1;         // member records have a flags byte
inline constexpr uint8_t kFrameArchive = 2;           // date, size, space in place of the prototype
inline constexpr uint8_t kFrameDependsPositions = 4;  // dependency entries carry a position
inline constexpr uint8_t kFrameLayoutUnknown = 0xFF;  // no columns: frames are kept as they are

struct HrPatch {
  uint32_t offset = 0;
  std::vector<uint8_t> bytes;  // at most 65535
};

// A run of a segment's body held by its packed stream.
struct HrRun {
  uint32_t offset = 0;  // in the library
  uint32_t length = 0;
};

struct HrSegment {
  uint64_t fileOffset = 0;
  uint32_t packedLength = 0;
  uint32_t packedCrc = 0;
  uint32_t keptLength = 0;
  uint32_t bodyLength = 0;
  uint32_t bodyCrc = 0;        // of the bytes the stream unpacks to
  bool split = false;          // index format 4: runs and frame
  std::vector<HrRun> runs;     // split: the body's runs the stream holds
  std::vector<uint8_t> frame;  // split: the body's other bytes
  uint8_t form = kSegmentRuns;  // split: what the packed stream holds
  uint32_t storedLength = 0;    // split: how many bytes the packed stream unpacks to
  std::vector<HrPatch> patches;
  // The shown names of the members whose records the body holds. Index
  // format 5 does not store them: they are read from the records.
  std::vector<std::string> members;
  // How many bytes the runs hold (for a segment that is not split: the body).
  uint32_t unpackedLength() const { return bodyLength - uint32_t(frame.size()); }
};

// The checksum of one member record's stream contents, or (grouped checks)
// of the contents of a group of member records one after another.
struct HrMemberCheck {
  uint32_t recordOffset = 0;  // of the (first) record; not stored with grouped checks
  uint32_t crc = 0;
};

struct HrIndex {
  uint32_t libraryLength = 0;
  uint32_t libraryCrc = 0;
  std::vector<HrSegment> segments;
  std::vector<HrMemberCheck> checks;  // by record offset, ascending
  bool groupedChecks = false;          // index format 5: one check per group of records
  // How the records read, for writing frames in columns (kept from the
  // first segment so written); kFrameLayoutUnknown writes them plain.
  uint8_t frameLayout = kFrameLayoutUnknown;
};

struct HrTrailer {
  uint64_t indexOffset = 0;
  uint32_t indexLength = 0;
  uint32_t indexBodyLength = 0;
  uint32_t indexCrc = 0;
  bool rawIndex = false;  // "QHRL": the index is raw LZMA2, not .xz
};

// CRC-32 (the polynomial of zip and xz).
uint32_t hrCrc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// True when the bytes begin with the high-ratio signature.
bool isHighRatioSignature(std::span<const uint8_t> head);

// Writes index format 5, or (for tests of older files) format 4.
std::vector<uint8_t> serializeIndex(const HrIndex& index, uint32_t format = kHighRatioIndexFormat);
// Fails ("\nCorrupted library file.") on any field that reaches past the
// data or does not fit the file of `fileLength` bytes.
[[nodiscard]] Result<HrIndex> parseIndex(std::span<const uint8_t> body, uint64_t fileLength);

std::vector<uint8_t> serializeTrailer(const HrTrailer& trailer);
[[nodiscard]] Result<HrTrailer> parseTrailer(std::span<const uint8_t> fileTail, uint64_t fileLength);
