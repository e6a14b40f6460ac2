/*
 * Refreshes only the options; the rest of the state carries over.
 */
#include "tools/run_output.h"

OutputState& outputFor(RunOutput& output, const RunSettings& settings) {
  output.state.options = outputOptionsOf(settings);
  return output.state;
}
