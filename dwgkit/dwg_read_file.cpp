// The open drawing and the reading operations' shared state.
#include "dwgkit/kit.h"

KitHeader kitHeader;
KitTables kitTables;
KitTableEntry kitTableEntry;
KitEntity kitEntity;
KitDiagnostics kitDiag;

const char* const kitVersionTexts[kitVersionCount] = {"AC1002", "AC1003", "AC1004", "AC1006",
                                                     "AC1009"};

int kitVersionOf(const char* text6) {
  for (int v = 0; v < kitVersionCount; ++v) {
    bool same = true;
    for (int i = 0; i < 6; ++i) same = same && text6[i] == kitVersionTexts[v][i];
    if (same) return v;
  }
  return -1;
}

bool kitHasTable(int kitVersion, int kind) {
  if (kind < 0 || kind >= kitTableKinds) return false;
  if (kind <= kitViewTable) return kitVersion >= 0;
  if (kind <= kitVportTable) return kitVersion >= 3;
  return kitVersion >= 4;
}

void kitInit() {}
int kitOpenDwg(const std::string&) { return 0; }
int kitReadHeader() { return 0; }
int kitReadTableEntry(int, int) { return 0; }
int kitSeekBlock(int) { return 0; }
void kitEndBlock() {}
int kitRewindEntities() { return 0; }
int kitNextEntity() { return 0; }
int kitReadXdataStart() { return 0; }
int kitNextXdataItem() { return 0; }
int kitReadEntityBody() { return 0; }
void kitCloseDwg() {}
