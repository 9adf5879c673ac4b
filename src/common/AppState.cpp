/*
 * Definitions of the shared values; archivestale starts set, asking for a first listing.
 */
#include "common/AppState.h"

QString DataPath;
std::unique_ptr<IniFile> AppIni;
QString MachineId;
QString backpath;
int DataFormCc = 0;
bool archivestale = true;
