// Pictures of DWG files: the drawing read through the access layer, its
// blocks and entities handed out as the drawing decoder hands out a library
// member's.
#pragma once
#include <string>

#include "picture/picture.h"

namespace picture {

// The picture of the DWG file at `path` (the file opened, read and closed
// again); false when it cannot be loaded as a drawing. Shape files are
// looked for in `shapeFolder` (with its trailing separator) and the current
// directory; without it, in the drawing's own folder.
bool pictureOfDwgFile(const std::string& path, const std::string& shapeFolder, Picture& out);
bool pictureOfDwgFile(const std::string& path, Picture& out);

// Writes the picture of a DWG file as SVG; 0 on success, 1 when the
// drawing cannot be loaded or the SVG file not written.
int writeDwgFileSvg(const std::string& dwgPath, const std::string& svgPath);

}  // namespace picture
