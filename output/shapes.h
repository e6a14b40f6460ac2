// Shape files (SHX): a SHAPE entity names a shape by number inside the shape
// file of a text style of the shape kind. Names travel as the shape's own
// name, or as "FONT*NUMBER" when the name was not known while the drawing was
// read; these operations turn one form into the other.
#pragma once
#include <string>
#include <vector>

#include "base/item.h"

// The shapes of a shape file: two items per shape, in the order of the file's
// index. The first (group -1) holds the shape number in value.name.seq and the
// definition's byte length in value.name.state; the second (group 2) holds
// the shape's name.
using ShapeList = ItemList;

// Reads a shape file's index and names. A name without an extension gets
// ".SHX"; a file that does not exist is tried once more as its base name with
// ".SHX" in the current directory. Empty when the file is missing (no
// message) or unreadable ("\rCannot read SHAPE file %s.\n").
ShapeList readShapeFile(const std::string& name);

// The shape number and name of each shape of a list, in order.
struct ShapeInfo {
  int number = 0;
  int length = 0;
  std::string name;
};
std::vector<ShapeInfo> shapeEntries(const ShapeList& list);

// Searches the shape-file styles of the kit tables from the last to the first for
// a shape of that name; 1 when found (the kit entity's style and
// the kit entity's shapeNumber set), 0 otherwise (the kit entity keeps the style index of
// the last style tried and shape number 1, both 0 without any shape style).
// A style whose shape file cannot be read is passed over with
// "\nWarning: SHX file %s not available.", given only while `warningGiven`
// is false (it is then set: once per run, with the output state's flag).
int findShapeByName(const std::string& name, bool& warningGiven);

// Splits a "FONT*NUMBER" name: true when it has a "*"; `font` is the part
// before the first "*" and `number` the value of the digits after it.
bool splitShapeName(const std::string& name, std::string& font, int& number);

// For a SHAPE entity whose group 2 reads "FONT*NUMBER" (at least one
// character after the "*"): when that shape file holds the number, the text
// becomes the shape's name. Other entities and names are left alone.
void recoverShapeName(Item* entity);
