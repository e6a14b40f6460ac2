// The DWG drawing writer: the order in which header, entities, tables, block
// definitions and application ids go through the kit.
#include "output/dwg_writer.h"

#include <algorithm>

#include "access/drawing_tables.h"
#include "dwgkit/dwg_write.h"
#include "dwgkit/kit.h"
#include "output/new_drawing.h"
#include "output/entity_output.h"
#include "platform/console.h"
#include "base/utils.h"

namespace {

constexpr int blockNameMax = 32;

bool isViewport(const ItemList& list) {
  const Item* head = list.head();
  return head && head->code == 0 && head->text == "VIEWPORT";
}

Item* idItem(const ItemList& list) {
  for (Item* it = list.head(); it; it = it->next)
    if (it->code == 69) return it;
  return nullptr;
}

int viewportId(const ItemList& list) {
  const Item* it = idItem(list);
  return it ? it->value.i16 : 0;
}

Status outputFailure(const std::string& path) {
  return Status::failure(kExitWarning, "Error opening output file " + path + "\n");
}

Status createOutput(KitWriterState& w, const std::string& path, FileHandle file = {}) {
  KitSession& kit = drawingState.kit;
  if (!(file ? kitCreateDwg(w, kit, std::move(file), path) : kitCreateDwg(w, kit, path, 4096)))
    return outputFailure(path);
  return Status::ok();
}

// Writes the entities a source hands out; once one cannot be written, the
// rest are passed over and `status` keeps why.
struct EntityWriting {
  OutputState& out;
  Status status;
  void write(ItemList& list) {
    if (status.isOk()) status = writeEntity(out, list);
  }
};

void putAllEntries(KitWriterState& w, int kind) {
  kitBeginTable(w, kind);
  for (const KitTableEntry& e : drawingState.kit.tables[kind]) {
    drawingState.kit.tableEntry = e;
    kitPutTableEntry(w, kind);
  }
}

// Copies the entities of the drawing open for reading, field for field.
void copyReadEntities(KitWriterState& w) {
  KitSession& kit = drawingState.kit;
  kitRewindEntities(kit);
  kitBeginEntities(w);
  while (kitNextEntity(kit) == 1) {
    kitPutEntityCommon(w);
    if (kit.entity.hasXdata && kitReadXdataStart(kit)) {
      kitBeginXdata(w);
      while (kitNextXdataItem(kit)) {
        kitPutXdataItem(w);
      }
    }
    kitReadEntityBody(kit);
    kitPutEntityBody(w);
    kitEndEntity(w);
  }
}

// A block name as the block table holds it.
std::string tableBlockName(const std::string& name) {
  std::string cut = copyBounded(name, blockNameMax, true);
  if (!cut.empty() && cut[0] == '*') {
    while (cut.size() > 1 && cut.back() >= '0' && cut.back() <= '9') cut.pop_back();
  }
  return cut;
}

// Anonymous block numbers kept only below the largest block table the
// reader takes (the entries between are written, deleted).
constexpr int keptNumberLimit = 6553;

// The number an anonymous block's name carries ("*D13": 13), or -1.
int anonymousNumber(const std::string& name) {
  if (name.size() < 2 || name[0] != '*') return -1;
  size_t digits = name.size();
  while (digits > 1 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == name.size() || name.size() - digits > 4) return -1;
  int n = std::stoi(name.substr(digits));
  return n < keptNumberLimit ? n : -1;
}

// The block table entry of each block record. An anonymous block's number
// is its entry in the drawing stored ("*D13" was entry 13, the entries of
// deleted blocks counted): it keeps that entry, unless an earlier record
// took the number. Every other block takes the first free entry after the
// record before it, so that a drawing's table comes back in its order.
std::vector<int> blockSlots(const DrawingSource& source) {
  const int count = source.blockCount();
  std::vector<int> slots(static_cast<size_t>(count), -1);
  std::vector<bool> taken;
  auto take = [&](int k, int slot) {
    if (taken.size() <= static_cast<size_t>(slot)) taken.resize(static_cast<size_t>(slot) + 1, false);
    taken[static_cast<size_t>(slot)] = true;
    slots[static_cast<size_t>(k)] = slot;
  };
  auto isTaken = [&](int slot) { return static_cast<size_t>(slot) < taken.size() && taken[slot]; };
  for (int k = 0; k < count; ++k) {
    int n = anonymousNumber(source.blockName(k));
    if (n >= 0 && !isTaken(n)) take(k, n);
  }
  int next = 0;
  for (int k = 0; k < count; ++k) {
    if (slots[static_cast<size_t>(k)] < 0) {
      while (isTaken(next)) ++next;
      take(k, next);
    }
    next = slots[static_cast<size_t>(k)] + 1;
  }
  return slots;
}

// The block table: each record at its entry, deleted entries between.
void putBlockTable(KitWriterState& w, DrawingSource& source, const std::vector<int>& slots) {
  KitSession& kit = drawingState.kit;
  std::vector<int> recordAt;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (recordAt.size() <= static_cast<size_t>(slots[k])) recordAt.resize(static_cast<size_t>(slots[k]) + 1, -1);
    recordAt[static_cast<size_t>(slots[k])] = static_cast<int>(k);
  }
  kitBeginTable(w, kitBlockTable);
  for (size_t slot = 0; slot < recordAt.size(); ++slot) {
    const int k = recordAt[slot];
    kit.tableEntry = KitTableEntry{};
    kit.tableEntry.kind = kitBlockTable;
    kit.tableEntry.link = -1;
    if (k < 0) {
      kit.tableEntry.deleted = true;
    } else {
      kit.tableEntry.flags = source.blockFlags(k);
      kit.tableEntry.name = tableBlockName(source.blockName(k));
      if (kit.tableEntry.flags & 0x04) kit.tableEntry.link = static_cast<int16_t>(slot);
    }
    kitPutTableEntry(w, kitBlockTable);
  }
}

