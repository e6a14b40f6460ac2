// The output state of a run: one for the whole run (the release and the name
// caches carry from one drawing to the next, as the drawings' tables replace
// them), owned here and handed by the drivers to the encoder, the decoder and
// the writers. It is told of every drawing loaded and closed.
#pragma once
#include "output/entity_output.h"

OutputState& runOutput();

// The drawing in hand of the run, which the run's output state reads and
// writes.
DrawingState& runDrawing();

// A fresh output state for the run (the drawing in hand stays).
void resetRunOutput();

// The run's output state with the options the run settings ask for, for the
// drawing about to be written.
OutputState& runOutputFor(const RunSettings& settings);
