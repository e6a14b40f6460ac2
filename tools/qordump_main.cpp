// qordump FILE.DWG: prints a drawing's header variables and entities, for
// inspecting what the reader finds.
#include "platform/console.h"
#include "platform/fatal.h"
#include "tools/drawing_dump.h"
#include "tools/run_settings.h"

int main(int argc, char** argv) {
  return runProgram([&] {
    if (argc != 2) {
      conPrintf("usage: qordump FILE.DWG\n");
      return 1;
    }
    resetRunSettings();
    runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');
    return dumpDrawing(argv[1]);
  });
}
