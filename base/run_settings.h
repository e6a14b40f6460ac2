// The command line's settings for the whole run, and the totals the drivers
// hand back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/item.h"

struct RunSettings {
  std::string libraryName;
  std::string outpath;
  std::vector<std::string> filePatterns;  // in command-line order, no limit
  bool addFiles = false;
  bool extractMode = false;
  bool viewOnly = false;
  bool usePaths = false;
  bool recurseSubdirs = false;
  bool perFileLibrary = false;
  bool newerOnly = false;
  bool noOverwritePrompt = false;
  // Worker processes for extracting many members: 0 = one per processor.
  int16_t workers = 0;
  int16_t releaseCode = 4;
  uint8_t newLibraryKind = 2;
  bool encodeDrawings = true;
  int16_t rbufSize = 30;
  int16_t compressionType = 1;
  bool lowMemoryStream = true;
  bool removeSysvars = false;
  bool removeTables = false;
  bool removeHandles = false;
  bool removeXdata = false;
  bool keepPaperspace = true;
  bool purgeBlocks = false;
  bool purgeLayers = false;
  bool purgeLinetypes = false;
  bool purgeStyles = false;
  bool quantize = false;
  int16_t quantizeDigits = 8;
  int16_t realSize = 4;
  int16_t dxfDigits = 0;
  ItemList xdataApps;  // one text item "*", or empty with removeXdata
  // -eh: a high-ratio library; while one is written, its name (libraryName
  // then names the scratch library the additions go into).
  bool highRatio = false;
  std::string highRatioTarget;

  // Set by the entry point: true in the extract tool, which lacks the
  // compressing side.
  bool extractTool = false;
  // Temporary file names of the entry point (directory prefix + name).
  std::string tempScratch;    // "$orlib.sb$"
  std::string tempDrawing;    // "$orlib.dwg"
  std::string tempScratch2;   // "$orlib.sp$"
};

// The run's settings (filled once by the entry point before any file is touched).
extern RunSettings runSettings;

// Restores every field to its start value (used by the entry points and tests).
void resetRunSettings();

struct FileTotals {
  uint32_t length = 0;
  uint32_t space = 0;
  uint32_t files = 0;
};
