// Pictures of DWG files: the drawing read through the access layer, its
// blocks and entities handed out as the drawing decoder hands out a library
// member's.
#pragma once
#include <string>

#include "access/access_options.h"
#include "base/status.h"
#include "picture/picture.h"

struct DrawingState;

namespace picture {

// The picture of the DWG file at `path` (the file opened, read and closed
// again); false when it holds no drawing the kit reads, a failure when it
// cannot be opened (as loadDrawing gives it). Shape files are looked for in
// `shapeFolder` (with its trailing separator) and the current directory;
// without it, in the drawing's own folder. A read that fails part way leaves
// a damaged picture, its failure in out.readFailure. The drawing is read as
// `options` ask (the two-argument form: as loadDrawing's defaults).
[[nodiscard]] Result<bool> pictureOfDwgFile(DrawingState& drawing, const std::string& path, const std::string& shapeFolder,
                                            AccessOptions options, Picture& out);
[[nodiscard]] Result<bool> pictureOfDwgFile(DrawingState& drawing, const std::string& path, Picture& out);

// Writes the picture of a DWG file as SVG. A failure (status 1) when the
// drawing cannot be opened ("\nError opening file %s") or loaded
// ("\nUnrecognized .DWG format: %s.\n") or the SVG file not written
// ("\nCannot open %s.\n", "\nCannot write to %s.\n"). A read that failed part
// way leaves a damaged picture, which is written; its failure goes to
// *readFailure when given.
[[nodiscard]] Status writeDwgFileSvg(DrawingState& drawing, const std::string& dwgPath, const std::string& svgPath,
                                     Status* readFailure = nullptr);

}  // namespace picture
