// Drawing content in memory: an ItemList is a chain of Items, each a DXF-style
// group code with one value. Entities, table entries and system-variable
// values all travel in this form.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

// Value kinds, numbered as in a CAD application's result-buffer interface.
enum CType : int16_t {
  ctNone = 5000,
  ctReal = 5001,
  ctPoint2 = 5002,
  ctShort = 5003,
  ctAngle = 5004,
  ctString = 5005,
  ctEntName = 5006,
  ctPoint3 = 5009,
  ctLong = 5010,
  ctEntType = 5020,
  ctFlag = 5021,
};

constexpr int resNormal = 5100;
constexpr int resError = -5001;

// Names one entity within one traversal: sequence number and read state
// (1 = just handed out, 0 = data read; {-1, -1} = end of traversal).
struct EntityName {
  int32_t seq = 0;
  int32_t state = 0;
};

// The value of an item; which member is meaningful follows from ctypeOf(code).
union ItemValue {
  double real;      // ctReal, ctAngle
  double point[3];  // ctPoint2 (x, y), ctPoint3
  int16_t i16;      // ctShort (and ctFlag values)
  int32_t i32;      // ctLong
  EntityName name;  // ctEntName
};

struct Item {
  Item* next = nullptr;
  int16_t code = 0;
  ItemValue value{};
  std::string text;            // ctString, except group 1004
  std::vector<uint8_t> chunk;  // group 1004: binary chunk (at most 65535 bytes)
};

// The ctype of a group code (the same mapping everywhere).
CType ctypeOf(int code);

// Entity type numbers: the type byte of a DWG entity (without its 0x80 flag),
// the type of encoded records and of item lists, and their names (rows 0, 5,
// 6, 10 and 18 are empty; 18 is the DWG entity section's jump record, which
// has no name).
enum EntityType : int16_t {
  etLine = 1, etPoint = 2, etCircle = 3, etShape = 4, etText = 7, etArc = 8,
  etTrace = 9, etSolid = 11, etBlock = 12, etEndblk = 13, etInsert = 14,
  etAttdef = 15, etAttrib = 16, etSeqend = 17, etJump = 18, etPolyline = 19, etVertex = 20,
  et3dLine = 21, et3dFace = 22, etDimension = 23, etViewport = 24, etUnknown = 25,
};
constexpr int entityTypeCount = 26;
extern const char* const entityTypeTable[entityTypeCount];
// The number of an entity type name: the first row of entityTypeTable that
// equals it (the empty name gives 0); any other name gives etUnknown (25).
int entityTypeNumber(std::string_view name);

// An owning chain of items. Moving transfers the chain; destruction frees it.
class ItemList {
 public:
  ItemList() = default;
  explicit ItemList(Item* head) : head_(head) {}
  ItemList(ItemList&& other) noexcept : head_(other.head_) { other.head_ = nullptr; }
  ItemList& operator=(ItemList&& other) noexcept;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList();

  Item* head() const { return head_; }
  bool empty() const { return head_ == nullptr; }
  explicit operator bool() const { return head_ != nullptr; }
  // Gives up ownership of the chain.
  Item* release();
  // Appends an item (taking ownership) at the end; returns it.
  Item* append(Item* item);

 private:
  Item* head_ = nullptr;
};

Item* newItem(int code);
int freeItemList(Item* list);

// Builds a chain of items, appending at its end. The chain (head) is the
// caller's: taken as it is, or handed over as an owning list by take().
struct ItemBuilder {
  Item* head = nullptr;
  Item* tail = nullptr;

  ItemBuilder() = default;
  // A list that begins with the group-0 item naming the entity type or table.
  explicit ItemBuilder(std::string_view type) { text(0, type); }

  Item* add(int code) {
    Item* it = newItem(code);
    if (!head) {
      head = it;
    } else {
      tail->next = it;
    }
    tail = it;
    return it;
  }
  ItemBuilder& text(int code, std::string_view s) {
    add(code)->text.assign(s);
    return *this;
  }
  ItemBuilder& real(int code, double v) {
    add(code)->value.real = v;
    return *this;
  }
  ItemBuilder& i16(int code, int v) {
    add(code)->value.i16 = static_cast<int16_t>(v);
    return *this;
  }
  ItemBuilder& i32(int code, int32_t v) {
    add(code)->value.i32 = v;
    return *this;
  }
  // The first n coordinates of the point (the others as newItem leaves them).
  ItemBuilder& point(int code, const double* p, int n = 3) {
    Item* it = add(code);
    for (int k = 0; k < n; ++k) it->value.point[k] = p[k];
    return *this;
  }
  ItemBuilder& point(int code, double x, double y, double z) {
    double p[3] = {x, y, z};
    return point(code, p);
  }
  ItemBuilder& flatPoint(int code, const double* p) { return point(code, p[0], p[1], 0.0); }
  // A binary chunk (group 1004).
  ItemBuilder& chunk(int code, std::vector<uint8_t> bytes) {
    add(code)->chunk = std::move(bytes);
    return *this;
  }
  // Hands the chain over and leaves the builder empty.
  ItemList take() {
    ItemList list(head);
    head = tail = nullptr;
    return list;
  }
};
Item* copyItem(const Item* item);
// A copy of a whole chain.
Item* copyItemList(const Item* list);
// First item with the group code; remembers its predecessor (foundBefore()).
Item* findItem(Item* list, int code);
// For plain-value lists (code field holds a ctype): first item whose code is
// ctString and whose text equals `text`; remembers the predecessor as well.
Item* findTextItem(Item* list, const std::string& text);
// The predecessor of the item last found by findItem/findTextItem, or null.
Item* foundBefore();
// First item with the group code, remembering nothing (unlike findItem).
const Item* groupOf(const Item* list, int code);
// Whether the list holds no item of the code, or one whose 16-bit value is 0.
bool zeroOrAbsent(const Item* list, int code);
int countItems(const Item* list);
// Unlinks and frees each item after the first for which drop(kept, item)
// holds, kept being the nearest item before it that stays; returns how many
// went.
template <class Drop>
int dropItems(Item* list, Drop drop) {
  int dropped = 0;
  for (Item* kept = list; kept && kept->next;) {
    Item* item = kept->next;
    if (drop(static_cast<const Item*>(kept), static_cast<const Item*>(item))) {
      kept->next = item->next;
      item->next = nullptr;
      freeItemList(item);
      ++dropped;
    } else {
      kept = item;
    }
  }
  return dropped;
}
Item* lastItem(Item* list);
// Whether two items hold the same value: values of the same kind (ctFlag
// counting as ctShort), reals and points bitwise (2 or 3 coordinates), texts
// by content, binary chunks (1004) never. Any other kind of `a` is a failure
// ("Unrecognized ctype for rbeq: %d").
Result<bool> itemsEqual(const Item* a, const Item* b);
// The list as printItemList prints it: "\n", then "(code.value)" for each
// item.
std::string itemListText(const Item* list);
void printItemList(const Item* list);

// buildItemList: alternating group codes and values, ending at group code 0.
// Values: reals (double), 16-bit and 32-bit integers by value; points and
// entity names by pointer (const double*, const EntityName*); texts as
// const char*. The first pair may use ctEntType in place of group code 0.
// Returns null for a ctype outside 5001..5020 or a binary chunk.
Item* buildItemList(int code, ...);
