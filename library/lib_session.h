// The one open library of the run and its error flag.
#pragma once
#include <cstdint>
#include <cstdio>

struct LibSession {
  std::FILE* libraryFile = nullptr;  // the open library, or none
  std::FILE* tempFile = nullptr;     // the session's scratch file, or none
  int version = 30;                  // two-digit format version of the open library
  int libraryKind = 2;               // the "L" property: 0 shared, 1 whole, 2 archive
  int packingMethod = 1;             // the "C" property (0 when absent)
  int mode = 0;                      // 100 while adding files, 101 while listing or extracting
  // In mode 101: the first item of the record list is the extraction target
  // (its stream is copied without a length prefix).
  bool firstRecordIsTarget = false;
  // Set by a failing library, stream or codec operation; the drivers test it
  // after each file or member and stop the run.
  bool errorFlag = false;
};

extern LibSession libSession;
