// Whole DWG drawings through the kit: writeDwg rebuilds a drawing member,
// writePrototype writes a drawing's header, tables and paper-space viewports.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/item.h"
#include "base/status.h"
#include "output/entity_output.h"
#include "platform/file_ops.h"

// Where writeDwg's blocks and entities come from: the drawing's own record
// and its block records, in record-list order, decoded into entity lists.
class DrawingSource {
 public:
  virtual ~DrawingSource() = default;
  // Whether the decoder regenerates handles (header variable HANDLES != 0).
  virtual void setHandles(bool /*on*/) {}
  virtual int blockCount() const = 0;
  // The first byte of block record k's stored data, and its block name.
  virtual uint8_t blockFlags(int k) const = 0;
  virtual std::string blockName(int k) const = 0;
  // The entity lists of the drawing's own record / of block record k (BLOCK
  // ... ENDBLK); false when decoding failed (the decoder has reported it).
  virtual bool drawingEntities(std::vector<ItemList>& out) = 0;
  virtual bool blockEntities(int k, std::vector<ItemList>& out) = 0;
  // The same lists handed to `each` one at a time as they are decoded, so
  // that a drawing is written without holding all its entities at once; by
  // default through drawingEntities / blockEntities.
  using EachEntity = std::function<void(ItemList&)>;
  virtual bool eachDrawingEntity(const EachEntity& each);
  virtual bool eachBlockEntity(int k, const EachEntity& each);
  // Why the last of these reads failed, as the run ends on it; by default a
  // failure without words (the source reported it itself).
  virtual Status failure() const;
};

// A source holding its entity lists in memory.
struct ListDrawingSource : DrawingSource {
  struct Block {
    uint8_t flags = 0;
    std::string name;
    std::vector<ItemList> entities;
  };
  std::vector<ItemList> entities;
  std::vector<Block> blocks;
  bool handles = false;

  void setHandles(bool on) override { handles = on; }
  int blockCount() const override { return static_cast<int>(blocks.size()); }
  uint8_t blockFlags(int k) const override { return blocks[k].flags; }
  std::string blockName(int k) const override { return blocks[k].name; }
  bool drawingEntities(std::vector<ItemList>& out) override;
  bool blockEntities(int k, std::vector<ItemList>& out) override;
};

// Writes the drawing as a DWG file of the kit header's release from the kit header,
// the kit tables and the source; with a prototype drawing open for reading, its
// entities are copied first. A file that cannot be made or finished is a
// failure (status 1, "Error opening output file %s\n"), and so are an entity
// writeEntity refuses and a read the source fails (source.failure()).
[[nodiscard]] Status writeDwg(OutputState& out, const std::string& path, bool haveProto, DrawingSource& source);
// The same into `file`, already created as `path` and open for writing.
[[nodiscard]] Status writeDwg(OutputState& out, FileHandle file, const std::string& path, bool haveProto,
                              DrawingSource& source);

// Writes the prototype drawing of the drawing read: header, tables and the
// viewport list; no other entities and no block definitions. Fails as
// writeDwg does.
[[nodiscard]] Status writePrototype(OutputState& out, const std::string& path);

// The viewport list in id order, renumbered 1, 2, ... and written through
// writeEntity; the number written.
[[nodiscard]] Result<int> writeViewportsInIdOrder(OutputState& out);
