/*
 * Turns what the backup and information tools print into the helper's report strings for the busy
 * window. ToolLineSplitter cuts raw bytes into trimmed lines and keeps an unfinished tail between
 * feed calls until flush. Each line then goes to BackupToolOutput::line, which sends progress and
 * hint reports at once and records errors and success in member flags. After the tool exits,
 * finish turns those flags and the exit code into one final report for the operation, falling back
 * to failure(). Error reports are Fatal_Msg texts with code 0 and an "ErrorCode n:" prefix inside
 * the text.
 */
#include "helper/ToolOutput.h"

#include "common/BusyReports.h"

#include <QRegularExpression>

namespace {
// The report kinds that lead each report text.
const QString kFatal = QStringLiteral("Fatal_Msg");
const QString kAlert = QStringLiteral("Alert_Msg");
const QString kHint = QStringLiteral("Hint_Msg");
const QString kProgress = QStringLiteral("FileProgress_Msg");

// Compares against a Latin-1 literal, so the tool's English prefixes need no QString built for
// each test.
bool startsWith(const QString &line, const char *prefix)
{
    return line.startsWith(QLatin1String(prefix));
}
}

// Joins kind, number and text with the kZvsp separator; e.g. Hint_Msg, code 3 and an empty text
// give Hint_Msg, separator, 3, separator and nothing after.
QString HelperReportText(const QString &kind, int code, const QString &text)
{
    return kind + kZvsp + QString::number(code) + kZvsp + text;
}

// Picks a fixed text for each of the helper's own numbers, with any other number (kErrFailed
// included) getting the general text. The number travels inside the text while the report's own
// code stays 0; e.g. 304 without detail gives "ErrorCode 304: " followed by the cancelled text.
QString HelperErrorReport(int code, const QString &detail)
{
    QString text;
    switch (code) {
    case kErrDeviceMissing: text = QStringLiteral("找不到设备，请重新连接手机后再试。"); break;
    case kErrNotTrusted: text = QStringLiteral("无法与手机建立连接，请解锁手机，在手机上点击“信任”后再试。"); break;
    case kErrToolMissing: text = QStringLiteral("找不到 libimobiledevice 的工具（idevicebackup2、ideviceinfo），请安装 libimobiledevice-utils 后再试。"); break;
    case kErrCancelled: text = QStringLiteral("备份已在手机上被取消。"); break;
    case kErrAlreadyEncrypted: text = QStringLiteral("手机已经设置了备份密码，如需更改请使用“修改密码”。"); break;
    case kErrNotEncrypted: text = QStringLiteral("手机没有设置备份密码，无法修改。"); break;
    default: text = QStringLiteral("操作没有完成。"); break;
    }
    // A non-empty detail is appended after one space.
    if (!detail.isEmpty())
        text += QLatin1Char(' ') + detail;
    return HelperReportText(kFatal, 0, QStringLiteral("ErrorCode %1: ").arg(code) + text);
}

// --- lines ---------------------------------------------------------------------------------

QStringList ToolLineSplitter::feed(const QByteArray &bytes)
{
    // Bytes kept from earlier calls come first, so a line split across two reads is joined before
    // it is cut.
    m_pending += bytes;
    QStringList lines;
    int from = 0;
    // Both "\n" and "\r" end a line because progress lines end in "\r"; a "\r\n" pair leaves an
    // empty line that the trim and isEmpty check drop.
    for (int i = 0; i < m_pending.size(); ++i) {
        const char c = m_pending.at(i);
        if (c != '\n' && c != '\r')
            continue;
        // Only complete lines are decoded, so a UTF-8 character split between two reads is decoded
        // whole.
        const QString line = QString::fromUtf8(m_pending.mid(from, i - from)).trimmed();
        if (!line.isEmpty())
            lines.append(line);
        from = i + 1;
    }
    // Drops only the bytes up to the last terminator; e.g. after "ab\ncd", "ab" is returned and
    // "cd" stays for the next feed or flush.
    m_pending.remove(0, from);
    return lines;
}

