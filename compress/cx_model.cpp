#include "compress/cx_model.h"

namespace {

// Smallest index i in [from, to] with cum[i] >= target (cum[to] >= target).
inline int firstCumAtLeast(const uint16_t* cum, int from, int to, unsigned target) {
  while (from < to) {
    int mid = (from + to) >> 1;
    if (cum[mid] >= target)
      to = mid;
    else
      from = mid + 1;
  }
  return from;
}

}  // namespace

void cxModelInit(CxModel& m) {
  for (int r = 0; r <= cxSymbols; ++r) m.cum[r] = static_cast<uint16_t>(r);
  for (int s = 0; s < cxSymbols; ++s) {
    m.rowOf[s] = static_cast<uint16_t>(s);
    m.symAt[s] = static_cast<uint16_t>(s);
  }
}

void cxModelUpdate(CxModel& m, int row) {
  // The frequency at `row` grows by one and moves up to the first row of its
  // run of equal frequencies; in the frequency column only that first row
  // changes, by one.
  unsigned old = m.freq(row);
  int j = row;
  if (row > 0 && m.freq(row - 1) == old) {
    int lo = 0, hi = row - 1;  // the run starts in [lo, hi]
    while (lo < hi) {
      int mid = (lo + hi) >> 1;
      if (m.freq(mid) > old)
        lo = mid + 1;
      else
        hi = mid;
    }
    j = lo;
    uint16_t a = m.symAt[j], b = m.symAt[row];
    m.symAt[j] = b;
    m.symAt[row] = a;
    m.rowOf[b] = static_cast<uint16_t>(j);
    m.rowOf[a] = static_cast<uint16_t>(row);
  }
  uint16_t* c = m.cum;
  for (int i = j + 1; i <= cxSymbols; ++i) c[i] = static_cast<uint16_t>(c[i] + 1);
}

void cxBoostModel0(CxModel& m, int blockType) {
  if (blockType == 1) {
    for (int i = 0; i < 4; ++i) cxModelUpdate(m, 1);
    for (int i = 0; i < 3; ++i) cxModelUpdate(m, 2);
    for (int i = 0; i < 2; ++i) cxModelUpdate(m, 3);
  } else {
    for (int i = 0; i < 64; ++i) cxModelUpdate(m, 0);
  }
}

void cxBoostModel1(CxModel& m) {
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 4; ++i) cxModelUpdate(m, row);
}

void cxModelEncode(CxModel& m, CxBitWriter& w, int symbol) {
  const int row = m.rowOf[symbol];
  const uint16_t* cum = m.cum;
  int lo = 0;
  int end = cxSymbols;  // the range is rows lo .. end-1
  unsigned t = m.total();
  while (m.freq(lo) < t) {
    unsigned target = cum[lo] + (t >> 1);
    int i = firstCumAtLeast(cum, lo + 1, end, target);  // rows lo .. i-1 form the first part
    unsigned s = cum[i] - cum[lo];
    if (row < i) {
      w.bit(0);
      t = s;
      end = i;
    } else {
      w.bit(1);
      t -= s;
      lo = i;
    }
  }
  cxModelUpdate(m, lo);
}

int cxModelDecode(CxModel& m, CxBitReader& r) {
  const uint16_t* cum = m.cum;
  int lo = 0;
  int end = cxSymbols;
  unsigned t = m.total();
  while (m.freq(lo) < t) {
    unsigned target = cum[lo] + (t >> 1);
    int i = firstCumAtLeast(cum, lo + 1, end, target);
    unsigned s = cum[i] - cum[lo];
    if (r.bit() == 0) {
      t = s;
      end = i;
    } else {
      t -= s;
      lo = i;
    }
  }
  int symbol = m.symAt[lo];
  cxModelUpdate(m, lo);
  return symbol;
}
