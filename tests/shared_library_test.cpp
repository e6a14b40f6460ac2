// Drawings sharing one kind-0 library (-ey): each drawing comes back with its
// own blocks, not with blocks of the drawings stored before it.
#include "tests/archive_harness.h"

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "access/item.h"
#include "platform/console.h"

using namespace archive_harness;

namespace {

// The block definitions of a drawing: block name (anonymous names without
// their number) -> the printed entity lists of each definition of that name,
// BLOCK entity and handles left out (handles are numbered per drawing).
std::map<std::string, std::vector<std::string>> blocksOf(const fs::path& path) {
  std::map<std::string, std::vector<std::string>> blocks;
  ConsoleCapture cap;
  if (loadDrawing(path.string()) != resNormal) {
    ADD_FAILURE() << "cannot load " << path << cap.out;
    return blocks;
  }
  for (const BlockEntry& b : drawingState.blocks) {
    if (b.deleted) continue;
    std::string name = b.name;
    if (name[0] == '*')
      while (name.size() > 2 && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
    std::string& text = blocks[name].emplace_back();
    Item* block = tableSearch("BLOCK", b.name);
    Item* self = block ? findItem(block, -2) : nullptr;
    EntityName at = self ? self->value.name : EntityName{};
    freeItemList(block);
    EntityName next;
    for (bool more = self && entityNext(&at, &next) == resNormal; more; more = entityNext(&at, &next) == resNormal) {
      at = next;
      ItemList list(entityGet(&at, nullptr));
      if (list.empty()) break;
      dropItems(list.head(), [](const Item*, const Item* item) { return item->code == 5; });
      cap.out.clear();
      printItemList(list.head());
      text += cap.out;
    }
  }
  closeDrawing();
  return blocks;
}

std::set<std::string> namesOf(const std::map<std::string, std::vector<std::string>>& blocks) {
  std::set<std::string> names;
  for (const auto& [name, lists] : blocks) names.insert(name);
  return names;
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
    const fs::path a = fs::path(samplesDir()) / c.first, b = fs::path(samplesDir()) / c.second;
    if (!fs::exists(a) || !fs::exists(b)) GTEST_SKIP() << "sample drawings not found at " << samplesDir();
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
