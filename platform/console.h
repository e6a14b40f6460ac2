// Console output and key input. Every message, listing line and prompt of the
// programs goes through these functions, so that tests can capture the output
// and feed key presses.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>

// printf-style output to standard output.
void conPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void conVprintf(const char* fmt, va_list args);
// `text` as it is, the way conPrintf("%s") writes a text without zero bytes.
void conWrite(std::string_view text);
// The same to standard error (the banner line).
void conErrPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Flush both streams.
void conFlush();
// One key press without echo: raw and unechoed on a terminal, otherwise one
// byte of standard input. End of input is returned as 0, a key that is not "Y".
int conReadKey();

// While a ConsoleCapture exists, output is appended to its strings instead of
// the real streams, and key presses are taken from `keys` (0 once exhausted).
struct ConsoleCapture {
  std::string out;
  std::string err;
  std::string keys;
  size_t keysRead = 0;
  ConsoleCapture();
  explicit ConsoleCapture(std::string keyInput);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
};
