// The kit round trip: a drawing read through the kit and written back
// through its writing operations, header, tables and every entity of the
// entity and block sections copied field for field.
#pragma once
#include <string>

#include "dwgkit/dwg_write.h"

// Writes the drawing `in` as `out`, release 12 or (r10) release 10.
// 0 on success; 1 when the input cannot be read or the output not written
// (with a message).
int rewriteDrawing(const std::string& in, const std::string& out, bool r10);

// The entities of the walk in hand of `kit` (entity section or one block)
// copied to the writer; returns how many.
int copyEntities(KitSession& kit, KitWriterState& w);
