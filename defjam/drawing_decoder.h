// The drawing decoder: reads the DJ records of a drawing member back from the
// session's scratch file (after readRecordList) — table records become
// entries of the drawing being written (the kit tables), block records become
// entity lists handed one by one to the caller's sink.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/item.h"
#include "defjam/codec_state.h"
#include "output/dwg_writer.h"
#include "output/shapes.h"

struct LibRecordItem;
class DjReader;

struct DecoderState {
  bool handles = false;  // regenerate handles (the output drawing's HANDLES)
  bool dxf = false;      // DXF output: BLOCK names and SHAPE names as DXF wants them
  // The drawing's next free handle (its HANDSEED). The entities of a block
  // that an earlier drawing of a shared library stored are numbered from it,
  // and the kit header's handle seed follows it past them.
  uint64_t seed = 0;
};

// One drawing's decoder: its codec (the parameters of the library the
// records come from), its state and the shape files it has read for DXF
// shape names.
struct Decoder {
  // `out`: the output state the decoded tables and held-back VIEWPORTs go
  // to (its name caches and viewports).
  Decoder(OutputState& out, const CodecParams& params, bool dxf = false);
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  OutputState& out;
  Codec codec;
  DecoderState state;
  std::map<std::string, std::vector<ShapeInfo>> shapeFiles;
};

// Receives each entity for output; false when the output refuses it.
using EntitySink = std::function<bool(ItemList&)>;

// Decodes one record of the record list. Block records hand their entities
// to `sink` (VIEWPORTs go to d.out.viewports instead in DWG mode). A failure
// (status 255) carries the codec messages, held back while it decodes: the
// driver prints them as it ends the run.
[[nodiscard]] Status decodeRecord(Decoder& decoder, LibRecordItem* record, const EntitySink& sink = {});

// Decodes every linetype record, then every style and layer record of the
// record list in list order into the kit tables (a drawing without prototype);
// stops at the first failure.
[[nodiscard]] Status decodeTableRecords(Decoder& decoder);

// The block header of a record, after resetting the codec state and priming
// it from the record's defjam prototype; false after a reported error.
struct BlockHeader;
bool readRecordHeader(Decoder& decoder, LibRecordItem* record, DjReader& r, BlockHeader& h);

// writeDwg's source over the record list: the drawing's own record and the
// block records that follow it in list order.
class DefjamDrawingSource : public DrawingSource {
 public:
  // Decodes through `decoder`, which outlives it.
  explicit DefjamDrawingSource(Decoder& decoder);
  // Also takes the handle seed of the drawing being written (the kit header).
  void setHandles(bool on) override;
  int blockCount() const override { return static_cast<int>(blocks_.size()); }
  uint8_t blockFlags(int k) const override;
  std::string blockName(int k) const override;
  bool drawingEntities(std::vector<ItemList>& out) override;
  bool blockEntities(int k, std::vector<ItemList>& out) override;
  bool eachDrawingEntity(const EachEntity& each) override;
  bool eachBlockEntity(int k, const EachEntity& each) override;
  // The failure of the last read (its codec messages).
  Status failure() const override { return failure_; }

 private:
  bool decoded(Status status);
  Decoder& decoder_;
  std::vector<LibRecordItem*> blocks_;
  // The flags byte of each block's data once read (-1: not yet); the
  // scratch file does not change while the drawing is written.
  mutable std::vector<int16_t> flags_;
  Status failure_;
};
