/*
 * Derives the run's codec parameters from the open library's properties.
 */
#include "tools/coding_run.h"

#include "library/lib_session.h"

void deriveRunCodecParams(CodingRun& run) { deriveCodecParams(libSession.properties, run.params); }
