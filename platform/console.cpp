/*
 * Sends console text to one of three places: the strings of an active ConsoleCapture, LogLines
 * when standard output is no terminal, or the stdio streams directly. The capture is checked first
 * on each write and key read. Error text skips LogLines.
 */
#include "platform/console.h"

#include "platform/log_lines.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {
ConsoleCapture* activeCapture = nullptr;

// Standard output that is no terminal (a log) gets its progress text as
// lines; nullptr on a terminal.
LogLines* logLines() {
  static LogLines lines;
  // Tested once, at the first call that gets here; a later redirection of the descriptor goes
  // unnoticed.
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal ? nullptr : &lines;
}

void writeOut(const std::string& text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void appendFormatted(std::string& target, const char* fmt, va_list args) {
  va_list copy;
  // Formatting uses up a va_list, so the first try works on a copy and args stays fresh for the
  // second. A result of 600 characters misses the small buffer and is formatted again into 601
  // bytes, the last for the closing zero.
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    target.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, args);
  big.resize(static_cast<size_t>(n));
  target += big;
}
}  // namespace

ConsoleCapture::ConsoleCapture() { activeCapture = this; }
ConsoleCapture::ConsoleCapture(std::string keyInput) : keys(std::move(keyInput)) { activeCapture = this; }
ConsoleCapture::~ConsoleCapture() {
  // Only the current capture clears the pointer, so destroying an older one leaves a newer one in
  // force.
  if (activeCapture == this) activeCapture = nullptr;
}

void conVprintf(const char* fmt, va_list args) {
  if (activeCapture) {
    appendFormatted(activeCapture->out, fmt, args);
    return;
  }
  if (LogLines* log = logLines()) {
    std::string text;
    appendFormatted(text, fmt, args);
    writeOut(log->feed(text));
    return;
  }
  std::vfprintf(stdout, fmt, args);
}

void conWrite(std::string_view text) {
  if (activeCapture) {
    activeCapture->out.append(text);
    return;
  }
  if (LogLines* log = logLines()) {
    writeOut(log->feed(text));
    return;
  }
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void conPrintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  conVprintf(fmt, args);
  va_end(args);
}

void conErrPrintf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (activeCapture) {
    appendFormatted(activeCapture->err, fmt, args);
  } else {
    std::vfprintf(stderr, fmt, args);
  }
  va_end(args);
}

void conFlush() {
  // Text held by LogLines must reach stdout before stdout itself is flushed.
  if (LogLines* log = logLines()) writeOut(log->flush());
  std::fflush(stdout);
  std::fflush(stderr);
}

int conReadKey() {
  if (activeCapture) {
    if (activeCapture->keysRead >= activeCapture->keys.size()) return 0;
    // The cast keeps bytes above 127 positive.
    return static_cast<unsigned char>(activeCapture->keys[activeCapture->keysRead++]);
  }
  // A prompt must be visible before the read blocks.
  conFlush();
  unsigned char c = 0;
  if (isatty(STDIN_FILENO)) {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios raw = saved;
      // Without ICANON a key arrives without Enter. The saved settings are put back before the
      // result is looked at, so a failed read restores them too.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      ssize_t n = read(STDIN_FILENO, &c, 1);
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return n == 1 ? c : 0;
    }
  }
  ssize_t n = read(STDIN_FILENO, &c, 1);
  return n == 1 ? c : 0;
}
