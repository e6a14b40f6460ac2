// Reading a high-ratio library (format in highratio/hr_format.h): checks
// every checksum and rebuilds the present-format library it holds.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "highratio/hr_format.h"

// A whole file's bytes.
[[nodiscard]] Result<std::vector<uint8_t>> readWholeFile(const std::string& path);

// The file's first bytes are the high-ratio signature.
bool isHighRatioFile(const std::string& path);

// The index body packed as the file holds it after a "QHRL" trailer, and
// unpacked after either trailer ("\nCorrupted library file." when it does
// not unpack to exactly the trailer's length).
[[nodiscard]] Result<std::vector<uint8_t>> packIndex(std::span<const uint8_t> body);
[[nodiscard]] Result<std::vector<uint8_t>> unpackIndex(std::span<const uint8_t> packed, const HrTrailer& trailer);

// The index of a high-ratio file's bytes, after the trailer's and the
// index's checks ("\nCorrupted library file." when one fails).
[[nodiscard]] Result<HrIndex> readHighRatioIndex(std::span<const uint8_t> file);
// The same, read from an open file of `fileLength` bytes.
[[nodiscard]] Result<HrIndex> readHighRatioIndex(std::FILE* file, uint64_t fileLength);

// One member record of a present-format library, found on its arrival chain.
struct HrMemberRecord {
  uint32_t offset = 0;
  std::string name;         // as stored ("PLAN_DWE")
  uint32_t spaceField = 0;  // position of the space field, 0 when the kind has none
  uint32_t space = 0;
  uint32_t streamAt = 0;    // position of its stream's length field, 0 when the record is cut short
};

// The member records of a present-format library, newest first. Walks only
// while each link points to an older record inside the bytes.
std::vector<HrMemberRecord> memberRecords(std::span<const uint8_t> library);
std::vector<HrMemberRecord> memberRecords(std::FILE* library);

// The checks of every member record on the arrival chain of a library
// whose stream holds stored bytes (raw, or chunks each kept as its own
// bytes), by record offset ascending. Records of other kinds of library
// than the archive kind, and streams of packed chunks, have none.
std::vector<HrMemberCheck> memberChecks(std::FILE* library);

// One check of index format 5: the member records with a space field, in
// record order, grouped while they show under one name and lie in one
// segment's body (a record no file of its own stands alone), with the
// CRC-32 of their stream contents one after another (the chunk bytes without
// their heads when every chunk is stored, else the stream's bytes).
struct HrCheckGroup {
  uint32_t recordOffset = 0;  // of its first record
  std::string name;           // as shown, "" for records no file of their own
  std::optional<size_t> holder;  // the segment whose body holds them
  uint32_t crc = 0;
};
std::vector<HrCheckGroup> memberCheckGroups(std::FILE* library, const HrIndex& index);

// The shown names of the members whose records a segment's body holds, in
// arrival order, from the member records of the library just after the
// segment (newest first).
std::vector<std::string> segmentMembers(const HrSegment& segment, const std::vector<HrMemberRecord>& records);

// How the library's records read, for the frame columns (kFrameFlagsByte
// ...); kFrameLayoutUnknown when its head does not read.
uint8_t frameLayoutOf(std::FILE* library);

// The name a member record is listed under: "PLAN_DWE" and "PLAN_DWG" as
// "PLAN.DWG"; "" for records that are no file of their own.
std::string shownMemberName(const std::string& stored);

// Writes bytes to a new nameless scratch library (platform/temp_file.h:
// opened by its name, gone on every exit path, a killed run included) and
// returns its name.
[[nodiscard]] Result<std::string> writeScratchLibrary(std::span<const uint8_t> bytes);

// Whether an extraction asks for a member record, by its stored name
// ("PLAN_DWE"); it may say yes to more than it extracts.
using MemberWanted = std::function<bool(const std::string& storedName)>;

// A new nameless scratch file (no directory entry; used through the stream
// alone) where the scratch libraries go; null when none can be made.
std::FILE* createScratchLibraryCopy();

// The present-format library to read for `path`: `path` itself, or, for a
// high-ratio library, a new nameless scratch library holding the library it
// rebuilds (the caller discards it with discardTempFile). With `packedSpaces` each
// member record's space field is set to the member's share of its packed
// segment, for listings; without, the library is exactly as it was written.
// Every checksum is checked first: a segment that fails makes it a failure
// whose message names every member of that segment ("\nDamaged member
// PLAN.DWG." each) before "\nCorrupted library file."; so does a member
// whose stream contents no longer match their check; a damaged trailer or
// index gives "\nCorrupted library file." alone.
// With `wanted`, only the segments the wanted members need are unpacked
// and checked (highratio/hr_format.h): the stream contents of the others
// read as zeros, so the library serves only to extract those members.
[[nodiscard]] Result<std::string> presentLibraryFor(const std::string& path, bool packedSpaces,
                                                    const MemberWanted& wanted = {});
