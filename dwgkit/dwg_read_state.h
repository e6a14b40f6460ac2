// The reader's state for the drawing in hand (internal to dwgkit/dwg_read_*).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dwgkit/kit.h"

enum KitSection : int { kitSecEntities = 0, kitSecBlocks, kitSecExtras };

struct KitReadState {
  std::vector<uint8_t> file;  // the whole drawing
  bool open = false;
  bool headerRead = false;
  int version = -1;

  // Table cursors of kitReadTableEntry.
  size_t tableCursor[kitTableKinds] = {};

  // The entity walk.
  int section = kitSecEntities;
  size_t pos = 0;             // file offset of the next record
  size_t steps = 0;           // records passed in this walk (bounds jump loops)
  bool inBlock = false;       // walking one block definition
  int blockIndex = -1;
  size_t blockStart = 0;      // file offset of that block's BLOCK entity
  bool blockEnded = false;    // its ENDBLK was delivered
  bool walkEnded = false;

  // The entity in hand.
  bool haveEntity = false;
  size_t entityStart = 0;
  size_t entityEnd = 0;       // end of the fields (before the CRC, where stored)
  size_t bodyPos = 0;
  size_t xdataNext = 0;       // index of the next item for kitNextXdataItem
};

extern KitReadState kitState;

// Records an error in kitDiag and returns 0.
int kitFail(const std::string& what);
// The bounds [begin, end) of a section in the file.
void kitSectionBounds(int section, size_t& begin, size_t& end);
