// The entity reading as the tests (and benchmarks) walk it: a failure of the
// access layer, which would end a run, is thrown as a ReadFailure with its
// status (a test fails where it arose), so that a walk loop needs no
// status of its own.
#pragma once
#include <stdexcept>
#include <string>

#include "access/drawing_tables.h"
#include "access/entity_read.h"
#include "base/item.h"

// A failure of the access layer during a walk, with its status.
struct ReadFailure : std::runtime_error {
  ReadFailure(const char* what, Status s)
      : std::runtime_error(std::string(what) + " failed: " + s.message()), status(std::move(s)) {}
  Status status;
};

// The value of a read that must not fail.
template <class T>
T mustRead(Result<T> read, const char* what) {
  if (read.failed()) throw ReadFailure(what, read.status());
  return read.take();
}

// entityNext: resNormal when a name was handed out, resError at the end of
// the walk or on an entity the kit cannot read (the kit's diag.error says which).
inline int nextEntity(const EntityName* name, EntityName* out) {
  return mustRead(entityNext(name, out), "entityNext") == EntityStep::entity ? resNormal : resError;
}

// entityGet: the entity's list (the caller's), null when it cannot be read.
inline Item* getEntity(EntityName* name, const Item* apps) {
  return mustRead(entityGet(name, apps), "entityGet").release();
}

// blockSearch: the BLOCK entity (the caller's), null when there is none.
inline Item* findBlock(const std::string& name) { return mustRead(blockSearch(name), "blockSearch").release(); }

// The list of a conversion that must succeed (entityListFromKit,
// xdataItemFromKit).
inline ItemList listOf(Result<ItemList> converted) { return mustRead(std::move(converted), "conversion"); }
