// The header of a block record: flags byte, base point (a point record coded
// with the codec state) and external-reference path.
#pragma once
#include <cstdint>
#include <string>

#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"

struct BlockHeader {
  uint8_t flags = 0;
  double base[3] = {0, 0, 0};
  std::string path;  // group 1, empty when none
};

void writeBlockHeader(Codec& codec, DjWriter& w, const BlockHeader& h);
// False after a reported error.
bool readBlockHeader(Codec& codec, DjReader& r, BlockHeader& h);
