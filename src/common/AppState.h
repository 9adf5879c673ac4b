#pragma once
// Values the main window sets up when it is created and every window reads for the
// rest of the run. Written once on the user-interface thread before any worker starts;
// read from any thread afterwards.

#include "common/IniFile.h"

#include <QString>
#include <memory>

// The data folder: the Documents folder + "ZemravoData/" (ends in "/").
extern QString DataPath;
// The settings file DataPath + AppEnName + ".Dat"; every key lies in section "Go".
// Owned here; the main window frees it when it closes (null before and after).
extern std::unique_ptr<IniFile> AppIni;
// The computer's identifier, sent with the update request.
extern QString MachineId;

// The settings file's one section.
inline const QString kIniSection = QStringLiteral("Go");

// The current source folder: the backup or archive folder the data windows read, ending
// in "/"; "" while no source is open. The source pages and the busy window set it just
// before they open the module picker; the picker clears it when it closes.
// User-interface thread only (workers get it as part of their job text).
extern QString backpath;
// The number of open data windows: the module picker adds one for each data window it
// creates and takes it away when that window is gone. User-interface thread only.
extern int DataFormCc;

// Set when a device scan finished (the busy window sets it; initially set); the main
// window then has the archives page rebuild its list before showing it, and listing
// clears it. User-interface thread only.
extern bool archivestale;
