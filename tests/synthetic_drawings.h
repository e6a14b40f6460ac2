// Drawings made by our own DWG writer that hold what the sample drawings
// rarely or never do: every entity type with its optional fields set,
// every kind of extended data, odd table entries, long and unusual texts and
// reals near the limits of a double.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/item.h"

struct SyntheticDrawing {
  std::string name;  // upper-case file name
  int kitVersion = 4;
  // What was written: the drawing's entities (in the order given to the
  // writer) and each block's entities (BLOCK ... ENDBLK), as item lists.
  std::vector<ItemList> entities;
  std::vector<std::pair<std::string, std::vector<ItemList>>> blocks;

  SyntheticDrawing() = default;
  SyntheticDrawing(SyntheticDrawing&&) noexcept = default;
  SyntheticDrawing& operator=(SyntheticDrawing&&) noexcept = default;
};

// Writes the synthetic drawings into dir (through writeDwg, so the process's
// drawing state is replaced) and returns what each holds.
std::vector<SyntheticDrawing> writeSyntheticDrawings(const std::filesystem::path& dir);
