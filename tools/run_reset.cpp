#include "tools/run_reset.h"

#include "access/entity_read.h"
#include "access/sysvar_table.h"
#include "base/run_settings.h"
#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/drawing_encoder.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "output/entity_output.h"
#include "output/shapes.h"
#include "platform/dos_path.h"
#include "tools/run_output.h"

void resetRun() {
  forgetDirectoryNames();
  resetRunSettings();
  forgetRecordCache();
  resetLibSession();
  resetEntityReading();
  clearStoredSysVars();
  resetRememberedValues(runOutput());
  clearLookupCaches(runOutput());
  runOutput().shapeWarningGiven = false;
  // The rings are sized after the codec parameters: those first.
  resetCodecParams();
  resetCodecState();
  resetEncoderForRun();
}
