// The compress tool's drawing path: a drawing taken apart by the encoder into
// its entity member ("_DWE"), with its prototype drawing ("_DWG"), its stored
// system variables ("_SV") or its handle seed ("_HSD").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What storing one drawing left behind.
struct StoredDrawing {
  bool opened = false;                  // the library opened (and must be closed)
  std::vector<uint32_t> spacePositions; // space fields of the member records written
};

// Stores the drawing at `path` under `storedName` in the library file; ends
// the run on every failure the library cannot survive.
StoredDrawing storeDrawing(const std::string& libraryFile, const std::string& pattern, const std::string& path,
                           const std::string& storedName, const std::string& shortName, uint32_t size,
                           uint16_t time, uint16_t date);

// The listing's type text of an encoded drawing in the open library:
// "maximum" or "normal", with " q" and the digit when coordinates are
// quantised.
std::string encodedTypeText();
