#pragma once
// What the backup tool (idevicebackup2 of libimobiledevice-utils) prints, turned into the
// helper's reports for the busy window: "kind<zvsp>code<zvsp>text" with the kinds
// Fatal_Msg, Alert_Msg, Hint_Msg and FileProgress_Msg. Plain classes, no process.
//
// The tool's lines that count (it prints them in English, unlocalised):
//   "Full backup mode." / "Incremental backup mode."       the scan is under way
//   "[=====     ]  45% Finished"                            overall progress
//   "[=====     ]  45% (1.2 MB/2.6 MB)"                     progress of one file
//   "Moving 12 files" / "Removing 3 files"                  the tidy-up at the end
//   "ErrorCode 207: Invalid password (MBErrorDomain/207)"   the phone's error
//   "Backup Successful." and the success lines of the password operations
// Progress lines end in "\r", the others in "\n".

#include "common/HelperCommands.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// One report text.
QString HelperReportText(const QString &kind, int code, const QString &text);

// The helper's own error numbers (the phone's are below 300), always reported as
// "ErrorCode <n>: <text>" in a Fatal_Msg.
enum HelperError {
    kErrDeviceMissing = 301,   // the phone is not connected
    kErrNotTrusted = 302,      // no lockdown session: locked, or not trusting this computer
    kErrToolMissing = 303,     // the backup tool is not installed
    kErrCancelled = 304,       // the user cancelled the backup on the phone
    kErrFailed = 305,          // anything else
    kErrAlreadyEncrypted = 308,// a password is to be set, but the phone has one
    kErrNotEncrypted = 309,    // a password is to be changed, but the phone has none
};
QString HelperErrorReport(int code, const QString &detail = QString());

// Splits the tool's output into lines at "\n" and "\r"; keeps an unfinished line.
class ToolLineSplitter
{
public:
    QStringList feed(const QByteArray &bytes);
    // The unfinished line, once the tool has ended.
    QStringList flush();

private:
    QByteArray m_pending;
};

class BackupToolOutput
{
public:
    explicit BackupToolOutput(HelperOp op) : m_op(op) {}

    // The reports that one line of output brings (usually none).
    QStringList line(const QString &text);
    // The final report once the tool has exited (none for the re-encryption, which nobody
    // hears), and whether the operation succeeded.
    QStringList finish(int exitCode, bool *ok);

    // True from the backup request until the phone sends data: the phone prepares the
    // backup meanwhile, which can take long.
    bool preparing() const { return m_preparing; }

private:
    QString failure() const;

    HelperOp m_op;
    bool m_preparing = false;
    bool m_success = false;
    bool m_cancelled = false;
    bool m_deviceMissing = false;
    bool m_lockdownFailed = false;
    bool m_alreadyOn = false;
    bool m_alreadyOff = false;
    int m_errorCode = 0;
    QString m_errorText;
    QString m_lastError;
    int m_fileProgress = -1;
    int m_overallProgress = -1;
};

// The answer of the information tool (ideviceinfo) to the question "WillEncrypt": true
// when the phone encrypts its backups (it has a backup password).
bool WillEncryptAnswer(const QByteArray &output);
// The Fatal report for a failed run of the information tool, from its output.
QString InfoToolFailure(const QByteArray &output);
