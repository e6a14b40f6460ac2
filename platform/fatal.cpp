#include "platform/fatal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/console.h"
#include "platform/worker_processes.h"

namespace {
// The one registry of the run's temporary files: the path each was made at
// and the name it was asked for by (empty for a file registered by path).
struct RegisteredFile {
  std::string posixPath;
  std::string name;
};
std::vector<RegisteredFile>& tempFiles() {
  static std::vector<RegisteredFile> files;
  return files;
}

// The signals that end a run from outside (Ctrl-C, a hang-up, a plain kill).
// The list of temporary files is changed only while they are blocked, so the
// handler always sees it whole.
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Stops the worker processes (which remove their own temporary files),
// removes the temporary files, then ends the process by the same signal.
void onInterrupt(int sig) {
  stopWorkerProcesses();
  for (const auto& f : tempFiles()) unlink(f.posixPath.c_str());
  signal(sig, SIG_DFL);
  raise(sig);
}

// Once per process; a signal that is ignored (as under nohup) stays ignored.
void catchInterrupts() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kInterrupts) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int other : kInterrupts) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
  }
}
}  // namespace

InterruptsBlocked::InterruptsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterrupts) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

InterruptsBlocked::~InterruptsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void fatalExit(int code) { throw RunExit{code}; }

int exitStatus(int code) { return code & 0xFF; }

void registerTempFile(const std::string& posixPath, const std::string& name) {
  InterruptsBlocked blocked;
  auto& files = tempFiles();
  auto same = [&](const RegisteredFile& f) { return f.posixPath == posixPath; };
  if (std::find_if(files.begin(), files.end(), same) == files.end()) files.push_back({posixPath, name});
}

void unregisterTempFile(const std::string& posixPath) {
  InterruptsBlocked blocked;
  auto& files = tempFiles();
  files.erase(std::remove_if(files.begin(), files.end(), [&](const RegisteredFile& f) { return f.posixPath == posixPath; }),
              files.end());
}

std::optional<std::string> registeredTempPath(const std::string& name) {
  InterruptsBlocked blocked;
  for (const RegisteredFile& f : tempFiles())
    if (!name.empty() && f.name == name) return f.posixPath;
  return std::nullopt;
}

void removeTempFiles() {
  InterruptsBlocked blocked;
  for (const auto& f : tempFiles()) std::remove(f.posixPath.c_str());
  tempFiles().clear();
}

void forgetTempFiles() { tempFiles().clear(); }

int runProgram(const std::function<int()>& body) {
  catchInterrupts();
  int code = 0;
  try {
    code = body();
  } catch (const RunExit& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    conPrintf("\nSorry, Memory exhausted.");
    conPrintf("\nPlease increase the available memory or use the 386 version.");
    code = -1;
  }
  conFlush();
  removeTempFiles();
  return exitStatus(code);
}
