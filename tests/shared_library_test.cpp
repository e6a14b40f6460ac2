// Drawings sharing one kind-0 library (-ey): each drawing comes back with its
// own blocks, not with blocks of the drawings stored before it.
#include "tests/archive_harness.h"

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "tests/entity_walk.h"
#include "base/item.h"
#include "access/sysvar_table.h"
#include "platform/console.h"
#include "tests/large_drawings.h"

using namespace archive_harness;

namespace {

// The block definitions of a drawing: block name (anonymous names without
// their number) -> the printed entity lists of each definition of that name,
// BLOCK entity and handles left out (handles are numbered per drawing).
std::map<std::string, std::vector<std::string>> blocksOf(const fs::path& path) {
  std::map<std::string, std::vector<std::string>> blocks;
  ConsoleCapture cap;
  if (!drawingLoaded(loadDrawing(drawingState, path.string()))) {
    ADD_FAILURE() << "cannot load " << path << cap.out;
    return blocks;
  }
  for (const BlockEntry& b : drawingState.blocks) {
    if (b.deleted) continue;
    std::string name = b.name;
    if (name[0] == '*')
      while (name.size() > 2 && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
    std::string& text = blocks[name].emplace_back();
    Item* block = findBlock(b.name);
    Item* self = block ? findItem(block, -2) : nullptr;
    EntityName at = self ? self->value.name : EntityName{};
    freeItemList(block);
    EntityName next;
    for (bool more = self && nextEntity(&at, &next) == resNormal; more; more = nextEntity(&at, &next) == resNormal) {
      at = next;
      ItemList list(getEntity(&at, nullptr));
      if (list.empty()) break;
      dropItems(list.head(), [](const Item*, const Item* item) { return item->code == 5; });
      cap.out.clear();
      printItemList(list.head());
      text += cap.out;
    }
  }
  closeDrawing(drawingState);
  return blocks;
}

std::set<std::string> namesOf(const std::map<std::string, std::vector<std::string>>& blocks) {
  std::set<std::string> names;
  for (const auto& [name, lists] : blocks) names.insert(name);
  return names;
}

// What is wrong with a drawing's handles: one used twice, or one not below
// the handle seed, where the next new entity's handle comes from.
std::string handleFaults(const fs::path& path) {
  ConsoleCapture cap;
  if (!drawingLoaded(loadDrawing(drawingState, path.string()))) return "cannot load " + path.string() + cap.out;
  Item seedItem;
  const uint64_t seed =
      getVar(drawingState, "HANDSEED", &seedItem) == resNormal && !seedItem.text.empty() ? std::stoull(seedItem.text, nullptr, 16) : 0;
  std::string faults;
  std::set<uint64_t> used;
  auto walkFrom = [&](EntityName at) {
    for (;;) {
      ItemList list(getEntity(&at, nullptr));
      if (list.empty()) break;
      const Item* h = findItem(list.head(), 5);
      if (h && !h->text.empty()) {
        uint64_t v = std::stoull(h->text, nullptr, 16);
        if (!used.insert(v).second) faults += " " + h->text + " twice;";
        if (v >= seed) faults += " " + h->text + " not below HANDSEED " + seedItem.text + ";";
      }
      EntityName next;
      if (nextEntity(&at, &next) != resNormal) break;
      at = next;
    }
  };
  EntityName first;
  if (nextEntity(nullptr, &first) == resNormal) walkFrom(first);
  for (const BlockEntry& b : drawingState.blocks) {
    if (b.deleted) continue;
    Item* block = findBlock(b.name);
    Item* self = block ? findItem(block, -2) : nullptr;
    EntityName at = self ? self->value.name : EntityName{};
    freeItemList(block);
    EntityName start;
    if (self && nextEntity(&at, &start) == resNormal) walkFrom(start);
  }
  closeDrawing(drawingState);
  return faults;
}

struct Pair {
  const char* first;   // stored first
  const char* second;  // stored second, in the same run
  const char* what;
};

}  // namespace

TEST(SharedLibraryTest, EachDrawingGetsItsOwnBlocks) {
  const Pair cases[] = {
      // BLOCK1 is stored by the first drawing, whose BLOCK2 and dimension
      // block the second does not have.
      {"r10/entities.dwg", "r12/single/entity/insert/INSERT1.DWG", "named block stored by another drawing"},
      // Both drawings have a first dimension block; added within one second
      // they must still get records of their own.
      {"r2.6/dim.dwg", "r12/single/entity/dim/aligned/DIM1.DWG", "anonymous blocks of two drawings"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    QOR_NEED_SAMPLES_AT(c.first);
    QOR_NEED_SAMPLES_AT(c.second);
    const fs::path a = fs::path(samplesDir()) / c.first, b = fs::path(samplesDir()) / c.second;
    writeAll(s / "A.DWG", readAll(a));
    writeAll(s / "B.DWG", readAll(b));
    RunResult add = run(s, "qorpak", {"LIB", "-ey", "A.DWG", "B.DWG"});
    ASSERT_EQ(add.status, 0) << describe(add);
    fs::create_directories(s / "OUT");
    RunResult out = run(s, "qorunpak", {"LIB", "OUT\\"});
    ASSERT_EQ(out.status, 0) << describe(out);

    auto original = blocksOf(s / "B.DWG");
    auto extracted = blocksOf(s / "OUT/B.DWG");
    EXPECT_EQ(namesOf(extracted), namesOf(original));
    // A block shared by name carries the content the first drawing stored;
    // an anonymous one is the drawing's own.
    for (const auto& [name, lists] : original) {
      if (name[0] == '*') { EXPECT_EQ(extracted[name], lists) << name; }
    }
    // The first drawing still has everything it had.
    EXPECT_EQ(namesOf(blocksOf(s / "OUT/A.DWG")), namesOf(blocksOf(s / "A.DWG")));
  }
}

// A block that the first drawing stored comes to the second with the first
// drawing's handles; in the second drawing they are numbered from its handle
// seed, so that no handle is used twice and the seed stays past them all.
TEST(SharedLibraryTest, SharedBlockGetsHandlesOfItsDrawing) {
  struct Case {
    uint64_t firstHandle;  // of the drawing stored first (the second starts at 0x20)
    const char* what;
  } cases[] = {
      {0x30, "the stored block's handles are the second drawing's entity handles"},
      {0x1000, "the stored block's handles lie beyond the second drawing's seed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    LargeDrawingShape shape;
    shape.entities = 20;
    shape.polylines = shape.inserts = shape.layers = shape.styles = shape.linetypes = shape.nesting = 0;
    shape.blocks = 1;
    shape.firstHandle = c.firstHandle;
    writeLargeDrawing(s / "A.DWG", shape);
    shape.firstHandle = 0x20;
    writeLargeDrawing(s / "B.DWG", shape);
    EXPECT_EQ(handleFaults(s / "B.DWG"), "");
    RunResult add = run(s, "qorpak", {"LIB", "-ey", "A.DWG", "B.DWG"});
    ASSERT_EQ(add.status, 0) << describe(add);
    fs::create_directories(s / "OUT");
    RunResult out = run(s, "qorunpak", {"LIB", "OUT\\"});
    ASSERT_EQ(out.status, 0) << describe(out);
    EXPECT_EQ(handleFaults(s / "OUT/A.DWG"), "");
    EXPECT_EQ(handleFaults(s / "OUT/B.DWG"), "");
  }
}
