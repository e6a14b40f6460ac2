// The field-stream form of a segment's runs: the defjam records of every
// drawing member whose stream the runs hold (stored chunks) taken apart into
// streams by field kind, which pack far better than the records
// interleaved. The form is documented in highratio/hr_format.h; joining it
// gives the runs back byte for byte.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/status.h"
#include "highratio/hr_format.h"

// The field-stream form of `runs` (ascending library offsets of stream
// contents) of `library` (the whole library after the segment, whose body
// begins at `bodyStart`): joined, the runs' bytes one after another. Each
// drawing member whose records do not parse, or do not join back to the
// same bytes, stays in the form's rest as it is; when no member can be
// taken apart the result is empty.
std::vector<uint8_t> splitFieldStreams(std::span<const uint8_t> library, uint32_t bodyStart,
                                       std::span<const HrRun> runs);

// Joins the field-stream form back into the runs' bytes, handing them to
// `sink` in pieces in order. "\nCorrupted library file." when the form is
// damaged; the caller checks the length and checksum of what it was given.
[[nodiscard]] Status joinFieldStreams(std::span<const uint8_t> form,
                                      const std::function<bool(std::span<const uint8_t>)>& sink);