// A BLOCK entity stores its block's whole name, an anonymous block's with
// the number of its entry ("*D13"; the table entry has "*D"), as the CAD
// application writes it.
void nameBlockEntity(ItemList& list, const std::string& name) {
  Item* head = list.head();
  if (!head || head->code != 0 || head->text != "BLOCK") return;
  Item* item = findItem(head, 2);
  if (!item) {
    item = newItem(2);
    item->next = head->next;
    head->next = item;
  }
  item->text = copyBounded(name, blockNameMax, false);
}

}  // namespace

bool ListDrawingSource::drawingEntities(std::vector<ItemList>& out) {
  out = std::move(entities);
  entities.clear();
  return true;
}

bool ListDrawingSource::blockEntities(int k, std::vector<ItemList>& out) {
  out = std::move(blocks[k].entities);
  blocks[k].entities.clear();
  return true;
}

bool DrawingSource::eachDrawingEntity(const EachEntity& each) {
  std::vector<ItemList> lists;
  if (!drawingEntities(lists)) return false;
  for (ItemList& list : lists) each(list);
  return true;
}

bool DrawingSource::eachBlockEntity(int k, const EachEntity& each) {
  std::vector<ItemList> lists;
  if (!blockEntities(k, lists)) return false;
  for (ItemList& list : lists) each(list);
  return true;
}

namespace {

// The viewport entity headers (VX table) of release 11 and 12 output: one
// for each viewport written (by id, 1 to `viewports`), after the entry of
// the model-space viewport; without viewports, the table as read.
void putVxTable(KitWriterState& w, const std::vector<ItemList>& viewportList, int viewports) {
  KitSession& kit = drawingState.kit;
  kitBeginTable(w, kitVxTable);
  if (!viewportList.empty()) {
    kit.tableEntry = KitTableEntry{};
    kit.tableEntry.kind = kitVxTable;
    kitPutVxEntry(w, 0);
    int number = 0;
    for (int i = 1; i <= viewports; ++i) {
      auto it = std::find_if(viewportList.begin(), viewportList.end(), [i](const ItemList& l) {
        return isViewport(l) && viewportId(l) == i;
      });
      if (it == viewportList.end()) continue;
      kit.tableEntry = KitTableEntry{};
      kit.tableEntry.kind = kitVxTable;
      kit.tableEntry.vxOn = true;
      for (const Item* item = it->head(); item; item = item->next)
        if (item->code == 68 && item->value.i16 == 0) kit.tableEntry.vxOn = false;
      kitPutVxEntry(w, ++number);
    }
  } else {
    const auto& vx = kit.tables[kitVxTable];
    for (size_t i = 0; i < vx.size(); ++i) {
      kit.tableEntry = vx[i];
      kitPutVxEntry(w, static_cast<int>(i));
    }
  }
}

}  // namespace

Status DrawingSource::failure() const { return Status::error(""); }

Result<int> writeViewportsInIdOrder(OutputState& out) {
  // Stable order by id (ids 1 and up); each list is written once, even when
  // ids repeat.
  std::vector<ItemList*> order;
  for (ItemList& list : out.viewports)
    if (isViewport(list) && viewportId(list) >= 1) order.push_back(&list);
  std::stable_sort(order.begin(), order.end(), [](const ItemList* a, const ItemList* b) {
    return viewportId(*a) < viewportId(*b);
  });
  int n = 0;
  for (ItemList* list : order) {
    idItem(*list)->value.i16 = static_cast<int16_t>(++n);
    QOR_TRY(writeEntity(out, *list));
  }
  return n;
}

