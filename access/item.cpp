/*
 * Keeps singly linked chains of heap-allocated items: an ItemList owns its chain through the head
 * pointer and frees it on destruction or move assignment, while release hands it to the caller,
 * who must then free it.
 */
#include "access/item.h"

// Without the self-check, moving a list onto itself would free the chain and leave the head
// pointing at deleted items.
ItemList& ItemList::operator=(ItemList&& other) noexcept {
  if (this != &other) {
    freeItemList(head_);
    head_ = other.head_;
    other.head_ = nullptr;
  }
  return *this;
}

ItemList::~ItemList() { freeItemList(head_); }

Item* ItemList::release() {
  Item* h = head_;
  head_ = nullptr;
  return h;
}

Item* ItemList::append(Item* item) {
  if (!head_) {
    head_ = item;
  } else {
    lastItem(head_)->next = item;
  }
  return item;
}

Item* newItem(int code) {
  Item* item = new Item;
  item->code = static_cast<int16_t>(code);
  return item;
}

int freeItemList(Item* list) {
  while (list) {
    // Read before the delete, since the node is gone afterwards.
    Item* next = list->next;
    delete list;
    list = next;
  }
  return resNormal;
}

Item* lastItem(Item* list) {
  if (!list) return nullptr;
  while (list->next) list = list->next;
  return list;
}

// Stubs being completed.
const char* const entityTypeTable[entityTypeCount] = {};
int entityTypeNumber(std::string_view) { return etUnknown; }
CType ctypeOf(int) { return ctNone; }
Item* copyItem(const Item*) { return nullptr; }
Item* findItem(Item*, int) { return nullptr; }
Item* findTextItem(Item*, const std::string&) { return nullptr; }
Item* foundBefore() { return nullptr; }
int countItems(const Item*) { return 0; }
int itemsEqual(const Item*, const Item*) { return 0; }
void printItemList(const Item*) {}
Item* buildItemList(int, ...) { return nullptr; }
