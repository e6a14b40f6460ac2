// Adaptive frequency model of the Cx coder over 257 symbols (bytes and the
// end symbol 256), kept sorted by frequency: a symbol is coded by halving the
// frequency mass of a row range until one row is left.
//
// This form keeps cumulative frequencies by row instead of the frequencies
// themselves, so that each halving step is a binary search and each update a
// run of increments; it codes exactly the same bits as scanning the
// frequency table row by row. It occupies the model's 1,544 bytes of the
// work area.
#pragma once
#include <cstdint>

#include "compress/cx_bits.h"

inline constexpr int cxSymbols = 257;
inline constexpr int cxEndSymbol = 256;

struct CxModel {
  uint16_t cum[cxSymbols + 1];  // cum[r]: sum of the frequencies of rows 0 .. r-1; cum[257] is the total
  uint16_t rowOf[cxSymbols];    // current row of each symbol
  uint16_t symAt[cxSymbols];    // symbol at each row

  unsigned freq(int row) const { return static_cast<unsigned>(cum[row + 1] - cum[row]); }
  unsigned total() const { return cum[cxSymbols]; }
};
static_assert(sizeof(CxModel) == 1544, "a model takes 1,544 bytes of the work area");

// Every frequency 1, row = symbol.
void cxModelInit(CxModel& m);
// The update after coding the symbol at `row` (also used for the boosts).
void cxModelUpdate(CxModel& m, int row);
// Initial boosts of a block type: model 0 and model 1 of types 1-3.
void cxBoostModel0(CxModel& m, int blockType);
void cxBoostModel1(CxModel& m);

void cxModelEncode(CxModel& m, CxBitWriter& w, int symbol);
int cxModelDecode(CxModel& m, CxBitReader& r);
