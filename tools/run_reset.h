// One reset for a whole run: every layer's run-wide state back to its start
// values, bottom layer first, and the parts of `run` a case may have changed.
// Tests call it before (and after) a case so that no setting, cache or ring
// of an earlier case leaks into the next one. It closes nothing: a library or
// drawing still open is the caller's to close.
#pragma once
#include "tools/run_state.h"

void resetRun(RunState& run);
