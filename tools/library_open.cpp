/*
 * Hands the run's settings to the session's opener and sorts its failures: files that could not be
 * opened exit the process, refusals return to the caller.
 */
#include "tools/library_open.h"

#include "base/run_settings.h"
#include "library/lib_session.h"
#include "platform/fatal.h"
#include "tools/run_failure.h"

bool openLibraryForRun(const std::string& path, bool readOnly) {
  bool fileNotOpened = false;
  const Status opened = openLibrary(LibraryOpening{path, readOnly, sessionSettingsFrom(runSettings)}, &fileNotOpened);
  if (opened.failed()) {
    printFailure(opened);
    if (fileNotOpened) fatalExit(kExitError);
    return false;
  }
  return true;
}