// Returns the leftover tail as a single line once the tool has ended, or nothing when it is blank.
QStringList ToolLineSplitter::flush()
{
    const QString line = QString::fromUtf8(m_pending).trimmed();
    m_pending.clear();
    return line.isEmpty() ? QStringList() : QStringList{line};
}

// --- the backup tool -----------------------------------------------------------------------------

QStringList BackupToolOutput::line(const QString &text)
{
    // Static, so each pattern is compiled once for all instances. The progress pattern takes a bar
    // of "=" and spaces, the percentage and the rest; e.g. "[=====     ]  45% Finished" yields 45
    // and " Finished".
    static const QRegularExpression progress(QStringLiteral("^\\[[= ]*\\]\\s*(\\d+)%(.*)$"));
    static const QRegularExpression errorCode(QStringLiteral("^ErrorCode (-?\\d+): ?(.*)$"));
    static const QRegularExpression failedCode(QStringLiteral("^Backup Failed \\(Error Code (-?\\d+)\\)"));

    QStringList out;
    if (const QRegularExpressionMatch m = progress.match(text); m.hasMatch()) {
        m_preparing = false;
        // Clamps the value to 0..100. A rest containing "Finished" marks overall progress (report
        // code 1); otherwise the line is one file's progress (code 0).
        const int value = qBound(0, m.captured(1).toInt(), 100);
        const bool overall = m.captured(2).contains(QLatin1String("Finished"));
        // Each kind keeps its own last value, starting at -1, so a repeated percentage sends
        // nothing while the first 0% is still sent.
        int &last = overall ? m_overallProgress : m_fileProgress;
        if (value != last) {
            last = value;
            out << HelperReportText(kProgress, overall ? 1 : 0, QString::number(value));
        }
        return out;
    }
    // Keeps only the first phone error, so a later ErrorCode line cannot replace it; e.g.
    // "ErrorCode 207: Invalid password (MBErrorDomain/207)" stores 207 and the text after the
    // colon.
    if (const QRegularExpressionMatch m = errorCode.match(text); m.hasMatch()) {
        if (m_errorCode == 0) {
            m_errorCode = m.captured(1).toInt();
            m_errorText = m.captured(2);
        }
        return out;
    }
    // The "Backup Failed" summary supplies a number only when no ErrorCode line came before it;
    // the error text stays empty.
    if (const QRegularExpressionMatch m = failedCode.match(text); m.hasMatch()) {
        if (m_errorCode == 0)
            m_errorCode = m.captured(1).toInt();
        return out;
    }
    // The remaining tests run in order and the first match wins; a line matching none of them
    // changes nothing.
    if (startsWith(text, "Requesting backup from device")) {
        m_preparing = true;
    } else if (startsWith(text, "Full backup mode") || startsWith(text, "Incremental backup mode")) {
        // Hint code 3: the scan is under way.
        out << HelperReportText(kHint, 3, QString());
    } else if (startsWith(text, "Receiving files")) {
        m_preparing = false;
    } else if (startsWith(text, "Moving ")) {
        // Moving and removing lines are the tidy-up at the end, sent as progress codes 2 and 3
        // without a number.
        out << HelperReportText(kProgress, 2, QString());
    } else if (startsWith(text, "Removing ")) {
        out << HelperReportText(kProgress, 3, QString());
    } else if (startsWith(text, "Backup Successful")
               || text.contains(QLatin1String("has been disabled successfully"))
               || text.contains(QLatin1String("has been enabled successfully"))
               || text.contains(QLatin1String("password has been changed successfully"))) {
        m_success = true;
    } else if (startsWith(text, "User has cancelled")) {
        m_cancelled = true;
    } else if (startsWith(text, "No device found") || (startsWith(text, "ERROR: Device") && text.contains(QLatin1String("not found")))) {
        m_deviceMissing = true;
    } else if (startsWith(text, "ERROR: Could not connect to lockdownd")) {
        m_lockdownFailed = true;
    } else if (startsWith(text, "ERROR: Backup encryption is already enabled")) {
        m_alreadyOn = true;
    } else if (startsWith(text, "ERROR: Backup encryption is not enabled")) {
        m_alreadyOff = true;
    } else if (startsWith(text, "ERROR") || startsWith(text, "Error") || startsWith(text, "Could not")) {
        m_lastError = text;
    }
    return out;
}

