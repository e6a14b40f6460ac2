// The run the in-process tests stand in for: one per test program, as the
// entry point makes one per program run, made on first use. resetRun(testRun())
// puts it and every layer back to the start of a run.
#pragma once
#include "tools/run_reset.h"
#include "tools/run_state.h"

inline RunState& testRun() {
  static RunState run;
  return run;
}
