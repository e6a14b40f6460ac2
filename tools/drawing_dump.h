// Text dump of a drawing read through the access layer: the header variables,
// then every entity of the entity section and of each block definition.
#pragma once
#include <string>

#include "base/item.h"

// "NAME value" for one system-variable value (as getVar fills it).
std::string sysVarLine(const char* name, const Item& value);

// Prints the drawing at `path`; 0 when the whole drawing was read, 1 when it
// could not be loaded or an entity could not be read.
int dumpDrawing(const std::string& path);
