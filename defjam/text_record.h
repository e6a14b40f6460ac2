// Text records (StringRing repeats or literal texts) and the plain texts of
// table records and block headers (a length byte and the bytes).
#pragma once
#include <string>

#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"

// Whether the open library is of a version whose major digit is '0' (16-bit
// short and text-length forms).
bool oldShortForms(Codec& codec);

void writeText(Codec& codec, DjWriter& w, const std::string& text);
bool readText(Codec& codec, DjReader& r, std::string& text);

// A length byte (0..255) and the bytes; longer texts are cut at 255.
void writePlainText(DjWriter& w, const std::string& text);
// Reads a plain text of at most `maxLength` bytes; false (without a message)
// for a longer one or a short read.
bool readPlainText(DjReader& r, std::string& text, int maxLength = 255);
