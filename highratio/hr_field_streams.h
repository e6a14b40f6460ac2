// The field-stream form of a segment's body: the defjam records of every
// drawing member the body holds (inside its stream of stored chunks) taken
// apart into streams by field kind, which pack far better than the records
// interleaved. The form is documented in highratio/hr_format.h; joining it
// gives the body back byte for byte.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/status.h"

// The field-stream form of the body that ends `library` (the whole
// library after the segment; the body begins at `bodyStart`). Each drawing
// member whose records do not parse, or whose records do not join back to
// the same bytes, stays in the body as it is; so does the whole body when
// no member can be taken apart (then the result is empty).
std::vector<uint8_t> splitFieldStreams(std::span<const uint8_t> library, uint32_t bodyStart);

// Joins the field-stream form back into the body, handing it to `sink` in
// pieces in order. "\nCorrupted library file." when the form is damaged;
// the caller checks the body's length and checksum.
[[nodiscard]] Status joinFieldStreams(std::span<const uint8_t> form,
                                      const std::function<bool(std::span<const uint8_t>)>& sink);
