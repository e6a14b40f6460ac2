// Entity records: an ent buffer type byte naming a full item list, an exact
// duplicate of a recent entity, or a recent entity (the base entity) with a
// list of differing items, optionally coded through a difference pattern.
#pragma once
#include "base/item.h"
#include "defjam/dj_stream.h"

// Validation state of an entity stream (kept across the entities of a block
// record): an open complex entity, and the marks of the entity last checked.
struct EntityCheck {
  bool complexOpen = false;
  bool paperSpace = false;
  bool hasXdata = false;
};

// Checks one entity list against the stream so far; its entity type number,
// or 0 (codecFailure noted) for an unknown head or an entity out of place.
int validateEntity(const Item* list, EntityCheck& check);

// The base entity the encoder would choose for a prepared list: its
// EntityRing slot (-1 none) and the number of differing items.
struct BaseChoice {
  int slot = -1;
  int differences = 0;
};
BaseChoice chooseBaseEntity(const Item* list, int type, int count);

// Writes one prepared entity list (head first) as an entity record and
// enters it into the rings; `quantize`: quantise its coordinates.
bool writeEntityRecord(DjWriter& w, ItemList list, bool quantize);

// What the decoder keeps between entity records of a block record.
struct EntityReadState {
  bool handles = false;  // regenerate dropped handles
  EntityCheck check;
};
extern EntityReadState entityReadState;

// Reads one entity record. copy: the caller receives its own list in
// `owned` (handle regenerated); otherwise the result belongs to EntityRing.
// Null after a reported error.
const Item* readEntity(DjReader& r, bool copy, ItemList& owned);

// Most items one entity record may hold.
inline constexpr int kMaxEntityItems = 16384;
