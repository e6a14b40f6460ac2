// Taking back what a killed addition left in a library.
//
// An addition appends its records and links them in, and the table heads at
// offsets 34-68 are rewritten only when the library is closed. The heads on
// disk therefore describe the last complete addition: every record it wrote
// is the newest of its table or lies before the newest, so the library's
// content ends where the furthest-reaching head record ends. Bytes after that
// belong to an addition that never finished (a killed run): no head reaches
// them, and later additions would otherwise append after them for good.
//
// One link may already lead into those bytes: the name-tree link that the
// killed addition redirected to its new member record (written in place once
// the record was complete, before the heads). Such a link gets back the value
// it had: the newest older record of that name on the arrival chain, or 0
// for a name the library did not hold.
#pragma once
#include "base/status.h"
#include <cstdint>
#include <optional>

// The end of the content the heads describe, or nullopt when a head record
// cannot be read whole (the library is then left alone).
[[nodiscard]] std::optional<uint32_t> committedEnd();

// For the library opened for writing (heads loaded, lengthAtOpen set): cuts
// it back to committedEnd() when it is longer, mending the tree links that
// lead past that end, and sets lengthAtOpen to the new length. True when
// nothing was to be done or the cut succeeded; fails with "\nError writing
// to library.", or with "\nCorrupted library file." when the bytes past that
// end hold an archive member of a complete addition (its space field
// written), which only damaged heads leave out.
Status cutBackUnfinishedAddition();
