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

// Set when a device scan finished (the busy window sets it; initially set); the main
// window then has the archives page rebuild its list before showing it, and listing
// clears it. User-interface thread only.
extern bool archivestale;
