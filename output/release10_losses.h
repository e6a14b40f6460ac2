// What release-10 output cannot hold: paper space (its entities and the
// VIEWPORTs), extended data and application ids. The kit's writer leaves
// them out of a release-10 drawing; these counts let the extract driver say
// so, one line per drawing.
#pragma once
#include <string>

#include "output/dwg_writer.h"

struct Release10Losses {
  long paperSpace = 0;    // paper-space entities other than VIEWPORTs
  long viewports = 0;     // VIEWPORT entities
  long xdata = 0;         // entities carrying extended data
  long applications = 0;  // application ids other than "ACAD"

  bool any() const { return paperSpace || viewports || xdata || applications; }
  // Counts one entity list as the writer is given it.
  void count(const Item* entity);
  // Counts the entities of the drawing open for reading (a prototype, whose
  // entities are copied as they are read); rewinds its entity walk.
  void countReadEntities();
  // Counts the application ids of the kit tables (after the drawing's entities
  // were decoded, which registers the ones they name).
  void countApplications();
  // "\nRelease 10 output of NAME leaves out ..." (only when any() holds).
  std::string notice(const std::string& drawing) const;
};

// A DrawingSource that hands on everything of another one and counts each
// entity into `losses` on the way, and each VIEWPORT the other one holds back
// in `viewports` (the output state's held-back viewports).
class CountingDrawingSource : public DrawingSource {
 public:
  CountingDrawingSource(DrawingSource& inner, Release10Losses& losses, const std::vector<ItemList>& viewports)
      : inner_(inner), losses_(losses), viewports_(viewports) {}
  void setHandles(bool on) override { inner_.setHandles(on); }
  int blockCount() const override { return inner_.blockCount(); }
  uint8_t blockFlags(int k) const override { return inner_.blockFlags(k); }
  std::string blockName(int k) const override { return inner_.blockName(k); }
  bool drawingEntities(std::vector<ItemList>& out) override;
  bool blockEntities(int k, std::vector<ItemList>& out) override;
  bool eachDrawingEntity(const EachEntity& each) override;
  bool eachBlockEntity(int k, const EachEntity& each) override;
  Status failure() const override { return inner_.failure(); }

 private:
  DrawingSource& inner_;
  Release10Losses& losses_;
  const std::vector<ItemList>& viewports_;
};
