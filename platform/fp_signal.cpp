#include "platform/fp_signal.h"

void installFpHandler() {}
std::string fpWarningText(int) { return {}; }
