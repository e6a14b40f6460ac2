// The command lines of both tools: the argument scan into runSettings, the
// option checks, the usage texts, the library-name check, dispatch to the
// drivers and the closing totals line.
#pragma once
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "tools/run_state.h"

// The whole run of a tool from its raw arguments (argv[1..]); returns the exit
// code (0 or 1) or ends the run through fatalExit. The extract tool is the
// same program without its compressing side.
// Each makes the run's state (tools/run_state.h) and hands it down; the forms
// with `runState` run with the caller's.
int runCompressTool(int argc, char** argv);
int runCompressTool(int argc, char** argv, RunState& runState);
int runExtractTool(int argc, char** argv);
int runTool(const std::vector<std::string>& args, bool extractTool);
int runTool(const std::vector<std::string>& args, bool extractTool, RunState& runState);

// Start values of runSettings for a run of the given tool (flags reset, and
// extractMode on for the extract tool).
void resetForRun(bool extractTool);

// The result of scanning the arguments: how many non-option arguments there
// were, and the message of the first unrecognized parameter ("" when none).
struct ScanResult {
  int nonOptions = 0;
  std::string error;
};

// Upper-cases an argument (ASCII a-z) and turns "/" into "\\".
std::string convertArgument(const std::string& arg);

// Scans the arguments from left to right into runSettings; stops at the first
// unrecognized parameter.
ScanResult scanArguments(const std::vector<std::string>& args);

// The checks after the scan (library name present, default pattern, xdata
// applications, option combinations); returns the first error message or "".
std::string checkSettings(int nonOptions);

// Checks runSettings.libraryName (a base name, no extension other than QOR)
// and appends ".QOR" when it has no extension; returns the error message or "".
std::string checkLibraryName();

// The closing line of a compress run with the run totals.
void printRunTotals(const FileTotals& totals);

