// Reading the DJ records of one drawing member of an archive-kind library
// (a block record for the drawing and each of its blocks, and the table
// records), as the decoder reads them but keeping nothing: every byte goes
// through the reader, so a reader over a DjTap sees each byte with the field
// it belongs to. The walk has a codec state of its own and prints no
// message.
#pragma once
#include <cstdint>
#include <span>

#include "defjam/dj_stream.h"
#include "library/lib_format.h"

// Reads one record per entry of `types` (djBlock, djLinetype, djLayer or
// djStyle, in the order the records are stored) with the codec parameters
// of a library with `properties`. False when a record does not read as its
// type (the reader may then have taken any number of bytes).
[[nodiscard]] bool walkDrawingRecords(DjReader& r, std::span<const uint8_t> types,
                                      const LibraryProperties& properties);
