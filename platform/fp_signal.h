// The floating-point exception handler of both programs.
//
// Floating-point traps stay masked (the IEEE default), so floating-point
// faults give infinities and NaNs and the computation goes on. A SIGFPE
// therefore comes either from another process or raise() - the handler prints
//   "\nWarning: Floating point exception %xd."
// with the signal's sub-code (si_code, 0 for a signal sent by a process) and
// returns, so the run continues - or from a hardware fault such as an
// integer division by zero. Returning from a hardware fault would execute the
// faulting instruction again and trap forever, so for those the handler
// prints the same warning, flushes output, removes the run's temporary files
// and ends the process with status 255.
#pragma once
#include <string>

// Installs the handler (it stays installed); false when the system refuses.
bool installFpHandler();

// The warning text for a sub-code.
std::string fpWarningText(int subCode);
