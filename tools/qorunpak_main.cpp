// QORUNPAK, the extract tool.
#include "platform/fatal.h"
#include "tools/command_line.h"

int main(int argc, char** argv) { return runProgram([&] { return runExtractTool(argc, argv); }); }
