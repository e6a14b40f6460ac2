#include "tools/run_reset.h"

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "base/run_settings.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "output/entity_output.h"
#include "output/shapes.h"
#include "platform/dos_path.h"
#include "tools/coding_run.h"
#include "tools/run_output.h"

void resetRun() {
  forgetDirectoryNames();
  resetRunSettings();
  forgetRecordCache();
  resetLibSession();
  resetEntityReading();
  drawingState.options = AccessOptions{};
  resetRememberedValues(runOutput());
  clearLookupCaches(runOutput());
  runOutput().shapeWarningGiven = false;
  // The codec parameters and the switch to 8-byte reals; the encoders'
  // and decoders' rings live with each coding.
  resetCodingRun();
}
