// The catalogue of a library (--catalog DIR/): every drawing member drawn
// as an SVG file in DIR, and DIR's index.html showing them with the other
// members, without recreating any drawing.
#pragma once
#include <string>

#include "tools/run_state.h"

// Writes the catalogue of the library `libraryName` (checked, with its
// extension) into directory `dir` (made when missing; a DOS path as given,
// case kept). Returns 0; failures reading the library end the run.
int writeCatalog(RunState& run, const std::string& libraryName, const std::string& dir);
