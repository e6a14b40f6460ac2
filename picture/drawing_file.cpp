/*
 * Turns a DWG file into a picture, and optionally into an SVG file, by feeding the loaded drawing
 * to the picture builder through a DrawingSource. Block and top-level reads share one walk, which
 * steps from entity to entity and collects their lists until the section ends or a read fails. The
 * source reads on demand, so the drawing has to stay open until drawPicture returns. The first
 * failing status is kept aside and copied into the picture.
 */
#include "picture/drawing_file.h"

#include <cstdio>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "base/utils.h"
#include "base/item.h"
#include "output/dwg_writer.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace picture {
namespace {

// The live blocks of the drawing in hand (table order), then its entities,
// with all extended data (SHAPEs name their shape as "FONT*NUMBER").
class DwgFileSource : public DrawingSource {
 public:
  explicit DwgFileSource(DrawingState& drawing) : drawing_(drawing) {
    // Skipping deleted blocks makes k an index into names_, not into the block table: with A,
    // deleted B and C, k = 1 is C.
    for (const BlockEntry& b : drawing.blocks)
      if (!b.deleted) names_.push_back(b.name);
    apps_.append(newItem(ctString))->text.assign(1, '*');
  }
  int blockCount() const override { return static_cast<int>(names_.size()); }
  uint8_t blockFlags(int) const override { return 0; }
  std::string blockName(int k) const override { return names_[k]; }

  bool drawingEntities(std::vector<ItemList>& out) override {
    EntityName name{};
    return walkFrom(nullptr, name, out);
  }
  bool blockEntities(int k, std::vector<ItemList>& out) override {
    Result<ItemList> found = blockSearch(drawing_, names_[k]);
    if (found.failed()) return failWith(found.status());
    ItemList block = found.take();
    if (!block) return false;
    Item* self = findItem(block.head(), -2);
    EntityName name = self ? self->value.name : EntityName{};
    // The BLOCK goes out before its entities, so a walk that fails later still leaves the base
    // point and the entities read so far. Without a -2 item the definition alone counts as a
    // complete read.
    out.push_back(std::move(block));
    return !self || walkFrom(&name, name, out);
  }
  // The failure that stopped a read, when it would end a run.
  const Status& fatal() const { return failure_; }

 private:
  // From the entity after `from` (null: the start of the section) to the end
  // of the walk.
  bool walkFrom(const EntityName* from, EntityName name, std::vector<ItemList>& out) {
    const EntityName* at = from;
    for (;;) {
      EntityName next{};
      Result<EntityStep> step = entityNext(drawing_, at, &next);
      if (step.failed()) return failWith(step.status());
      // Only a proper end counts as success; any other step returns false with no status recorded,
      // so the picture is damaged but readFailure stays ok.
      if (step.value() != EntityStep::entity) return step.value() == EntityStep::end;
      name = next;
      at = &name;
      Result<ItemList> list = entityGet(drawing_, &name, apps_.head());
      if (list.failed()) return failWith(list.status());
      if (!list.value()) return false;
      out.push_back(list.take());
    }
  }
  bool failWith(const Status& failure) {
    // drawPicture goes on to the next block after a false, so later failures must not overwrite
    // the first.
    if (failure_.isOk()) failure_ = failure;
    return false;
  }

  DrawingState& drawing_;
  Status failure_;
  std::vector<std::string> names_;
  ItemList apps_;
};

}  // namespace

Result<bool> pictureOfDwgFile(DrawingState& drawing, const std::string& path, const std::string& shapeFolder, AccessOptions options,
                              Picture& out) {
  Result<bool> loaded = loadDrawing(drawing, path, std::move(options));
  // Nothing has been drawn here, so `out` is still as the caller passed it.
  if (loaded.failed() || !loaded.value()) return loaded;
  DwgFileSource source(drawing);
  drawPicture(drawing, source, out, {}, shapeFolder);
  out.readFailure = source.fatal();
  closeDrawing(drawing);
  return true;
}

Result<bool> pictureOfDwgFile(DrawingState& drawing, const std::string& path, Picture& out) {
  return pictureOfDwgFile(drawing, path, splitPath(path).dir.value_or(std::string()), {}, out);
}

Status writeDwgFileSvg(DrawingState& drawing, const std::string& dwgPath, const std::string& svgPath, Status* readFailure) {
  Picture picture;
  Result<bool> drawn = pictureOfDwgFile(drawing, dwgPath, picture);
  QOR_TRY(drawn.status());
  if (readFailure) *readFailure = picture.readFailure;
  if (!drawn.value()) return Status::failure(kExitWarning, "\nUnrecognized .DWG format: " + dwgPath + ".\n");
  std::string svg = pictureSvg(picture);
  FileHandle file = openFileHandle(svgPath, "wb");
  if (!file) return Status::failure(kExitWarning, "\nCannot open " + svgPath + ".\n");
  bool ok = std::fwrite(svg.data(), 1, svg.size(), file.get()) == svg.size();
  // Buffered bytes may reach the disk only at fclose, so its result counts too; release() keeps
  // the handle from closing the file again.
  if (std::fclose(file.release()) != 0) ok = false;
  if (!ok) return Status::failure(kExitWarning, "\nCannot write to " + svgPath + ".\n");
  return Status::ok();
}

}  // namespace picture
