// Where the bytes of one encoded drawing go: encodes a drawing as the compress
// tool would (same options), then reads its records back and sums the record
// bytes by record, by entity type (full lists, exact duplicates, differences
// with and without a pattern; model and paper space), and packs the entity
// stream and the prototype drawing the way the stream driver does.
//
//   drawing_bytes_bench FILE.DWG [qorpak options...]     (e.g. -ex -q4 -khst)
// Runs in a scratch directory under /tmp.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "access/drawing_tables.h"
#include "compress/cx_coder.h"
#include "defjam/block_header.h"
#include "defjam/codec_params.h"
#include "defjam/codec_state.h"
#include "defjam/dj_stream.h"
#include "defjam/drawing_encoder.h"
#include "defjam/entity_record.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "tools/library_open.h"
#include "library/record_access.h"
#include "access/sysvar_store.h"
#include "output/dwg_writer.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "tools/command_line.h"
#include "base/run_settings.h"
#include "tools/run_state.h"

namespace {

namespace fs = std::filesystem;

// Encodes one drawing into a library made in a scratch directory, then decodes the result to see
// what each part cost. main sets up the directory and calls run, which turns the options into
// settings, creates and opens the library, loads the drawing and encodes it into the session's
// temporary file. readAll copies that file into memory, and a separate Codec with the same
// parameters walks it record by record; the distance the reader moves is an entity's size. kindOf
// sorts each entity by its first byte, Tally adds up the sizes, and packedSize estimates the
// packed streams.
std::vector<uint8_t> readAll(std::FILE* f, long from, long length) {
  std::vector<uint8_t> data(static_cast<size_t>(length));
  std::fseek(f, from, SEEK_SET);
  if (length > 0 && std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
  return data;
}

// Bytes the stream driver would store for `data` (chunk headers included):
// the setting's method and chunk size, the work area sized to the stream.
long packedSize(const std::vector<uint8_t>& data) {
  const bool low = runSettings.lowMemoryStream;
  const int method = low ? 2 : 3;
  const size_t chunk = low ? 24000 : 32000;
  // The count starts at 4 even for empty data, and each chunk adds 4 more. In the 32,000-byte
  // setting 40,000 bytes make two chunks, so the total is 12 plus their two packed lengths.
  long total = 4;
  std::vector<uint8_t> out(chunk + 300);
  for (size_t at = 0; at < data.size(); at += chunk) {
    size_t n = std::min(chunk, data.size() - at);
    // Depends on the whole length, not on the current chunk, so the size is the same for each
    // chunk: 1,000 bytes ask for 1,300, more than one chunk asks for a full chunk, and the coder's
    // limits then apply.
    int32_t work = static_cast<int32_t>(std::clamp<size_t>(data.size() <= chunk ? std::min(data.size() + 300, chunk) : chunk,
                                                           cxMinPackWork, cxMaxPackWork));
    std::vector<uint16_t> area(static_cast<size_t>(work) / 2 + 1);
    int32_t c = cxPack(method, out.data(), static_cast<int32_t>(n), data.data() + at, static_cast<int32_t>(n),
                       area.data(), work);
    // A negative result means no packed form was produced, and the chunk counts at its unpacked
    // length.
    total += 4 + (c < 0 ? static_cast<long>(n) : c);
  }
  return total;
}

// Each entity falls into exactly one of full, dup, pat and diff. Duplicates have no byte field of
// their own; theirs is what remains of bytes after the other three. paperBytes cuts across the
// kinds.
struct Tally {
  long count = 0, bytes = 0;
  long full = 0, fullBytes = 0, dup = 0, pat = 0, patBytes = 0, diff = 0, diffBytes = 0;
  long paperBytes = 0;
};

// Whether a value needs a full form (a single or a double): no integer and
// no multiple of 1/256 in the short forms' ranges.
bool needsFullForm(double v) {
  // 0.5 is 128/256 and passes as short, while 0.1 gives 25.6 and needs a full form. So does 40000:
  // it is whole, but outside both ranges.
  if (v == std::trunc(v) && std::fabs(v) <= 32767) return false;
  double k = v * 256;
  return !(k == std::trunc(k) && std::fabs(v) < 32768);
}

// The first byte's ranges depend on rValue. With 2, 0 is full, 1 to 63 a difference list, 64 to
// 191 a pattern and 192 up a duplicate; with 3 the limits are 32 and 224. With 1 there are no
// patterns, and 1 to 127 are all difference lists.
int kindOf(const CodecParams& params, int t) {  // 0 full, 1 duplicate, 2 pattern, 3 difference list
  int r = params.rValue;
  int dupFrom = r == 1 ? 128 : r == 2 ? 192 : 224;
  if (t >= dupFrom) return 1;
  if (t == 0) return 0;
  if (r > 1 && t >= (1 << (8 - r))) return 2;
  return 3;
}

int run(const std::string& dwg, const std::vector<std::string>& options) {
  RunState state;
  resetForRun(false);
  // The options are scanned between two fixed names; the drawing itself is loaded further down
  // from dwg.
  std::vector<std::string> args{"B"};
  for (const std::string& o : options) args.push_back(convertArgument(o));
  args.push_back("X.DWG");
  ScanResult scan = scanArguments(args);
  if (!scan.error.empty()) {
    std::fprintf(stderr, "%s\n", scan.error.c_str());
    return 1;
  }
  std::string problem = checkSettings(scan.nonOptions);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
  }
  // The relative name puts the library into the scratch directory, which main has already made
  // current. It has to exist before it is opened for adding.
  if (createLibrary("B.QOR", newLibraryFor(runSettings, runSettings.newLibraryKind)).failed()) return 1;
  libSession.mode = kModeAdding;
  if (!openLibraryForRun("B.QOR", false)) return 1;
  // The list is emptied before the drawing's member is added, because the tally below takes the
  // first item for the drawing record.
  freeRecordList();
  state.output.state.viewports.clear();
  if (!drawingLoaded(loadDrawing(dwg, accessOptionsOf(runSettings)))) {
    std::fprintf(stderr, "cannot load %s\n", dwg.c_str());
    return 1;
  }
  addRecordItem(recMember, "X_DWE");
  ConsoleCapture quiet;
  Codec codec;  // the decoder's
  // The parameters must be derived before the encoder is built on them; the decoder uses the same
  // ones, without which it would misread the records.
  deriveCodecParams(libSession.properties, codec.params);
  EncoderRun encoderRun;
  Encoder encoder(runSettings, encoderRun, codec.params, state.output.state.viewports);
  if (Result<bool> encoded = encodeDrawing(encoder, "X"); encoded.failed() || !encoded.value()) {
    std::fprintf(stderr, "encoding failed\n%s\n", quiet.out.c_str());
    return 1;
  }
  std::FILE* temp = libSession.tempFile();
  // Buffered output has to reach the file before its end is sought and its length taken.
  std::fflush(temp);
  std::fseek(temp, 0, SEEK_END);
  long total = std::ftell(temp);
  std::vector<uint8_t> stream = readAll(temp, 0, total);
  // QOR_BYTES_STREAM=FILE keeps a copy of the encoded records.
  if (const char* keep = std::getenv("QOR_BYTES_STREAM")) {
    if (std::FILE* f = std::fopen(keep, "wb")) {
      std::fwrite(stream.data(), 1, stream.size(), f);
      std::fclose(f);
    }
  }

  // Sorted by type name, which is also the order of the printed table.
  std::map<std::string, Tally> byType;
  long distinctFull = 0, fullValues = 0;  // values needing a full form: distinct per record, all
  long tableBytes = 0, headerBytes = 0, blockRecords = 0, blockBytes = 0, drawingBytes = 0;
  for (LibRecordItem* rec : libSession.records.items()) {
    // Records other than members are not decoded; only their length counts.
    if (rec->type != recMember) {
      tableBytes += rec->dataLength;
      continue;
    }
    if (rec == libSession.records.first)
      drawingBytes = rec->dataLength;
    else
      ++blockRecords, blockBytes += rec->dataLength;
    // Record positions count from the start of the temporary file, which was read from offset 0,
    // so they index the copy directly.
    std::vector<uint8_t> data(stream.begin() + rec->dataPosition,
                              stream.begin() + rec->dataPosition + rec->dataLength);
    DjReader r(data);
    // Decoder state is cleared for each record, so nothing left from the previous one affects how
    // this one is read.
    codec.resetRings();
    codec.reading = EntityReadState{};
    BlockHeader h;
    if (!readBlockHeader(codec, r, h)) return 1;
    // The reader now stands just behind the header, so its position is the header's length. These
    // bytes are also part of the record lengths counted above.
    headerBytes += r.position();
    std::set<double> seen;
    while (r.position() < data.size()) {
      uint32_t at = r.position();
      // The first byte is looked at without moving the reader, since readEntity has to consume it
      // itself.
      int t = data[at];
      ItemList owned;
      const Item* e = readEntity(codec, r, false, owned);
      if (!e) {
        std::fprintf(stderr, "decoding failed in %s\n%s\n", rec->name.c_str(), quiet.out.c_str());
        return 1;
      }
      long n = r.position() - at;
      // The head item carries the entity's type name, so the values start at the item after it.
      for (const Item* it = e->next; it; it = it->next) {
        CType ct = ctypeOf(it->code);
        // Number of coordinates to test; items of other types count 0 and are skipped.
        int dims = ct == ctPoint3 ? 3 : ct == ctPoint2 ? 2 : ct == ctReal || ct == ctAngle ? 1 : 0;
        for (int k = 0; k < dims; ++k) {
          double v = dims == 1 ? it->value.real : it->value.point[k];
          if (!needsFullForm(v)) continue;
          // If 0.1 occurs three times in a record, this count rises by three and the distinct one
          // by one; a second record counts it as distinct again.
          ++fullValues;
          if (seen.insert(v).second) ++distinctFull;
        }
      }
      Tally& ty = byType[e->text];
      ++ty.count;
      ty.bytes += n;
      switch (kindOf(codec.params, t)) {
        case 0: ++ty.full, ty.fullBytes += n; break;
        case 1: ++ty.dup; break;
        case 2: ++ty.pat, ty.patBytes += n; break;
        default: ++ty.diff, ty.diffBytes += n; break;
      }
      if (codec.reading.check.paperSpace) ty.paperBytes += n;
      // A block's record is finished at its ENDBLK, which has been tallied by now; in the drawing
      // record reading goes on to the end of the data.
      if (e->text == "ENDBLK" && rec != libSession.records.first) break;
    }
  }
  quiet.out.clear();

  // Both stay 0 when the settings remove the tables or the prototype cannot be written.
  long protoRaw = 0, protoPacked = 0;
  if (!runSettings.removeTables) {
    fs::path p = fs::current_path() / "PROTO.DWG";
    if (writePrototype(outputFor(state.output, runSettings), p.string()).isOk()) {
      std::FILE* f = std::fopen(p.c_str(), "rb");
      std::fseek(f, 0, SEEK_END);
      protoRaw = std::ftell(f);
      protoPacked = packedSize(readAll(f, 0, protoRaw));
      std::fclose(f);
      // QOR_BYTES_PROTO=FILE keeps a copy of the prototype drawing.
      if (const char* keep = std::getenv("QOR_BYTES_PROTO"))
        fs::copy_file(p, keep, fs::copy_options::overwrite_existing);
    }
  }
  // The system variables as the -kt path stores them (not stored with the
  // prototype, whose header holds them, nor with -ks).
  long svRaw = 0, svPacked = 0;
  if (std::FILE* f = std::tmpfile()) {
    SysVarValues values{};
    captureSysVars(values);
    if (writeSysVarValues(values, f)) {
      std::fflush(f);
      std::fseek(f, 0, SEEK_END);
      svRaw = std::ftell(f);
      svPacked = packedSize(readAll(f, 0, svRaw));
    }
    std::fclose(f);
  }
  std::string cx = runSettings.lowMemoryStream ? "method 2" : "method 3";
  std::printf("defjam bytes %ld: drawing record %ld, %ld block records %ld (headers %ld), table records %ld\n", total,
              drawingBytes, blockRecords, blockBytes, headerBytes, tableBytes);
  std::printf("values needing a full form: %ld, distinct within their block record: %ld\n", fullValues,
              distinctFull);
  std::printf("entity member packed (%s): %ld\n", cx.c_str(), packedSize(stream));
  std::printf("prototype drawing: %ld bytes, packed %ld\n", protoRaw, protoPacked);
  std::printf("system variables (stored only with -kt and without -ks): %ld bytes, packed %ld\n", svRaw, svPacked);
  std::printf("\n%-10s %6s %8s %6s %8s %6s %6s %7s %6s %8s %8s\n", "entity", "count", "bytes", "full", "bytes", "dup",
              "pat", "bytes", "diff", "bytes", "paper");
  Tally sum;
  for (const auto& [name, t] : byType) {
    std::printf("%-10s %6ld %8ld %6ld %8ld %6ld %6ld %7ld %6ld %8ld %8ld\n", name.c_str(), t.count, t.bytes, t.full,
                t.fullBytes, t.dup, t.pat, t.patBytes, t.diff, t.diffBytes, t.paperBytes);
    sum.count += t.count, sum.bytes += t.bytes, sum.full += t.full, sum.fullBytes += t.fullBytes;
    sum.dup += t.dup, sum.pat += t.pat, sum.patBytes += t.patBytes, sum.diff += t.diff;
    sum.diffBytes += t.diffBytes, sum.paperBytes += t.paperBytes;
  }
  std::printf("%-10s %6ld %8ld %6ld %8ld %6ld %6ld %7ld %6ld %8ld %8ld\n", "ALL", sum.count, sum.bytes, sum.full,
              sum.fullBytes, sum.dup, sum.pat, sum.patBytes, sum.diff, sum.diffBytes, sum.paperBytes);
  closeDrawing();
  freeRecordList();
  closeWrittenLibrary().ignore();  // the figures are of the writing before
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: drawing_bytes_bench FILE.DWG [qorpak options...]\n");
    return 1;
  }
  // Made absolute before the directory changes, or a relative path would be looked up in the
  // scratch directory.
  std::string dwg = fs::absolute(argv[1]).string();
  std::vector<std::string> options(argv + 2, argv + argc);
  char scratch[] = "/tmp/qorbytes.XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  fs::current_path(scratch);
  int rc = runProgram([&] { return run(dwg, options); });
  // The process leaves the scratch directory before deleting it, and the status of the run is kept
  // until the cleanup is done.
  fs::current_path("/");
  fs::remove_all(scratch);
  return rc;
}
