#include "tools/run_output.h"

namespace {

struct RunOutput {
  OutputState state;
  OutputDrawingWatch watch{state};
};

RunOutput& runOutputOwner() {
  static RunOutput owner;
  return owner;
}

}  // namespace

OutputState& runOutput() { return runOutputOwner().state; }

OutputState& runOutputFor(const RunSettings& settings) {
  OutputState& out = runOutput();
  out.options = outputOptionsOf(settings);
  return out;
}
