/*
 * Prints status messages and ends runs; text goes through "%s", so a percent sign in a message
 * prints as itself.
 */
#include "tools/run_failure.h"

#include "platform/console.h"
#include "platform/fatal.h"

void printFailure(const Status& status) {
  if (status.failed() && !status.message().empty()) conPrintf("%s", status.message().c_str());
}

void printNotice(const std::string& text) { conPrintf("%s", text.c_str()); }

void endRunOnFailure(const Status& status) {
  if (status.failed()) endRun(status);
}

void endRun(const Status& status) {
  printFailure(status);
  // Even an ok status ends the run here, as kExitError.
  fatalExit(status.failed() ? status.exitCode() : kExitError);
}
