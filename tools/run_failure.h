// Where a failed operation ends the run: the drivers alone print a failure's
// message and choose the status.
#pragma once
#include <string>

#include "base/status.h"

// Prints the failure's message (when it has one) and goes on: for a driver
// that has more to do before it ends the run.
void printFailure(const Status& status);

// Prints the failure's message (when it has one) and ends the run with its
// exit code. An ok status returns.
void endRunOnFailure(const Status& status);

// Shows a notice the library hands up (one that is no failure) as it comes.
void printNotice(const std::string& text);

// The same for a status known to be a failure.
[[noreturn]] void endRun(const Status& status);
