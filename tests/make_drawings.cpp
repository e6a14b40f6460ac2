// Writes a varied set of drawings through our own DWG writer into a folder:
// the synthetic drawings (every entity type, extended data, odd tables) and
// large drawings of release 12 and 10 in a few shapes. The main job's script
// uses them when no sample folder is at hand.
//   make_drawings FOLDER
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/console.h"
#include "tests/large_drawings.h"
#include "tests/synthetic_drawings.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_drawings FOLDER\n");
    return 1;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ConsoleCapture quiet;  // the writer's notices are of no interest here
  const size_t synthetic = writeSyntheticDrawings(dir).size();

  struct Shape {
    const char* name;
    LargeDrawingShape shape;
  };
  LargeDrawingShape plan;                 // a plan of a few thousand entities
  plan.entities = 4000;
  LargeDrawingShape r10 = plan;           // the same as release 10
  r10.kitVersion = 3;
  LargeDrawingShape details;              // many blocks and table entries
  details.entities = 1500;
  details.blocks = 60;
  details.layers = 80;
  details.inserts = 40;
  LargeDrawingShape site;                 // long polylines, extended data
  site.entities = 800;
  site.polylines = 40;
  site.vertices = 400;
  site.xdataBytes = 200;
  LargeDrawingShape sheet;                // a small sheet
  sheet.entities = 300;
  sheet.polylines = 2;
  const Shape shapes[] = {{"PLAN12.DWG", plan}, {"PLAN10.DWG", r10}, {"DETAILS.DWG", details},
                          {"SITE.DWG", site}, {"SHEET.DWG", sheet}};
  for (const Shape& s : shapes) {
    if (writeLargeDrawing(dir / s.name, s.shape) <= 0) {
      std::fprintf(stderr, "make_drawings: cannot write %s\n", s.name);
      return 1;
    }
  }
  std::printf("%zu drawings written to %s\n", synthetic + std::size(shapes), dir.c_str());
  return 0;
}
