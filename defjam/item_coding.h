// Items inside entity records: group codes, and each value coded by the
// item's ctype.
#pragma once
#include "base/item.h"
#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"

void writeGroupCode(DjWriter& w, int code);
// The next group code; 0 is the end of an item list. False on a short read.
bool readGroupCode(Codec& codec, DjReader& r, int& code);

// Writes the item's value; `quantize` asks for its point to be quantised.
// False ("Unrecognized ctype: %d") for an item that cannot be coded.
bool writeItemValue(Codec& codec, DjWriter& w, const Item& item, bool quantize);

// Reads the value of an item with this group code into a new item. False
// with a null item on a reading error; true with a null item when the code's
// kind is unknown ("Unrecognized item: %d", the item dropped).
bool readItemValue(Codec& codec, DjReader& r, int code, Item*& item);

// Whether a point item's coordinates are quantised in model-space entities.
bool quantizedPointCode(int code);
