/*
 * Rewrites the five link fields of each member record in place, in either direction.
 * codeRecordLinks finds the fields and passes the first four to toRecord and the last to
 * toDepends, where the top bit tells a coded distance from a plain offset. Restoring needs the
 * same RecordLinks that the coding had.
 */
#include "highratio/hr_record_links.h"

#include <algorithm>
#include <optional>

#include "library/lib_format.h"

namespace {

constexpr uint32_t kCoded = 0x80000000u;
constexpr int kDependsField = 4;

// A link to a member record as the signed distance in record order.
std::optional<uint32_t> toRecord(uint32_t v, size_t self, const RecordLinks& l, bool decode) {
  if (!decode) {
    if (v == 0) return v;
    // An offset below bodyStart wraps in this subtraction, so the search result counts only once v
    // >= bodyStart is checked.
    auto found = std::lower_bound(l.records.begin(), l.records.end(), v - l.bodyStart);
    if (v >= l.bodyStart && found != l.records.end() && *found == v - l.bodyStart)
      return kCoded | (uint32_t(int64_t(self) - (found - l.records.begin())) & ~kCoded);
    return v < kCoded ? std::optional<uint32_t>(v) : std::nullopt;
  }
  if (!(v & kCoded)) return v;
  // Shifting left drops the flag and shifting back extends the sign: record 5 linking to record 7
  // is coded 0xFFFFFFFE, which gives -2 here and j = 7.
  const int32_t distance = int32_t(v << 1) >> 1;
  const int64_t j = int64_t(self) - distance;
  if (j < 0 || j >= int64_t(l.records.size())) return std::nullopt;
  return l.bodyStart + l.records[size_t(j)];
}

// A dependency list before its record as the distance back to it.
std::optional<uint32_t> toDepends(uint32_t v, uint32_t self, bool decode) {
  if (!decode) {
    // With self at 1000, a list at 960 becomes 0x80000028.
    if (v != 0 && v < self) return kCoded | (self - v);
    return v < kCoded ? std::optional<uint32_t>(v) : std::nullopt;
  }
  if (!(v & kCoded)) return v;
  const uint32_t back = v & ~kCoded;
  if (back == 0 || back > self) return std::nullopt;
  return self - back;
}

}  // namespace

bool codeRecordLinks(std::span<uint8_t> bytes, std::span<const uint32_t> positions, const RecordLinks& l,
                     bool decode) {
  if (positions.size() != l.records.size()) return false;
  for (size_t k = 0; k < positions.size(); ++k) {
    const uint64_t at = positions[k];
    if (at + 2 > bytes.size()) return false;
    // A record at 100 with an 8-byte name and a flags byte has its links at 111.
    const uint64_t links = at + 2 + bytes[size_t(at) + 1] + (l.flagsByte ? 1 : 0);
    if (links + kMemberLinksLength > bytes.size()) return false;
    const uint32_t self = l.bodyStart + l.records[k];
    for (int f = 0; f < 5; ++f) {
      uint8_t* field = bytes.data() + links + 4 * f;
      const std::optional<uint32_t> v = f == kDependsField ? toDepends(getU32(field), self, decode)
                                                           : toRecord(getU32(field), k, l, decode);
      if (!v) return false;
      putU32(field, *v);
    }
  }
  return true;
}
