#include "platform/file_ops.h"

bool fileExists(const std::string&) { return false; }
bool isDirectory(const std::string&) { return false; }
bool deleteFile(const std::string&) { return false; }
bool renameFile(const std::string&, const std::string&) { return false; }
bool makeDirectory(const std::string&) { return false; }
std::optional<std::string> fullPath(const std::string&) { return std::nullopt; }
std::FILE* openFile(const std::string&, const char*) { return nullptr; }
FileHandle openFileHandle(const std::string& n, const char* m) { return FileHandle(openFile(n, m)); }
std::optional<uint64_t> fileSize(const std::string&) { return std::nullopt; }
std::optional<DosDateTime> getFileDateTime(const std::string&) { return std::nullopt; }
std::optional<DosDateTime> getFileDateTime(std::FILE*) { return std::nullopt; }
bool setFileDateTime(const std::string&, DosDateTime) { return false; }
DosDateTime toDosDateTime(std::time_t) { return {}; }
std::time_t fromDosDateTime(DosDateTime) { return 0; }
std::optional<std::string> getEnvironment(const char*) { return std::nullopt; }
std::time_t currentTime() { return 0; }
DosDateTime currentDosDateTime() { return {}; }
