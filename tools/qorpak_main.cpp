// QORPAK, the compress tool.
#include "platform/fatal.h"
#include "tools/command_line.h"

int main(int argc, char** argv) { return runProgram([&] { return runCompressTool(argc, argv); }); }
