#include "platform/fp_signal.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "platform/console.h"
#include "platform/fatal.h"

namespace {
void onFloatingPointException(int, siginfo_t* info, void*) {
  // si_code > 0 (below SI_KERNEL) marks a fault of the running instruction;
  // other codes mark a signal sent by a process.
  bool fault = info && info->si_code > 0 && info->si_code < SI_KERNEL;
  conPrintf("\nWarning: Floating point exception %xd.", fault ? static_cast<unsigned>(info->si_code) : 0u);
  if (!fault) return;
  // The faulting instruction would run again on return and trap forever.
  conFlush();
  removeTempFiles();
  _exit(255);
}
}  // namespace

std::string fpWarningText(int subCode) {
  char text[64];
  std::snprintf(text, sizeof text, "\nWarning: Floating point exception %xd.", static_cast<unsigned>(subCode));
  return text;
}

bool installFpHandler() {
  struct sigaction action {};
  action.sa_sigaction = onFloatingPointException;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGFPE, &action, nullptr) == 0;
}