// Picks one Fatal report in a fixed priority: the phone's error number, then device missing,
// lockdown failure, cancellation, and last the general failure with the last error line as detail
// (empty if none came).
QString BackupToolOutput::failure() const
{
    if (m_errorCode != 0) {
        // The phone's own error: its number decides what the busy window does.
        return HelperReportText(kFatal, 0, QStringLiteral("ErrorCode %1: 手机返回错误：%2").arg(m_errorCode).arg(m_errorText));
    }
    if (m_deviceMissing)
        return HelperErrorReport(kErrDeviceMissing);
    if (m_lockdownFailed)
        return HelperErrorReport(kErrNotTrusted);
    if (m_cancelled)
        return HelperErrorReport(kErrCancelled);
    return HelperErrorReport(kErrFailed, m_lastError);
}

// A success needs both the success line and exit code 0, so a success line with a nonzero exit
// still fails. When no success report is set, failure() supplies one; every operation except
// EncryptionOn therefore returns exactly one report.
QStringList BackupToolOutput::finish(int exitCode, bool *ok)
{
    bool success = false;
    QString report;
    switch (m_op) {
    case HelperOp::Backup:
        success = m_success && exitCode == 0;
        if (success)
            report = HelperReportText(kHint, 2, QString());
        break;
    case HelperOp::EncryptionOff:
        // Off already is what was wanted: the scan starts again either way.
        success = m_alreadyOff || (m_success && exitCode == 0);
        if (success)
            report = HelperReportText(kHint, 4, QString());
        break;
    case HelperOp::EncryptionOn:
        // Nobody listens to reports now: the exit code tells the program.
        if (ok)
            *ok = m_alreadyOn || (m_success && exitCode == 0);
        return {};
    // Setting a password on a phone that has one gives kErrAlreadyEncrypted instead of the general
    // failure.
    case HelperOp::EncryptionShowOn:
        success = m_success && exitCode == 0;
        if (success)
            report = HelperReportText(kHint, 5, QString());
        else if (m_alreadyOn)
            report = HelperErrorReport(kErrAlreadyEncrypted);
        break;
    // Changing the password of a phone without one gives kErrNotEncrypted instead of the general
    // failure.
    case HelperOp::ChangePassword:
        success = m_success && exitCode == 0;
        if (success)
            report = HelperReportText(kHint, 6, QString());
        else if (m_alreadyOff)
            report = HelperErrorReport(kErrNotEncrypted);
        break;
    default:
        break;
    }
    // ok may be null when the caller only wants the report.
    if (ok)
        *ok = success;
    if (report.isEmpty())
        report = failure();
    return {report};
}

// --- the information tool ---------------------------------------------------------------------------

bool WillEncryptAnswer(const QByteArray &output)
{
    // Compares the trimmed output exactly, so any other answer, empty output or an error message
    // counts as false.
    return output.trimmed() == "true";
}

// Classifies the whole output by substrings: device-missing phrases first, then any mention of
// lockdownd. Otherwise the first 200 characters become the detail of a general failure.
QString InfoToolFailure(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output).trimmed();
    if (text.contains(QLatin1String("not found")) || text.contains(QLatin1String("No device found")))
        return HelperErrorReport(kErrDeviceMissing);
    if (text.contains(QLatin1String("lockdownd")))
        return HelperErrorReport(kErrNotTrusted);
    return HelperErrorReport(kErrFailed, text.left(200));
}
