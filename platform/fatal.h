// The one way a run ends early. fatalExit throws RunExit; the programs' main
// (through runProgram) catches it, flushes output, removes the run's temporary
// files and returns the status. Tests catch RunExit to see the status.
#pragma once
#include <signal.h>

#include <functional>
#include <optional>
#include <string>

struct RunExit {
  int code;  // exit code as the programs pass it: 0, 1, -1, -2
};

// Ends the run with the given exit code (-1 becomes status 255, -2 254).
[[noreturn]] void fatalExit(int code);

// Process status for an exit code: the low eight bits.
int exitStatus(int code);

// Temporary files of the run, in one registry: registered when created
// (with the name they were asked for by, when they have one), removed by
// removeTempFiles on every exit path (also by runProgram).
void registerTempFile(const std::string& posixPath, const std::string& name = "");
void unregisterTempFile(const std::string& posixPath);
// The path of the registered file asked for by `name`, if any.
std::optional<std::string> registeredTempPath(const std::string& name);
void removeTempFiles();
// Empties the registry without removing anything: a worker process forgets
// the files its parent made, which stay the parent's to remove.
void forgetTempFiles();

// While one lives, SIGINT, SIGTERM and SIGHUP wait: a file created and
// registered under it is never left behind by an interrupted run.
class InterruptsBlocked {
 public:
  InterruptsBlocked();
  ~InterruptsBlocked();
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// Runs a program body; returns the process status for a normal return value
// or a RunExit, after flushing output and removing temporary files. A run
// ended by SIGINT, SIGTERM or SIGHUP removes its temporary files and then
// ends by that signal.
int runProgram(const std::function<int()>& body);
