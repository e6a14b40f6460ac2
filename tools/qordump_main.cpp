// qordump FILE.DWG: prints a drawing's header variables and entities, for
// inspecting what the reader finds.
// qordump --rewrite IN.DWG OUT.DWG [--r10]: reads the drawing through the kit
// and writes it back through the kit's writing operations (release 12, or
// release 10), to check a drawing's way through the kit.
// qordump --svg FILE.DWG OUT.SVG: draws the drawing's model space as SVG.
#include <string>

#include "platform/console.h"
#include "picture/drawing_file.h"
#include "platform/fatal.h"
#include "tools/drawing_dump.h"
#include "tools/run_failure.h"
#include "tools/drawing_rewrite.h"
#include "base/run_settings.h"
#include "tools/run_output.h"

int main(int argc, char** argv) {
  return runProgram([&] {
    if (argc >= 4 && std::string(argv[1]) == "--rewrite" &&
        (argc == 4 || (argc == 5 && std::string(argv[4]) == "--r10")))
      return rewriteDrawing(argv[2], argv[3], argc == 5);
    if (argc == 4 && std::string(argv[1]) == "--svg") {
      resetRunSettings();
      Status readFailure;
      Status written = picture::writeDwgFileSvg(drawingState, argv[2], argv[3], &readFailure);
      printFailure(readFailure);
      endRunOnFailure(written);
      return 0;
    }
    if (argc != 2) {
      conPrintf("usage: qordump FILE.DWG\n       qordump --rewrite IN.DWG OUT.DWG [--r10]\n"
                "       qordump --svg FILE.DWG OUT.SVG\n");
      return 1;
    }
    resetRunSettings();
    runSettings.xdataApps.append(newItem(ctString))->text.assign(1, '*');
    return dumpDrawing(argv[1]);
  });
}
