// A DrawingSource over the drawing access layer: the blocks and entities of a
// DWG file opened by loadDrawing, as the decoder would hand them out of a
// library member, SHAPEs named from their shape files (tests of the writers
// use it to compare with what the CAD application wrote).
#pragma once
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "tests/entity_walk.h"
#include "base/item.h"
#include "output/dwg_writer.h"
#include "output/shapes.h"

struct DrawingReadSource : DrawingSource {
  // The live blocks of the drawing in hand, in table order.
  DrawingReadSource() {
    for (const BlockEntry& b : drawingState.blocks) {
      if (!b.deleted) names.push_back(b.name);
    }
    apps.append(newItem(ctString))->text = "*";
  }
  int blockCount() const override { return static_cast<int>(names.size()); }
  uint8_t blockFlags(int) const override { return 0; }
  std::string blockName(int k) const override { return names[k]; }

  bool drawingEntities(std::vector<ItemList>& out) override {
    EntityName name{}, next{};
    for (int r = nextEntity(nullptr, &name); r == resNormal; name = next) {
      Item* list = getEntity(&name, apps.head());
      if (!list) return false;
      recoverShapeName(list);
      // The VIEWPORTs come from the prototype drawing (here the drawing
      // itself), after the others, as on extraction.
      if (list->text == "VIEWPORT" && !withViewports) freeItemList(list);
      else out.emplace_back(list);
      r = nextEntity(&name, &next);
    }
    return true;
  }

  bool blockEntities(int k, std::vector<ItemList>& out) override {
    Item* block = findBlock(names[k]);
    if (!block) return false;
    Item* self = findItem(block, -2);
    EntityName name = self ? self->value.name : EntityName{0, 0};
    out.emplace_back(block);
    EntityName next{};
    for (int r = nextEntity(&name, &next); r == resNormal; r = nextEntity(&name, &next)) {
      name = next;
      Item* list = getEntity(&name, apps.head());
      if (!list) return false;
      recoverShapeName(list);
      out.emplace_back(list);
    }
    return true;
  }

  std::vector<std::string> names;
  ItemList apps;
  bool withViewports = false;  // the drawing's VIEWPORTs among its entities
};
