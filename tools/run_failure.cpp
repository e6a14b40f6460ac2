#include "tools/run_failure.h"

#include "platform/console.h"
#include "platform/fatal.h"

void endRunOnFailure(const Status& status) {
  if (status.failed()) endRun(status);
}

void endRun(const Status& status) {
  if (!status.message().empty()) conPrintf("%s", status.message().c_str());
  fatalExit(status.failed() ? status.exitCode() : kExitError);
}
