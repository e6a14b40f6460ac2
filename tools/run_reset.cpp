#include "tools/run_reset.h"

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "base/run_settings.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "output/entity_output.h"
#include "output/shapes.h"
#include "platform/dos_path.h"
#include "tools/run_failure.h"

void resetRun(RunState& run) {
  forgetDirectoryNames();
  resetRunSettings();
  forgetRecordCache();
  resetLibSession();
  libSession.notices = printNotice;
  resetEntityReading();
  drawingState.options = AccessOptions{};
  resetRememberedValues(run.output.state);
  clearLookupCaches(run.output.state);
  run.output.state.shapeWarningGiven = false;
  // The codec parameters and the switch to 8-byte reals; the encoders'
  // and decoders' rings live with each coding.
  run.coding = CodingRun{};
}
