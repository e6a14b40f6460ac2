// Drawings encoded ahead by worker processes while the compress tool adds
// the run's files one by one, so that every processor encodes.
//
// The members still go into the library in this process, in the run's
// order, through the one adding path; a worker only does what one drawing's
// encoding needs and no earlier drawing changes: reading, encoding and
// checking the drawing, writing its prototype, and packing both streams as
// this process would pack them into the library. What it hands back (its
// console output, the records' data, the record list, the prototype drawing,
// the packed streams with what packing printed) is exactly what doing this
// here leaves, so the library and the output are those of one process.
// Workers start when the first drawing of the run is added; worker k of n
// encodes the drawings k, k + n, ... after it. A drawing a worker could not
// encode, or one it encoded for other conditions than those found when it is
// added, is encoded here instead:
//   - the switch to 8-byte reals, which lasts for the rest of the run: a
//     drawing that switches restarts the workers for the drawings after it;
//   - a drawing not foreseen (the run's files are found again as they are
//     added; a file that appeared, vanished or changed size is no match);
//   - a packed stream whose packing would now differ (the run went on with
//     less memory) is packed again by the library.
// One process does all the work with -j1, one library per file, a library
// that shares its tables (-ey: a drawing's encoding there depends on the
// blocks the earlier drawings stored and on the library's length), and -kt
// without -ks (the system variables go into the library while encoding).
//
// A worker's stream is one frame per drawing: a 32-bit length, then the
// drawing's index, a byte 1 when encoded (0: encode it here), and when
// encoded its output, scratch data (32-bit length and bytes each), a byte 1
// when it has a prototype and the prototype drawing, handle seed (9 bytes),
// a byte each for "has handles" and "switched to 8-byte reals", the record
// list (a 32-bit count, then per item its type, name, data position and
// length, library position, record offset, flags, level, children as item
// index (or all ones) and name, and table uses as type and name), then the
// records' data and the prototype packed: each a byte 1 when packed, the
// copy's direction, packing, length-prefix, low-memory and stored-chunks
// bytes, the source length, the packed bytes and what packing printed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "tools/add_drawing.h"

// One drawing the run adds, as the adding path names it.
struct DrawingJob {
  std::string path;
  std::string storedName;
  std::string shortName;
  uint32_t size = 0;
  bool operator==(const DrawingJob&) const = default;
};

// The drawing `job` as a worker encoded it, in the session as encoding it
// here would leave it (what that prints printed): the library open for
// adding, its scratch file and record list empty. None when this process is
// to encode it.
[[nodiscard]] std::optional<EncodedDrawing> encodedAhead(RunState& run, const DrawingJob& job);

// Lives for one run of the compress tool: stops its workers and forgets the
// drawings ahead when the run ends, however it ends.
class ParallelAddingRun {
 public:
  ParallelAddingRun() = default;
  ~ParallelAddingRun();
  ParallelAddingRun(const ParallelAddingRun&) = delete;
  ParallelAddingRun& operator=(const ParallelAddingRun&) = delete;
};
