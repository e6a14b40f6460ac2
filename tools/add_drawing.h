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
  // False when the drawing could not be stored encoded: it is no drawing the
  // kit reads, its entities could not all be read, or its encoding did not
  // decode to the drawing as read. Nothing was written for it and the
  // library is closed; `notice` says why, and the caller stores the file as
  // a stream instead.
  bool encoded = true;
  std::string notice;
};

// Stores the drawing at `path` under `storedName` in the library file; ends
// the run on every failure the library cannot survive.
[[nodiscard]] StoredDrawing storeDrawing(const std::string& libraryFile, const std::string& path,
                                         const std::string& storedName, const std::string& shortName, uint32_t size,
                                         uint16_t time, uint16_t date);

// Where the prototype drawing is written while a drawing is added: the
// scratch name under TEMP when it is set, else in the current directory.
std::string prototypeScratchName();

// The listing's type text of an encoded drawing in the open library:
// "maximum" or "normal", with " q" and the digit when coordinates are
// quantised.
std::string encodedTypeText();
