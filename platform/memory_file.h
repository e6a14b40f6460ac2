// Streams held in memory, for data a process hands on without a file of its
// own: no name, no inode, nothing a killed run could leave behind.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ops.h"

// `bytes` as a stream open for reading (seekable, its length found by
// seeking to the end); `bytes` must outlive it. None when it cannot be made
// (or `bytes` is empty).
[[nodiscard]] FileHandle openBytesForReading(std::string_view bytes);

// A new, empty stream open for reading and writing, held in memory (memfd on
// Linux); none where the system has no such file.
[[nodiscard]] std::FILE* createMemoryScratch();

// A folder whose files are held in memory (a tmpfs: /dev/shm on Linux) that
// this process may write, as a DOS name; none where there is no such folder.
// Short-lived scratch files of worker processes go there, so that many
// processes creating and removing files at once do not contend for the file
// system the run reads and writes.
[[nodiscard]] std::optional<std::string> memoryBackedFolder();
