#include "base/run_settings.h"

RunSettings runSettings;

void resetRunSettings() { runSettings = RunSettings{}; }
