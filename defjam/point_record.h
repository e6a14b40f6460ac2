// Point records: a header byte (a PointRing repeat, or flags naming the
// coordinates that repeat the last point plus a PointFormRing form), then
// the remaining coordinates as packed quantised bits, payloads or real
// records.
#pragma once
#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"

// Writes a point of `dims` (2 or 3) coordinates; `quantize` asks for the
// coordinates to be quantised (when the library quantises).
void writePoint(Codec& codec, DjWriter& w, const double* p, int dims, bool quantize);

// Reads a point of `dims` coordinates into p (false: reported error).
bool readPoint(Codec& codec, DjReader& r, double* p, int dims);
