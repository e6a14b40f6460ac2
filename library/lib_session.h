// The one open library of the run and its error flag.
#pragma once

struct LibSession {
  // Set by a failing library, stream or codec operation; the drivers test it
  // after each file or member and stop the run.
  bool errorFlag = false;
};

extern LibSession libSession;
