#include "library/record_access.h"

#include "library/lib_session.h"

RecordList recordList;

RecordList::~RecordList() {}
int RecordList::count() const { return 0; }
std::vector<LibRecordItem*> RecordList::items() const { return {}; }

LibRecordItem* addRecordItem(int, std::string_view, LibRecordItem*) { return nullptr; }
LibRecordItem* findRecordItem(int, std::string_view) { return nullptr; }
void freeRecordList() {}
void removeRecordItem(LibRecordItem*) {}
bool swapRecordItems(LibRecordItem*, LibRecordItem*) { return false; }
bool raiseLevels(LibRecordItem*) { return true; }
uint32_t findRecord(int, std::string_view) { return 0; }
bool putProperty(std::string_view, int, const uint8_t*) { return false; }
bool writeRecordList(bool) { return false; }
bool readRecordList() { return false; }
uint32_t writeDependencies() { return 0; }
bool readDependencies(LibRecordItem*, uint8_t) { return false; }
bool patchSpaceField(uint32_t, uint32_t) { return false; }
