// What one run of a program owns from its start to its end: made by the
// entry point (or a test, standing in for one) and handed to the drivers that
// need it. Nothing of it outlives the run.
#pragma once
#include "tools/coding_run.h"
#include "tools/run_output.h"

struct RunState {
  CodingRun coding;
  RunOutput output;
};
