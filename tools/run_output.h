// The output state of a run: one for the whole run (the release and the name
// caches carry from one drawing to the next, as the drawings' tables replace
// them), owned by the run (tools/run_state.h) and handed by the drivers to the
// encoder, the decoder and the writers. It is told of every drawing loaded
// and closed while it lives.
#pragma once
#include "output/entity_output.h"

struct RunOutput {
  OutputState state;
  OutputDrawingWatch watch{state};
};

// The run's output state with the options the run settings ask for, for the
// drawing about to be written.
OutputState& outputFor(RunOutput& output, const RunSettings& settings);
