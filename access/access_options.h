// What a run asks of the reading of its drawings: which entities the walk
// hands out, which handles it reports, and which extended data a block
// definition's BLOCK entity carries. Filled from the run's settings by the
// caller and handed to loadDrawing; the drawing in hand keeps its copy
// (DrawingState::options) until the next drawing is loaded.
#pragma once

#include "base/item.h"
#include "base/run_settings.h"

struct AccessOptions {
  bool keepPaperspace = true;  // paper-space entities are handed out
  bool removeXdata = false;    // VIEWPORT entities are not handed out
  bool removeHandles = false;  // entities carry no handles; HANDLES reads 0 while adding
  bool removeTables = false;   // the drawing's tables are not kept in the library
  // The applications whose extended data a BLOCK entity found by blockSearch
  // carries (text items, "*" for all); empty for none.
  ItemList xdataApps;
};

// The options of a run with these settings.
[[nodiscard]] AccessOptions accessOptionsOf(const RunSettings& settings);
