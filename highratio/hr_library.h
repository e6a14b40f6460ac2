// Reading a high-ratio library (format in highratio/hr_format.h): checks
// every checksum and rebuilds the present-format library it holds.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "highratio/hr_format.h"

// The file's first bytes are the high-ratio signature.
bool isHighRatioFile(const std::string& path);

struct HrRebuilt {
  std::vector<uint8_t> file;     // the high-ratio file as read
  HrIndex index;
  std::vector<uint8_t> library;  // the present-format library it holds
};

// Reads and rebuilds the library. A segment that fails its checks makes the
// result a failure whose message names every member of that segment
// ("\nDamaged member PLAN.DWG." per member) before "\nCorrupted library file.";
// a damaged trailer or index gives "\nCorrupted library file." alone.
[[nodiscard]] Result<HrRebuilt> rebuildHighRatio(const std::string& path);

// One member record of a present-format library, found on its arrival chain.
struct HrMemberRecord {
  uint32_t offset = 0;
  std::string name;         // as stored ("PLAN_DWE")
  uint32_t spaceField = 0;  // position of the space field, 0 when the kind has none
  uint32_t space = 0;
};

// The member records of a present-format library, newest first. Walks only
// while each link points to an older record inside the bytes.
std::vector<HrMemberRecord> memberRecords(std::span<const uint8_t> library);

// The name a member record is listed under: "PLAN_DWE" and "PLAN_DWG" as
// "PLAN.DWG"; "" for records that are no file of their own.
std::string shownMemberName(const std::string& stored);

// Writes bytes to a new temporary library file (uniquely named, removed on
// every exit path) and returns its name.
[[nodiscard]] Result<std::string> writeScratchLibrary(std::span<const uint8_t> bytes);

// The present-format library to read for `path`: `path` itself, or, for a
// high-ratio library, a new temporary file holding the library it rebuilds
// (the caller discards it with discardTempFile).
[[nodiscard]] Result<std::string> presentLibraryFor(const std::string& path);
