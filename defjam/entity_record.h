// Entity records: an ent buffer type byte naming a full item list, an exact
// duplicate of a recent entity, or a recent entity (the base entity) with a
// list of differing items, optionally coded through a difference pattern.
#pragma once
#include "base/item.h"
#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"

// Checks one entity list against the stream so far; its entity type number,
// or 0 (the codec failure noted) for an unknown head or an entity out of place.
int validateEntity(Codec& codec, const Item* list, EntityCheck& check);

// The base entity the encoder would choose for a prepared list: its
// EntityRing slot (-1 none) and the number of differing items.
struct BaseChoice {
  int slot = -1;
  int differences = 0;
};
BaseChoice chooseBaseEntity(Codec& codec, const Item* list, int type, int count);

// Writes one prepared entity list (head first) as an entity record and
// enters it into the rings; `quantize`: quantise its coordinates.
bool writeEntityRecord(Codec& codec, DjWriter& w, ItemList list, bool quantize);

// Reads one entity record. copy: the caller receives its own list in
// `owned` (handle regenerated); otherwise the result belongs to EntityRing.
// Null after a reported error.
const Item* readEntity(Codec& codec, DjReader& r, bool copy, ItemList& owned);

// Most items one entity record may hold.
inline constexpr int kMaxEntityItems = 16384;
