// Placeholders for the drivers until the real ones exist: each says so and
// ends the run with a failure status, so no run can pass for a success.
#include "platform/console.h"
#include "platform/fatal.h"
#include "tools/drivers.h"

FileTotals addPattern(const std::string&) {
  conPrintf("\nNot implemented yet: adding files.\n");
  fatalExit(-1);
}

FileTotals processLibraries(const std::string&) {
  conPrintf("\nNot implemented yet: reading libraries.\n");
  fatalExit(-1);
}
