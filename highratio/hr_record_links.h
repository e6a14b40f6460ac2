// The links of the member records a segment's body holds (name tree,
// arrival chain, dependency list), coded for packing: a link to another
// member record of the body as the distance between the two in record order,
// a dependency list just before its record as its distance back, any other
// link as it is. The coding is part of the field-stream form
// (highratio/hr_format.h).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

struct RecordLinks {
  uint32_t bodyStart = 0;          // library offset of the body
  bool flagsByte = true;           // member records carry the flags byte
  std::vector<uint32_t> records;   // body offsets of the member records, ascending
};

// Codes (or, with `decode`, restores) the links of every record in `bytes`,
// where record k begins at positions[k]. False when a record does not fit
// the bytes, a link cannot be coded (an offset of 2 GiB or more) or a coded
// link names no record; the bytes may then be partly coded.
[[nodiscard]] bool codeRecordLinks(std::span<uint8_t> bytes, std::span<const uint32_t> positions,
                                   const RecordLinks& links, bool decode);
