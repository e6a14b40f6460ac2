/*
 * Turns a library into a folder of SVG pictures with an index.html beside them. writeCatalog lists
 * the member names, picks one member to stand for each drawing, and has drawMember render it into
 * a scratch file that is then renamed to its final name; the other members are only described.
 * Lookups and drawing reads work on the shared libSession and drawingState, so the library is
 * closed and opened again after each picture. The index is written last, from the entries gathered
 * on the way.
 */
#include "tools/catalog.h"

#include <cstdio>
#include <map>
#include <vector>

#include "access/drawing_tables.h"
#include "library/lib_format.h"
#include "library/lib_session.h"
#include "tools/library_open.h"
#include "library/record_access.h"
#include "output/dwg_writer.h"
#include "picture/catalog_page.h"
#include "picture/drawing_file.h"
#include "picture/picture.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/file_ops.h"
#include "platform/temp_file.h"
#include "tools/extract_drawing.h"
#include "tools/coding_run.h"
#include "tools/extract_members.h"
#include "tools/run_failure.h"
#include "tools/run_output.h"
#include "base/run_settings.h"
#include "base/utils.h"

namespace {

struct Library {
  std::string path;
  DosDateTime stamp{};  // for members whose records carry no date
};

// The close is tested before `ok`, so the file is closed even after a short write, and a failure
// that shows up only at closing also counts. release() hands the handle over so that it is not
// closed a second time.
bool writeText(const std::string& path, const std::string& text) {
  FileHandle file = openFileHandle(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  return std::fclose(file.release()) == 0 && ok;
}

// Size, stored size and date of a member, as the listing shows them.
// A lookup that fails says so and leaves the entry without them.
void describe(const std::string& memberName, const Library& lib, picture::CatalogEntry& e) {
  freeRecordList();
  Result<uint32_t> found = lookupRecord(recMember, memberName);
  printFailure(found.status());
  if (found.failed() || found.value() == 0) return;
  // The library file's own date is the starting value; an archive member's record replaces it
  // below, while a shared library's member keeps it.
  e.dosDate = lib.stamp.date;
  e.dosTime = lib.stamp.time;
  if (libSession.libraryKind == kindArchive) {
    e.length = libSession.search.size;
    e.stored = libSession.search.space;
    e.dosDate = libSession.search.date;
    e.dosTime = libSession.search.time;
  } else {
    // The length is read from where the lookup left the library file. If the read fails, `stored`
    // keeps its initial value.
    uint32_t streamLength = 0;
    if (readU32(libSession.libraryFile(), streamLength)) e.stored = streamLength;
  }
}

// The lookups made for one drawing's picture. One that fails says so and
// counts as no record; the drawing's picture is then marked damaged once its
// record list is read, whatever else was read of it.
struct DrawingLookups {
  // Stays set once a lookup has failed, so drawMember can test it after several lookups instead of
  // after each.
  bool failed = false;
  // The record's offset, 0 for none.
  uint32_t find(int type, const std::string& name) {
    Result<uint32_t> found = lookupRecord(type, name);
    printFailure(found.status());
    failed = failed || found.failed();
    return found.isOk() ? found.value() : 0;
  }
};

// The drawing encoding of an entity member, as the listing names it.
std::string encodingText(DrawingLookups& lookups) {
  // Accepts a property only when its record has a length byte of 1 followed by the value byte;
  // otherwise `value` is left alone and the property counts as absent.
  auto property = [&lookups](const char* name, int& value) {
    if (!lookups.find(recProperty, name)) return false;
    uint8_t length = 0, byte = 0;
    if (!readU8(libSession.libraryFile(), length) || length != 1 || !readU8(libSession.libraryFile(), byte)) return false;
    value = byte;
    return true;
  };
  int ring = 0, fraction = 0;
  // 225 is also what setMaximum puts in rbufSize. A ring of 225 with a fraction of 4 reads
  // "maximum q4"; a ring of 30 without a fraction reads "normal".
  std::string text = property(kPropRealRing, ring) && ring == 225 ? "maximum" : "normal";
  if (property(kPropFraction, fraction)) text += " q" + std::to_string(fraction);
  return text;
}

// Gives up the drawing, its viewports, the record list and the library before opening the library
// again, so that the next member does not start from the state the last drawing left. The codec
// parameters come last because they are derived from the properties of the library open at that
// moment.
void reopen(RunState& run, const Library& lib) {
  if (drawingState.open) closeDrawing();
  run.output.state.viewports.clear();
  freeRecordList();
  closeLibrary();
  if (!openLibraryForRun(lib.path, true)) fatalExit(-1);
  deriveRunCodecParams(run.coding);
}

// Draws one drawing member into the scratch file made from `temp`; returns
// the scratch file's name. A drawing that cannot be read whole is drawn as
// far as it was read, with a note. Shape files are looked for beside the
// library (`libraryFolder`) and in the current directory.
std::string drawMember(RunState& run, const std::string& stem, const DrawingMembers& members, const std::string& dir,
                       const std::string& libraryFolder, picture::CatalogEntry& entry) {
  const std::string entityName = stem + kSuffixEntities, prototypeName = stem + kSuffixPrototype;
  picture::Picture picture;
  std::string svgTemp;
  // Writes the picture and records its note. The note goes into the SVG only when the picture is
  // empty; otherwise the entry alone carries it.
  auto svgInto = [&](const std::string& path) {
    std::string note = picture.damaged ? "damaged: what was read is shown" : "";
    if (!writeText(path, picture::pictureSvg(picture, 800, picture.empty() ? note : ""))) {
      conPrintf("\nCannot write to temporary file %s.", path.c_str());
      fatalExit(-1);
    }
    entry.note = note;
  };
  freeRecordList();
  DrawingLookups lookups;
  // The lookup is made only for a member that `members` reports, and a failed lookup gives 0, so
  // it counts here as a missing member.
  const bool hasEntity = members.entity && lookups.find(recMember, entityName) != 0;
  const bool hasPrototype = members.prototype && lookups.find(recMember, prototypeName) != 0;
  try {
    if (hasEntity) {
      entry.type = encodingText(lookups);
      // Handed to writeExtractedDrawing in place of a DWG writer: it draws the source into
      // `picture` and writes SVG to the path it is given.
      auto writer = [&](const std::string& path, bool, DrawingSource& source) {
        picture::drawPicture(source, picture, {}, libraryFolder);
        svgInto(path);
        return Status::ok();
      };
      DrawingScratch scratch;
      const std::string streamTemp = dir + "$ORLIB.ST$";
      std::vector<uint8_t> prototype = readDrawingRecords(entityName, prototypeName, hasPrototype, streamTemp, scratch);
      // Tested inside the try block, so that a failed lookup ends in the handler below, which
      // marks the picture damaged, and not in the end of the whole catalogue.
      if (lookups.failed) fatalExit(-1);
      return writeExtractedDrawing(run, entityName, stem + kSuffixHandleSeed, std::move(prototype), hasPrototype,
                                   streamTemp, dir + "$ORLIB.SVG", writer);
    }
    entry.type = "stream";
    // A drawing stored without encoding: the DWG file itself.
    std::string dwg = unpackMember(prototypeName, dir + "$ORLIB.DWG");
    Result<bool> drawn = picture::pictureOfDwgFile(dwg, libraryFolder, accessOptionsOf(runSettings), picture);
    endRunOnFailure(drawn.status());
    printFailure(picture.readFailure);
    if (!drawn.value()) picture.damaged = true;
    discardTempFile(dwg);
  } catch (const RunExit&) {
    picture.damaged = true;
  }
  // Reached by drawings stored without encoding and by those whose reading was broken off;
  // `picture` then holds whatever was drawn before the stop. The scratch file is closed at once
  // because svgInto opens it again by name.
  std::FILE* f = createTempFile(dir + "$ORLIB.SVG", svgTemp);
  if (!f) {
    conPrintf("\nCannot open temporary file %s.", (dir + "$ORLIB.SVG").c_str());
    fatalExit(-1);
  }
  std::fclose(f);
  svgInto(svgTemp);
  if (entry.note.empty() && picture.damaged) entry.note = "damaged: what was read is shown";
  return svgTemp;
}

}  // namespace

int writeCatalog(RunState& run, const std::string& libraryName, const std::string& dirArgument) {
  std::string dir = dirArgument;
  // An empty directory stays empty and means the current one; otherwise a closing backslash lets
  // file names be appended directly, so "OUT" becomes "OUT\".
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  Library lib{libraryName, {}};
  const std::string libraryFolder = splitPath(libraryName).dir.value_or(std::string());
  if (auto stamp = getFileDateTime(libraryName)) lib.stamp = *stamp;

  libSession.mode = kModeReading;
  closeLibrary();
  if (!openLibraryForRun(libraryName, true)) fatalExit(-1);
  deriveRunCodecParams(run.coding);
  if (!dir.empty() && !isDirectory(dir)) makeDirs(dir);
  Result<ItemList> listed = listNames(recArrival, "*");
  if (listed.failed()) endRun(Status::error(listed.status().message()));
  ItemList names = listed.take();
  // Taken while the list is still in arrival order, which the sorting below gives up.
  const std::map<std::string, DrawingMembers> drawings = newestMembers(names.head());
  if (!sortNames(names)) conPrintf("%s", kSortRefused);
  // A name stored more than once is kept once, so it gets a single entry in the catalogue.
  dropItems(names.head(), [](const Item* kept, const Item* item) { return item->text == kept->text; });

  std::vector<picture::CatalogEntry> pictures, others;
  std::vector<std::string> stems;
  for (Item* item = names.head(); item; item = item->next) {
    const std::string memberName = item->text;
    if (libSession.libraryKind == kindShared && memberName.find("_DW") == std::string::npos &&
        memberName.find('.') == std::string::npos)
      continue;  // a shared library's block record
    picture::CatalogEntry entry;
    entry.name = listedNameOf(memberName);
    const bool prototype = memberName.ends_with(kSuffixPrototype), entity = memberName.ends_with(kSuffixEntities);
    if (!prototype && !entity) {
      describe(memberName, lib, entry);
      others.push_back(entry);
      continue;
    }
    // Both suffixes are taken to be four characters long; what is left is the key under which
    // newestMembers filed the drawing.
    const std::string stem = memberName.substr(0, memberName.size() - 4);
    const DrawingMembers members = drawings.at(stem);
    // Gives one picture per drawing. When the drawing has an entity member, its prototype is
    // passed over and the entity member is drawn; without one, the prototype is drawn and a
    // leftover entity name is skipped.
    if ((prototype && members.entity) || (entity && !members.entity)) continue;
    describe(memberName, lib, entry);
    entry.picture = picture::pictureStem(entry.name.substr(0, entry.name.size() - 4), stems) + ".svg";
    std::string scratch = drawMember(run, stem, members, dir, libraryFolder, entry);
    const std::string target = dir + entry.picture;
    // The picture gets its final name only after it has been written in full. The scratch name is
    // given up as a temporary file after the rename has succeeded, not before.
    if (!renameFile(scratch, target)) {
      conPrintf("\nError renaming.");
      fatalExit(-1);
    }
    keepTempFile(scratch);
    conPrintf("\r%-60s\n", target.c_str());
    pictures.push_back(entry);
    reopen(run, lib);
  }
  freeRecordList();
  closeLibrary();

  // Written after the loop, when the pictures it refers to already have their final names.
  const std::string page = dir + "index.html";
  if (!writeText(page, picture::catalogPage(splitPath(libraryName).base.value_or(libraryName), pictures, others))) {
    conPrintf("\nCannot open %s.", page.c_str());
    fatalExit(-1);
  }
  conPrintf("\nCatalogue of %s: %s\n", libraryName.c_str(), page.c_str());
  return 0;
}
