// The frame of a segment's body (highratio/hr_body.h) in columns: the body's
// records taken apart field by field, each field of all records in a column
// of its own, so that the packer of the index sees like with like. The runs
// follow from the frame (each the contents of a member stream whose length
// the frame holds) and are not stored. The byte layout is in
// highratio/hr_format.h (frame columns).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "highratio/hr_format.h"

// The columns of the segment's frame and runs, when its records read with
// `layout` and the columns join back to exactly that frame and those runs;
// otherwise nothing.
std::vector<uint8_t> frameColumns(const HrSegment& segment, uint8_t layout);

// Sets the segment's frame and runs from its columns (its kept and body
// lengths already set); false when the columns do not make up the body
// exactly.
[[nodiscard]] bool joinFrameColumns(std::span<const uint8_t> columns, HrSegment& segment);
