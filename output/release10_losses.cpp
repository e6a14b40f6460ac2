/*
 * Tallies what a release-10 drawing has to drop and words the result as one message.
 * CountingDrawingSource passes each decoded entity list through Release10Losses::count, and
 * countedDecode adds the viewports that the inner source held back. countReadEntities and
 * countApplications take their figures from the shared drawing state instead. All counts
 * accumulate in one Release10Losses object until notice prints them.
 */
#include "output/release10_losses.h"

#include "access/drawing_tables.h"
#include "dwgkit/kit.h"

void Release10Losses::count(const Item* entity) {
  if (!entity) return;
  bool paper = false, extended = false;
  for (const Item* it = entity->next; it; it = it->next) {
    if (it->code == 67 && it->value.i16 == 1) paper = true;
    if (it->code == -3 || it->code >= 1000) extended = true;
  }
  // A VIEWPORT counts as such even in paper space, so the two figures do not overlap; extended
  // data is counted independently of both.
  if (entity->text == entityTypeTable[etViewport])
    ++viewports;
  else if (paper)
    ++paperSpace;
  if (extended) ++xdata;
}

void Release10Losses::countReadEntities() {
  KitSession& kit = drawingState.kit;
  kitRewindEntities(kit);
  while (kitNextEntity(kit) == 1) {
    if (kit.entity.type == etViewport)
      ++viewports;
    else if (kit.entity.paperSpace)
      ++paperSpace;
    if (kit.entity.hasXdata) ++xdata;
  }
  // The walk has used up the entity position, so a later reader needs it back at the start.
  kitRewindEntities(kit);
}

void Release10Losses::countApplications() {
  for (const KitTableEntry& e : drawingState.kit.tables[kitAppidTable])
    if (!e.deleted && e.name != "ACAD") ++applications;
}

std::string Release10Losses::notice(const std::string& drawing) const {
  return "\nRelease 10 output of " + drawing + " leaves out " + std::to_string(paperSpace) +
         " paper-space entities, " + std::to_string(viewports) + " VIEWPORTs, extended data of " +
         std::to_string(xdata) + " entities and " + std::to_string(applications) + " application ids.\n";
}

// The decoder puts the VIEWPORTs of DWG output on the held-back viewports
// instead of handing them on; they are counted as they arrive there.
template <typename Decode>
bool countedDecode(Release10Losses& losses, const std::vector<ItemList>& viewports, Decode decode) {
  // Entries already held back were counted by earlier calls; starting at the old size avoids
  // counting them twice.
  const size_t before = viewports.size();
  bool ok = decode();
  for (size_t i = before; i < viewports.size(); ++i) losses.count(viewports[i].head());
  return ok;
}

bool CountingDrawingSource::drawingEntities(std::vector<ItemList>& out) {
  return countedDecode(losses_, viewports_, [&] {
    bool ok = inner_.drawingEntities(out);
    for (const ItemList& l : out) losses_.count(l.head());
    return ok;
  });
}

bool CountingDrawingSource::blockEntities(int k, std::vector<ItemList>& out) {
  return countedDecode(losses_, viewports_, [&] {
    bool ok = inner_.blockEntities(k, out);
    for (const ItemList& l : out) losses_.count(l.head());
    return ok;
  });
}

bool CountingDrawingSource::eachDrawingEntity(const EachEntity& each) {
  return countedDecode(losses_, viewports_, [&] {
    return inner_.eachDrawingEntity([&](ItemList& l) {
      // Counted before the callback, which gets a modifiable list and may empty it.
      losses_.count(l.head());
      each(l);
    });
  });
}

bool CountingDrawingSource::eachBlockEntity(int k, const EachEntity& each) {
  return countedDecode(losses_, viewports_, [&] {
    return inner_.eachBlockEntity(k, [&](ItemList& l) {
      losses_.count(l.head());
      each(l);
    });
  });
}
