// The DWG drawing writer: the order in which header, entities, tables, block
// definitions and application ids go through the kit.
#include "output/dwg_writer.h"

#include <algorithm>

#include "dwgkit/dwg_write.h"
#include "dwgkit/dwg_write_state.h"
#include "dwgkit/kit.h"
#include "output/new_drawing.h"
#include "output/entity_output.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tools/run_settings.h"
#include "tools/utils.h"

std::vector<ItemList> viewportList;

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

void createOutput(const std::string& path, FileHandle file = {}) {
  if (!(file ? kitCreateDwg(std::move(file), path) : kitCreateDwg(path, 4096))) {
    conPrintf("Error opening output file %s\n", path.c_str());
    fatalExit(1);
  }
}

void putAllEntries(int kind) {
  kitBeginTable(kind);
  for (const KitTableEntry& e : kitTables[kind]) {
    kitTableEntry = e;
    kitPutTableEntry(kind);
  }
}

// Copies the entities of the drawing open for reading, field for field.
void copyReadEntities() {
  kitRewindEntities();
  kitBeginEntities();
  while (kitNextEntity() == 1) {
    kitPutEntityCommon();
    if (kitEntity.hasXdata && kitReadXdataStart()) {
      kitBeginXdata();
      while (kitNextXdataItem()) {
        kitPutXdataItem();
      }
    }
    kitReadEntityBody();
    kitPutEntityBody();
    kitEndEntity();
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

int writeViewportsInIdOrder() {
  // Stable order by id (ids 1 and up); each list is written once, even when
  // ids repeat.
  std::vector<ItemList*> order;
  for (ItemList& list : viewportList)
    if (isViewport(list) && viewportId(list) >= 1) order.push_back(&list);
  std::stable_sort(order.begin(), order.end(), [](const ItemList* a, const ItemList* b) {
    return viewportId(*a) < viewportId(*b);
  });
  int n = 0;
  for (ItemList* list : order) {
    idItem(*list)->value.i16 = static_cast<int16_t>(++n);
    writeEntity(*list);
  }
  return n;
}

int writeDwg(const std::string& path, bool haveProto, DrawingSource& source) {
  return writeDwg(FileHandle{}, path, haveProto, source);
}

int writeDwg(FileHandle file, const std::string& path, bool haveProto, DrawingSource& source) {
  createOutput(path, std::move(file));
  const int version = kitHeader.kitVersion;
  outputState.versionCode = version + 7;
  kitSetVersion(version);
  source.setHandles(kitHeader.vars.handles != 0);
  kitWriteHeader();

  if (haveProto)
    copyReadEntities();
  else
    kitBeginEntities();
  outputState.entitiesBegun = 1;
  outputState.viewportCounter = 1;
  resetRememberedValues();

  if (!source.eachDrawingEntity([](ItemList& list) {
        if (isViewport(list))
          viewportList.push_back(std::move(list));
        else
          writeEntity(list);
      }))
    fatalExit(-1);
  endEntityRun();
  int viewports = writeViewportsInIdOrder();

  kitBeginTable(kitBlockTable);
  for (int k = 0; k < source.blockCount(); ++k) {
    kitTableEntry = KitTableEntry{};
    kitTableEntry.kind = kitBlockTable;
    kitTableEntry.flags = source.blockFlags(k);
    kitTableEntry.name = tableBlockName(source.blockName(k));
    kitTableEntry.link = static_cast<int16_t>((kitTableEntry.flags & 0x04) ? k : -1);
    kitPutTableEntry(kitBlockTable);
  }
  for (int kind : {kitLayerTable, kitStyleTable, kitLinetypeTable, kitViewTable}) putAllEntries(kind);
  if (version > 2) {
    putAllEntries(kitUcsTable);
    putAllEntries(kitVportTable);
  }
  if (version > 3) {
    putAllEntries(kitDimstyleTable);
    kitBeginTable(kitVxTable);
    if (!viewportList.empty()) {
      kitTableEntry = KitTableEntry{};
      kitTableEntry.kind = kitVxTable;
      kitPutVxEntry(0);
      int number = 0;
      for (int i = 1; i <= viewports; ++i) {
        auto it = std::find_if(viewportList.begin(), viewportList.end(), [i](const ItemList& l) {
          return isViewport(l) && viewportId(l) == i;
        });
        if (it == viewportList.end()) continue;
        kitTableEntry = KitTableEntry{};
        kitTableEntry.kind = kitVxTable;
        kitTableEntry.vxOn = true;
        for (const Item* item = it->head(); item; item = item->next)
          if (item->code == 68 && item->value.i16 == 0) kitTableEntry.vxOn = false;
        kitPutVxEntry(++number);
      }
    } else {
      const auto& vx = kitTables[kitVxTable];
      for (size_t i = 0; i < vx.size(); ++i) {
        kitTableEntry = vx[i];
        kitPutVxEntry(static_cast<int>(i));
      }
    }
  }
  kitEndTables();

  for (int k = 0; k < source.blockCount(); ++k) {
    kitBeginBlockEntities(k);
    if (!source.eachBlockEntity(k, [](ItemList& list) { writeEntity(list); })) fatalExit(-1);
    endEntityRun();
  }
  if (version > 3) putAllEntries(kitAppidTable);
  // The viewport list belongs to the drawing just written.
  viewportList.clear();
  // The source may have given out handles past the seed the header had.
  std::copy(std::begin(kitHeader.vars.handseed), std::end(kitHeader.vars.handseed), kitWriter.header.vars.handseed);
  if (!kitFinishDwg()) {
    conPrintf("Error opening output file %s\n", path.c_str());
    fatalExit(1);
  }
  return resNormal;
}

int writePrototype(const std::string& path) {
  createOutput(path);
  const int version = kitHeader.kitVersion;
  outputState.versionCode = version + 7;
  kitSetVersion(version);
  // The kit may write a newer release than the drawing's.
  takeNewDrawingValues(kitHeader.vars, version, kitWriter.version);
  ownTableEntries(kitTables, version, kitWriter.version);
  if (runSettings.removeHandles) kitHeader.vars.handles = 0;
  if (!runSettings.keepPaperspace || runSettings.removeXdata) kitHeader.vars.tilemode = 1;
  kitWriteHeader();
  outputState.entitiesBegun = 0;
  if (!viewportList.empty())
    writeViewportsInIdOrder();
  if (!outputState.entitiesBegun) {
    kitBeginEntities();
    outputState.entitiesBegun = 1;
  }
  kitBeginTable(kitBlockTable);
  for (int kind : {kitLayerTable, kitStyleTable, kitLinetypeTable, kitViewTable}) putAllEntries(kind);
  if (version > 2) {
    putAllEntries(kitUcsTable);
    putAllEntries(kitVportTable);
  }
  if (version > 3) {
    putAllEntries(kitAppidTable);
    putAllEntries(kitDimstyleTable);
    kitBeginTable(kitVxTable);
    if (runSettings.keepPaperspace) {
      int number = 0;
      for (const KitTableEntry& e : kitTables[kitVxTable]) {
        if (e.deleted) continue;
        kitTableEntry = e;
        kitPutVxEntry(number++);
      }
    }
  }
  kitEndTables();
  viewportList.clear();
  if (!kitFinishDwg()) {
    conPrintf("Error opening output file %s\n", path.c_str());
    fatalExit(1);
  }
  return resNormal;
}