Status writeDwg(OutputState& out, const std::string& path, bool haveProto, DrawingSource& source) {
  return writeDwg(out, FileHandle{}, path, haveProto, source);
}

Status writeDwg(OutputState& out, FileHandle file, const std::string& path, bool haveProto, DrawingSource& source) {
  KitSession& kit = drawingState.kit;
  KitWriterState& w = out.dwg;
  QOR_TRY(createOutput(w, path, std::move(file)));
  const int version = kit.header.kitVersion;
  out.versionCode = version + 7;
  kitSetVersion(w, version);
  source.setHandles(kit.header.vars.handles != 0);
  kitWriteHeader(w);
  const std::vector<int> slots = blockSlots(source);
  out.blockSlots = slots;
  clearLookupCaches(out);

  if (haveProto)
    copyReadEntities(w);
  else
    kitBeginEntities(w);
  out.entitiesBegun = 1;
  out.viewportCounter = 1;
  resetRememberedValues(out);

  EntityWriting writing{out, Status::ok()};
  const bool read = source.eachDrawingEntity([&out, &writing](ItemList& list) {
    if (isViewport(list))
      out.viewports.push_back(std::move(list));
    else
      writing.write(list);
  });
  QOR_TRY(writing.status);
  if (!read) return source.failure();
  endEntityRun(out);
  Result<int> writtenViewports = writeViewportsInIdOrder(out);
  QOR_TRY(writtenViewports.status());
  const int viewports = writtenViewports.value();

  putBlockTable(w, source, slots);
  for (int kind : {kitLayerTable, kitStyleTable, kitLinetypeTable, kitViewTable}) putAllEntries(w, kind);
  if (version > 2) {
    putAllEntries(w, kitUcsTable);
    putAllEntries(w, kitVportTable);
  }
  if (version > 3) {
    putAllEntries(w, kitDimstyleTable);
    putVxTable(w, out.viewports, viewports);
  }
  kitEndTables(w);

  for (int k = 0; k < source.blockCount(); ++k) {
    kitBeginBlockEntities(w, slots[static_cast<size_t>(k)]);
    std::string name = source.blockName(k);
    if (!name.empty() && name[0] == '*') name = tableBlockName(name) + std::to_string(slots[static_cast<size_t>(k)]);
    const bool blockRead = source.eachBlockEntity(k, [&name, &writing](ItemList& list) {
      nameBlockEntity(list, name);
      writing.write(list);
    });
    QOR_TRY(writing.status);
    if (!blockRead) return source.failure();
    endEntityRun(out);
  }
  out.blockSlots.clear();
  if (version > 3) putAllEntries(w, kitAppidTable);
  // The viewport list belongs to the drawing just written.
  out.viewports.clear();
  // The source may have given out handles past the seed the header had.
  std::copy(std::begin(kit.header.vars.handseed), std::end(kit.header.vars.handseed), w.header.vars.handseed);
  if (!kitFinishDwg(w)) return outputFailure(path);
  return Status::ok();
}

Status writePrototype(OutputState& out, const std::string& path) {
  KitSession& kit = drawingState.kit;
  KitWriterState& w = out.dwg;
  QOR_TRY(createOutput(w, path));
  const int version = kit.header.kitVersion;
  out.versionCode = version + 7;
  kitSetVersion(w, version);
  // The kit may write a newer release than the drawing's.
  takeNewDrawingValues(kit.header, version, w.version);
  ownTableEntries(kit.tables, version, w.version);
  if (out.options.removeHandles) kit.header.vars.handles = 0;
  if (!out.options.keepPaperspace || out.options.removeXdata) kit.header.vars.tilemode = 1;
  kitWriteHeader(w);
  out.entitiesBegun = 0;
  if (!out.viewports.empty()) QOR_TRY(writeViewportsInIdOrder(out).status());
  if (!out.entitiesBegun) {
    kitBeginEntities(w);
    out.entitiesBegun = 1;
  }
  kitBeginTable(w, kitBlockTable);
  for (int kind : {kitLayerTable, kitStyleTable, kitLinetypeTable, kitViewTable}) putAllEntries(w, kind);
  if (version > 2) {
    putAllEntries(w, kitUcsTable);
    putAllEntries(w, kitVportTable);
  }
  if (version > 3) {
    putAllEntries(w, kitAppidTable);
    putAllEntries(w, kitDimstyleTable);
    kitBeginTable(w, kitVxTable);
    if (out.options.keepPaperspace) {
      int number = 0;
      for (const KitTableEntry& e : kit.tables[kitVxTable]) {
        if (e.deleted) continue;
        kit.tableEntry = e;
        kitPutVxEntry(w, number++);
      }
    }
  }
  kitEndTables(w);
  out.viewports.clear();
  if (!kitFinishDwg(w)) return outputFailure(path);
  return Status::ok();
}
