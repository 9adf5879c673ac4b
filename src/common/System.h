#pragma once
// Processes, the registry stand-in and the desktop work area.

#include <QString>

// True when a process of the current user runs whose executable's file name or
// full path equals name without regard to case. A name ending in ".exe" also
// matches the same name without that ending (Linux executables have none).
bool IsProcessRunning(const QString &name);
// Ends every process of the current user that IsProcessRunning would match
// (never this process). The result of the last termination; false when none matched.
bool KillProcess(const QString &name);
// A 32-bit program on a 64-bit system: never the case here.
bool IsWow64();

// The registry stand-in: HKEY_LOCAL_MACHINE is the INI file
// GetDataDir() + "HKEY_LOCAL_MACHINE.ini". There is one view, so view64 changes
// nothing. GetRegStr gives "" when the key or the value is missing.
QString GetRegStr(const QString &key, const QString &valueName, int view64 = 0);
bool SetRegStr(const QString &key, const QString &valueName, const QString &value);
// The file behind the HKEY_LOCAL_MACHINE stand-in.
QString RegistryHiveFile();

// Bottom and right edges (exclusive) of the primary screen's work area.
int GetWorkAreaBottom();
int GetWorkAreaRight();
