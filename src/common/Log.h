#pragma once
// The program's one log call. Levels: 0 emergency, 1 alert, 2 fatal, 3 error,
// 4 warning, 5 hint, 6 message, 7 debug. Texts start with the unit's and the
// operation's names in square brackets, e.g. "[DataM][GetDs]...".
// Callable from any thread.

#include <QString>
#include <functional>

enum LogLevel { LogEmergency = 0, LogAlert = 1, LogFatal = 2, LogError = 3,
                LogWarning = 4, LogHint = 5, LogMessage = 6, LogDebug = 7 };

void WriteLog(int level, const QString &text);

// Replaces where log lines go (the main window installs the file writer).
// Until a sink is installed, lines go to standard error. Pass nullptr to restore that.
using LogSink = std::function<void(int level, const QString &text)>;
void SetLogSink(LogSink sink);

// Start-up writes a few lines before the log file exists (the reseller file is read
// first). WriteEarlyLog writes such a line to standard error at once and, while no sink is
// installed, also keeps it; WriteKeptEarlyLog (called once the log file is open) writes the
// kept lines through WriteLog, in order, and forgets them. With a sink installed,
// WriteEarlyLog is WriteLog. At most kMaxEarlyLogLines are kept (the first ones).
inline constexpr int kMaxEarlyLogLines = 100;
void WriteEarlyLog(int level, const QString &text);
void WriteKeptEarlyLog();
