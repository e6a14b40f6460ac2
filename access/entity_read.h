// Entity reading: the entities of the open drawing one at a time, in drawing
// order, each as an ItemList with a fixed order of group codes per type (the
// fields of access/entity_fields.h after the common items).
// entityNext hands out names, entityGet turns the named entity into a list;
// the two must alternate, since the kit reads the entity section sequentially.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "base/item.h"
#include "base/status.h"
#include "dwgkit/kit.h"

// The 8 bytes of a handle, most significant first, as upper-case hexadecimal
// without leading zeros; eight zero bytes give the empty text.
std::string handleText(std::span<const uint8_t, 8> bytes);

// An extended-data point component: magnitudes below 1e-200 become 0.0.
double xdataComponent(double v);

// One extended-data item of the kit as an item (application and layer names
// by index, handles as text, tiny point components zeroed). An unknown group
// code is a failure ("Unrecognized xd code %d", status 254).
[[nodiscard]] Result<ItemList> xdataItemFromKit(const KitXdataItem& x);

// The item list of a kit entity whose body was read, without extended data;
// `self` is the entity's own name (carried by a BLOCK as group -2). A type
// without a layout is a failure ("Unrecognized entity %d", status 254).
[[nodiscard]] Result<ItemList> entityListFromKit(const KitEntity& e, const EntityName& self);

// How a step of the walk ended: a name was handed out, the walk is over, or
// the kit stopped on an entity it cannot read (the kit's diag.error says why). Only
// errors the kit noted since the walk began count: a restart, or the BLOCK
// entity that positions reading in a block definition.
enum class EntityStep { entity, end, unreadable };

// Null `name` restarts the traversal (rewinding the kit unless positioned in a
// block definition). A name must be the one last handed out, with its data
// read; any other is a failure ("\nERROR: Entnext called out of order.",
// status 255). The next accepted entity's name goes to *out; at the end of
// the walk *out is {-1, -1}.
[[nodiscard]] Result<EntityStep> entityNext(const EntityName* name, EntityName* out);

// The item list of the named entity (read state 1), extended data appended
// when `apps` is given and the entity has any; empty when the kit cannot
// decode the entity. A name other than the one handed out last is a failure
// ("\nInvalid read sequence.", status 255), as are the failures of
// xdataItemFromKit and entityListFromKit.
[[nodiscard]] Result<ItemList> entityGet(EntityName* name, const Item* apps);

// Starts counting the kit's errors afresh for the walk that follows (called on
// a restart and once a block definition's BLOCK entity has been read).
void beginEntityWalk();

// The entity type number (entityTypeTable) of the entity last read, and
// whether it lay in paper space (read by the encoder).
int currentEntityType();
bool currentEntityPaperspace();

// Forgets the traversal (used by closeDrawing and the tests).
void resetEntityReading();
