// The usage texts of both tools and the way a bad command line ends the run.
#pragma once
#include <string>

// Prints the tool's usage text (with its one key press wait) and ends the run
// with status 1.
[[noreturn]] void showUsage(bool extractTool);

// Prints a command-line error message, waits for a key press after
// "Press any key to Continue...", then shows the usage text (status 1).
[[noreturn]] void commandLineError(const std::string& message, bool extractTool);

// Asked-for help (-h, --help, -?): the usage text without its key press wait
// and without the prompt that announces it; the run ends with status 0.
[[noreturn]] void showHelp(bool extractTool);
