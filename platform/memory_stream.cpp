#include "platform/memory_stream.h"

#include <stdio_ext.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/file_truncate.h"

namespace {

// The bytes and position of one stream; once spilled, the file holds the
// bytes and the position is kept here all the same.
struct MemoryStream {
  std::vector<char> bytes;
  off64_t position = 0;
  std::FILE* spilled = nullptr;
  std::function<std::FILE*()> spill;
  size_t limit = 0;
  std::FILE* self = nullptr;  // the stream, as the registry knows it
};

// Never destroyed: streams still open when the process exits are flushed
// after static destructors run, and their bytes must outlive that.
std::unordered_map<std::FILE*, MemoryStream*>& openStreams() {
  static auto* streams = new std::unordered_map<std::FILE*, MemoryStream*>;
  return *streams;
}

ssize_t readStream(void* cookie, char* buffer, size_t size) {
  auto* s = static_cast<MemoryStream*>(cookie);
  if (s->spilled) {
    if (fseeko64(s->spilled, s->position, SEEK_SET) != 0) return -1;
    const size_t n = std::fread(buffer, 1, size, s->spilled);
    if (n < size && std::ferror(s->spilled)) return -1;
    s->position += off64_t(n);
    return ssize_t(n);
  }
  if (s->position >= off64_t(s->bytes.size())) return 0;
  const size_t n = std::min(size, s->bytes.size() - size_t(s->position));
  std::memcpy(buffer, s->bytes.data() + s->position, n);
  s->position += off64_t(n);
  return ssize_t(n);
}

// Moves the bytes into the spill file; false when there is none.
bool spillStream(MemoryStream& s) {
  s.spilled = s.spill ? s.spill() : nullptr;
  if (!s.spilled) return false;
  if (!s.bytes.empty() && std::fwrite(s.bytes.data(), 1, s.bytes.size(), s.spilled) != s.bytes.size()) return false;
  std::vector<char>().swap(s.bytes);
  return true;
}

ssize_t writeStream(void* cookie, const char* buffer, size_t size) {
  auto* s = static_cast<MemoryStream*>(cookie);
  const size_t end = size_t(s->position) + size;
  if (!s->spilled && end > s->limit && !spillStream(*s)) return 0;
  if (s->spilled) {
    if (fseeko64(s->spilled, s->position, SEEK_SET) != 0) return 0;
    const size_t n = std::fwrite(buffer, 1, size, s->spilled);
    s->position += off64_t(n);
    return ssize_t(n);
  }
  if (end > s->bytes.size()) s->bytes.resize(end);
  std::memcpy(s->bytes.data() + s->position, buffer, size);
  s->position = off64_t(end);
  return ssize_t(size);
}

int seekStream(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<MemoryStream*>(cookie);
  off64_t base = s->position;
  if (whence == SEEK_SET) base = 0;
  if (whence == SEEK_END) {
    if (!s->spilled) {
      base = off64_t(s->bytes.size());
    } else if (fseeko64(s->spilled, 0, SEEK_END) != 0 || (base = ftello64(s->spilled)) < 0) {
      return -1;
    }
  }
  if (base + *offset < 0) return -1;
  s->position = base + *offset;
  *offset = s->position;
  return 0;
}

int closeStream(void* cookie) {
  auto* s = static_cast<MemoryStream*>(cookie);
  const bool closed = !s->spilled || std::fclose(s->spilled) == 0;
  openStreams().erase(s->self);
  delete s;
  return closed ? 0 : -1;
}

}  // namespace

std::FILE* createMemoryStream(std::function<std::FILE*()> spill, size_t limit) {
  auto* s = new MemoryStream;
  s->spill = std::move(spill);
  s->limit = limit;
  std::FILE* f = fopencookie(s, "w+b", cookie_io_functions_t{readStream, writeStream, seekStream, closeStream});
  if (!f) {
    delete s;
    return nullptr;
  }
  // Its own close takes it out of the registry again (closeStream).
  s->self = f;
  openStreams()[f] = s;
  return f;
}

std::optional<bool> truncateMemoryStream(std::FILE* file, uint64_t length) {
  auto it = openStreams().find(file);
  if (it == openStreams().end()) return std::nullopt;
  MemoryStream& s = *it->second;
  __fpurge(file);
  std::fflush(file);
  std::clearerr(file);
  if (s.spilled) {
    if (!truncateOpenFile(s.spilled, length)) return false;
  } else if (length > s.limit) {
    return false;
  } else {
    s.bytes.resize(size_t(length));
  }
  return std::fseek(file, static_cast<long>(length), SEEK_SET) == 0;
}
