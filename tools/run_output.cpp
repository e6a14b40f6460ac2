#include "tools/run_output.h"

namespace {

struct RunOutput {
  RunOutput() { state.drawing = &drawing; }
  DrawingState& drawing = drawingState;
  OutputState state;
  OutputDrawingWatch watch{state};
};

RunOutput& runOutputOwner() {
  static RunOutput owner;
  return owner;
}

}  // namespace

OutputState& runOutput() { return runOutputOwner().state; }

DrawingState& runDrawing() { return runOutputOwner().drawing; }

void resetRunOutput() {
  RunOutput& owner = runOutputOwner();
  owner.state = OutputState{};
  owner.state.drawing = &owner.drawing;
}

OutputState& runOutputFor(const RunSettings& settings) {
  OutputState& out = runOutput();
  out.options = outputOptionsOf(settings);
  return out;
}
