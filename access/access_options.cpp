/*
 * Copies the run's settings into a fresh options value, duplicating the application list so that
 * it owns its items.
 */
#include "access/access_options.h"

AccessOptions accessOptionsOf(const RunSettings& settings) {
  AccessOptions o;
  o.keepPaperspace = settings.keepPaperspace;
  o.removeXdata = settings.removeXdata;
  o.removeHandles = settings.removeHandles;
  o.removeTables = settings.removeTables;
  o.xdataApps = ItemList(copyItemList(settings.xdataApps.head()));
  return o;
}
