#include "tools/parallel_add.h"

#include <climits>
#include <cstring>
#include <memory>
#include <map>
#include <span>
#include <vector>

#include "access/drawing_tables.h"
#include "base/run_settings.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "library/record_access.h"
#include "output/dwg_writer.h"
#include "compress/stream_copy.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/memory_file.h"
#include "platform/file_ops.h"
#include "platform/temp_file.h"
#include "platform/worker_processes.h"
#include "tools/add_files.h"
#include "tools/run_state.h"

namespace {

// ---- The coding's run-wide state (the one place this file touches it) -----

bool eightByteRealsForRun(const RunState& run) { return run.coding.encoder.eightForRun; }

// The run's coding as it stands when it has (or has not) switched to 8-byte
// reals.
void setEightByteRealsForRun(RunState& run, bool eightForRun) { run.coding.encoder.eightForRun = eightForRun; }

// ---- Frames ---------------------------------------------------------------

void putU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void putU8(std::string& out, uint8_t v) { out += static_cast<char>(v); }
void putBytes(std::string& out, std::string_view bytes) {
  putU32(out, static_cast<uint32_t>(bytes.size()));
  out.append(bytes);
}

// Reads a frame's fields; every read past its end fails, and so does the
// whole reading then.
struct FrameReader {
  std::string_view rest;
  bool ok = true;
  uint32_t u32() {
    uint32_t v = 0;
    if (rest.size() < 4) return ok = false, 0;
    std::memcpy(&v, rest.data(), 4);
    rest.remove_prefix(4);
    return v;
  }
  uint8_t u8() {
    if (rest.empty()) return ok = false, 0;
    const auto v = static_cast<uint8_t>(rest[0]);
    rest.remove_prefix(1);
    return v;
  }
  std::string bytes() {
    const uint32_t n = u32();
    if (!ok || n > rest.size()) return ok = false, std::string();
    std::string v(rest.substr(0, n));
    rest.remove_prefix(n);
    return v;
  }
};

void putRecordList(std::string& out) {
  const std::vector<LibRecordItem*> items = libSession.records.items();
  std::map<const LibRecordItem*, uint32_t> indexOf;
  for (size_t i = 0; i < items.size(); ++i) indexOf[items[i]] = static_cast<uint32_t>(i);
  putU32(out, static_cast<uint32_t>(items.size()));
  for (const LibRecordItem* it : items) {
    putU32(out, static_cast<uint32_t>(it->type));
    putBytes(out, it->name);
    putU32(out, it->dataPosition);
    putU32(out, it->dataLength);
    putU32(out, it->libraryPosition);
    putU32(out, it->recordOffset);
    putU8(out, it->flags);
    putU32(out, static_cast<uint32_t>(static_cast<int32_t>(it->level)));
    putU32(out, static_cast<uint32_t>(it->children.size()));
    for (const ChildRef& c : it->children) {
      putU32(out, c.item && indexOf.count(c.item) ? indexOf[c.item] : UINT32_MAX);
      putBytes(out, c.name);
    }
    putU32(out, static_cast<uint32_t>(it->uses.size()));
    for (const TableUse& u : it->uses) {
      putU32(out, static_cast<uint32_t>(u.type));
      putBytes(out, u.name);
    }
  }
}

// The record list as a worker's encoding left it; false when the frame is
// damaged (the list is emptied then).
bool takeRecordList(FrameReader& in) {
  freeRecordList();
  const uint32_t count = in.u32();
  std::vector<LibRecordItem*> items;
  std::vector<std::vector<uint32_t>> childIndex;
  for (uint32_t i = 0; i < count && in.ok; ++i) {
    const int type = static_cast<int>(in.u32());
    const std::string name = in.bytes();
    if (!in.ok) break;
    LibRecordItem* it = addRecordItem(type, name);
    if (!it) return false;
    it->dataPosition = in.u32();
    it->dataLength = in.u32();
    it->libraryPosition = in.u32();
    it->recordOffset = in.u32();
    it->flags = in.u8();
    it->level = static_cast<int16_t>(static_cast<int32_t>(in.u32()));
    childIndex.emplace_back();
    const uint32_t children = in.u32();
    for (uint32_t c = 0; c < children && in.ok; ++c) {
      childIndex.back().push_back(in.u32());
      it->children.push_back(ChildRef{nullptr, in.bytes()});
    }
    const uint32_t uses = in.u32();
    for (uint32_t u = 0; u < uses && in.ok; ++u) {
      const int useType = static_cast<int>(in.u32());
      it->uses.push_back(TableUse{useType, in.bytes()});
    }
    items.push_back(it);
  }
  for (size_t i = 0; i < items.size() && in.ok; ++i)
    for (size_t c = 0; c < childIndex[i].size(); ++c)
      if (childIndex[i][c] < items.size()) items[i]->children[c].item = items[childIndex[i][c]];
  if (!in.ok) freeRecordList();
  return in.ok;
}

// ---- The worker's side ------------------------------------------------------

// The whole of an open stream, from its start; none when it cannot be read.
std::optional<std::string> wholeStream(std::FILE* f) {
  if (!f || std::fflush(f) != 0 || std::fseek(f, 0, SEEK_END) != 0) return std::nullopt;
  const long length = std::ftell(f);
  if (length < 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(length), '\0');
  std::rewind(f);
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return std::nullopt;
  return bytes;
}

// All of `data` packed as this process would pack it into the library; none
// when packing fails or has to lower its memory (the parent packs it itself
// then). What the packing prints is kept with it, not left in `capture`.
std::shared_ptr<PackedStream> packAhead(std::FILE* data, ConsoleCapture& capture) {
  if (!data || std::fseek(data, 0, SEEK_END) != 0) return nullptr;
  const long length = std::ftell(data);
  if (length < 0 || length > INT32_MAX - 1) return nullptr;
  FileHandle out(createMemoryScratch());
  if (!out) return nullptr;
  std::rewind(data);
  auto packed = std::make_shared<PackedStream>();
  packed->copy = memberStreamCopy(CopyDirection::intoLibrary, true);
  packed->sourceLength = static_cast<uint32_t>(length);
  const size_t before = capture.out.size();
  Result<StreamCopied> copied = copyStream(packed->copy, out.get(), data, static_cast<int32_t>(length));
  packed->printed = capture.out.substr(before);
  capture.out.resize(before);
  if (copied.failed() || copied.value().loweredMemory) return nullptr;
  std::optional<std::string> bytes = wholeStream(out.get());
  if (!bytes) return nullptr;
  packed->bytes = std::move(*bytes);
  return packed;
}

void putPacked(std::string& out, const PackedStream* packed) {
  putU8(out, packed ? 1 : 0);
  if (!packed) return;
  const StreamCopy& c = packed->copy;
  putU8(out, static_cast<uint8_t>(c.direction));
  putU8(out, static_cast<uint8_t>(c.packing));
  putU8(out, c.lengthPrefix ? 1 : 0);
  putU8(out, c.lowMemory ? 1 : 0);
  putU8(out, c.storeChunks ? 1 : 0);
  putU32(out, packed->sourceLength);
  putBytes(out, packed->bytes);
  putBytes(out, packed->printed);
}

std::shared_ptr<const PackedStream> takePacked(FrameReader& in) {
  if (in.u8() == 0) return nullptr;
  auto packed = std::make_shared<PackedStream>();
  StreamCopy& c = packed->copy;
  c.direction = static_cast<CopyDirection>(in.u8());
  c.packing = static_cast<StreamPacking>(in.u8());
  c.lengthPrefix = in.u8() != 0;
  c.lowMemory = in.u8() != 0;
  c.storeChunks = in.u8() != 0;
  packed->sourceLength = in.u32();
  packed->bytes = in.bytes();
  packed->printed = in.bytes();
  return in.ok ? packed : nullptr;
}

// What encoding one drawing gave, as a frame's fields after the output; an
// empty string when it is to be encoded by the parent.
std::string encodedFields(RunState& run, const DrawingJob& job, bool eightForRun, const std::optional<std::string>& scratchFolder,
                          ConsoleCapture& capture) {
  const std::string memberName = job.storedName + kSuffixEntities;
  EncodedDrawing drawing = encodeDrawingFile(run, job.path, memberName, job.shortName, job.size, scratchFolder);
  if (!drawing.encoded) return {};
  std::optional<std::string> scratch = wholeStream(libSession.tempFile());
  std::optional<std::string> prototype = std::string();
  std::shared_ptr<PackedStream> memberPacked = packAhead(libSession.tempFile(), capture), prototypePacked;
  if (!drawing.prototypePath.empty()) {
    prototype = wholeStream(openFileHandle(drawing.prototypePath, "rb").get());
    discardTempFile(drawing.prototypePath);
    if (prototype) prototypePacked = packAhead(openBytesForReading(*prototype).get(), capture);
  }
  if (!scratch || !prototype) return {};
  std::string fields;
  putBytes(fields, *scratch);
  putU8(fields, drawing.prototypePath.empty() ? 0 : 1);
  putBytes(fields, *prototype);
  fields.append(reinterpret_cast<const char*>(drawing.handleSeed.data()), drawing.handleSeed.size());
  putU8(fields, drawing.hasHandles ? 1 : 0);
  putU8(fields, eightByteRealsForRun(run) && !eightForRun ? 1 : 0);
  putRecordList(fields);
  putPacked(fields, memberPacked.get());
  putPacked(fields, prototypePacked.get());
  return fields;
}

// One drawing in a worker, from a fresh scratch file: its frame.
std::string encodeInWorker(RunState& run, uint32_t index, const DrawingJob& job, bool eightForRun,
                           const std::optional<std::string>& scratchFolder, ConsoleCapture& capture) {
  capture.out.clear();
  setEightByteRealsForRun(run, eightForRun);
  run.output.state.viewports.clear();
  freeRecordList();
  std::string fields;
  try {
    // The scratch file in memory where the system allows it: the workers
    // then add nothing to the file system's work while the parent writes.
    libSession.files.scratch.own(createMemoryScratch());
    if (libSession.tempFile() || openTempFile().isOk()) fields = encodedFields(run, job, eightForRun, scratchFolder, capture);
  } catch (const RunExit&) {
    fields.clear();
  }
  if (drawingState.open) closeDrawing();
  freeRecordList();
  closeTempFile();
  std::string frame;
  putU32(frame, 0);
  putU32(frame, index);
  if (fields.empty()) {
    putU8(frame, 0);
  } else {
    putU8(frame, 1);
    putBytes(frame, capture.out);
    frame += fields;
  }
  const auto length = static_cast<uint32_t>(frame.size() - 4);
  std::memcpy(frame.data(), &length, 4);
  return frame;
}

int workerBody(RunState& run, int fd, std::span<const DrawingJob> jobs, size_t first, size_t step, bool eightForRun) {
  // The parent's library and scratch streams stay the parent's: dropped
  // without a close, which would write out their buffers a second time.
  libSession.files.library.drop();
  libSession.files.scratch.drop();
  forgetRecordCache();
  ConsoleCapture capture;
  // The prototype drawings are written in memory where the system allows it
  // (TEMP, when set, is where the user wants them).
  const std::optional<std::string> scratchFolder =
      getEnvironment("TEMP") ? std::nullopt : memoryBackedFolder();
  for (size_t j = first; j < jobs.size(); j += step) {
    if (!writeAll(fd, encodeInWorker(run, static_cast<uint32_t>(j), jobs[j], eightForRun, scratchFolder, capture))) break;
  }
  removeTempFiles();
  return 0;
}

// ---- The parent's side --------------------------------------------------------

struct Ahead {
  bool scanned = false;
  bool given = false;  // the workers could not be started: one process
  std::vector<DrawingJob> jobs;
  size_t cursor = 0;  // the jobs before it are behind the run
  WorkerPool pool;
  bool running = false;
  size_t first = 0;       // the pool's first job
  bool eight = false;     // the switch to 8-byte reals as its workers started
  std::map<size_t, std::string> frames;  // by job, the frames taken from the workers
};

Ahead& ahead() {
  static Ahead state;
  return state;
}

// Whether this run's drawings may be encoded ahead (see the header).
bool encodingAheadAllowed() {
  if (runSettings.workers == 1 || !runSettings.encodeDrawings || runSettings.perFileLibrary) return false;
  if (runSettings.removeTables && !runSettings.removeSysvars) return false;
  return libSession.libraryKind != kindShared;
}

void stopPool(Ahead& a) {
  a.pool.stop();
  a.running = false;
  a.frames.clear();
}

// Starts workers for the jobs from `first` on.
void startPool(RunState& run, Ahead& a, size_t first) {
  const size_t left = a.jobs.size() - first;
  size_t count = runSettings.workers == 0 ? processorCount() : static_cast<size_t>(runSettings.workers);
  count = std::min(count, left);
  if (count == 0) return;
  a.first = first;
  a.eight = eightByteRealsForRun(run);
  std::fflush(stdout);
  std::fflush(stderr);
  const std::span<const DrawingJob> jobs(a.jobs);
  const bool eight = a.eight;
  a.running = a.pool.start(count, [&run, jobs, first, count, eight](size_t k, int fd) {
    return workerBody(run, fd, jobs, first + k, count, eight);
  });
  if (!a.running) a.given = true;
}

// Moves the complete frames worker k has sent into a.frames.
void takeFrames(Ahead& a, size_t k) {
  std::string& stream = a.pool.received(k);
  size_t at = 0;
  while (stream.size() - at >= 8) {
    uint32_t length = 0, index = 0;
    std::memcpy(&length, stream.data() + at, 4);
    if (length < 4 || stream.size() - at - 4 < length) break;
    std::memcpy(&index, stream.data() + at + 4, 4);
    a.frames[index] = stream.substr(at + 8, length - 4);
    at += 4 + static_cast<size_t>(length);
  }
  stream.erase(0, at);
}

std::optional<std::string> frameFor(Ahead& a, size_t job) {
  if (!a.running || job < a.first) return std::nullopt;
  const size_t k = (job - a.first) % a.pool.size();
  for (;;) {
    takeFrames(a, k);
    if (auto found = a.frames.find(job); found != a.frames.end()) {
      std::string frame = std::move(found->second);
      a.frames.erase(a.frames.begin(), std::next(found));
      return frame;
    }
    if (!a.pool.waitForMore(k)) {
      takeFrames(a, k);
      if (!a.frames.count(job)) return std::nullopt;
    }
  }
}

// The drawing of an encoded frame placed in the session.
std::optional<EncodedDrawing> placeEncoded(RunState& run, const std::string& frame) {
  FrameReader in{frame};
  if (in.u8() != 1) return std::nullopt;
  const std::string output = in.bytes();
  const std::string scratch = in.bytes();
  const bool hasPrototype = in.u8() != 0;
  std::string prototype = in.bytes();
  EncodedDrawing drawing;
  drawing.encoded = true;
  for (uint8_t& b : drawing.handleSeed) b = in.u8();
  drawing.hasHandles = in.u8() != 0;
  const bool switched = in.u8() != 0;
  if (!in.ok || !takeRecordList(in)) return std::nullopt;
  drawing.memberPacked = takePacked(in);
  drawing.prototypePacked = takePacked(in);
  if (!in.ok) {
    freeRecordList();
    return std::nullopt;
  }
  std::FILE* f = libSession.tempFile();
  if (!f || std::fwrite(scratch.data(), 1, scratch.size(), f) != scratch.size() || std::fflush(f) != 0) {
    freeRecordList();
    return std::nullopt;
  }
  conPrintf("%s", output.c_str());
  if (hasPrototype) drawing.prototypeBytes = std::move(prototype);
  if (switched) setEightByteRealsForRun(run, true);
  return drawing;
}

}  // namespace

std::optional<EncodedDrawing> encodedAhead(RunState& run, const DrawingJob& job) {
  Ahead& a = ahead();
  if (a.given || !encodingAheadAllowed()) return std::nullopt;
  if (!a.scanned) {
    a.jobs = drawingsToAdd(runSettings.filePatterns);
    a.scanned = true;
  }
  size_t j = a.cursor;
  while (j < a.jobs.size() && !(a.jobs[j] == job)) ++j;
  if (j == a.jobs.size()) return std::nullopt;
  a.cursor = j + 1;
  // Workers that encode for a state of the encoder the run has left are of
  // no use: this drawing is encoded here, and new ones take the rest.
  if (a.running && a.eight != eightByteRealsForRun(run)) stopPool(a);
  if (!a.running) {
    startPool(run, a, j + 1);
    return std::nullopt;
  }
  std::optional<std::string> frame = frameFor(a, j);
  if (a.cursor == a.jobs.size()) stopPool(a);
  if (!frame) return std::nullopt;
  return placeEncoded(run, *frame);
}

ParallelAddingRun::~ParallelAddingRun() {
  Ahead& a = ahead();
  stopPool(a);
  a.scanned = false;
  a.given = false;
  a.jobs.clear();
  a.cursor = 0;
}
