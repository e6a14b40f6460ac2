#include "tools/coding_run.h"

#include "library/lib_session.h"

namespace {
CodingRun run;
}  // namespace

CodingRun& codingRun() { return run; }

void deriveRunCodecParams() { deriveCodecParams(libSession.properties, run.params); }

void resetCodingRun() { run = CodingRun{}; }
