/*
 * Turns the backup helper's text reports into ordered lists of actions for the busy window, and
 * does nothing on screen itself. ParseHelperReport splits a raw report into kind, code and text.
 * BusyReportReactions::decide reads that report and a snapshot of the window and device page, and
 * returns the actions in the order they must be carried out. The only state kept between calls is
 * the count of device-preparing alerts, which reset() clears for each new scan window.
 */
#include "common/BusyReports.h"

#include "common/TextUtils.h"

#include <QtGlobal>

namespace {
// decide compares a report's kind with these names exactly; any other kind yields only the log
// action.
const QString kFatal = QStringLiteral("Fatal_Msg");
const QString kAlert = QStringLiteral("Alert_Msg");
const QString kHint = QStringLiteral("Hint_Msg");
const QString kFileProgress = QStringLiteral("FileProgress_Msg");

const QString kFailTitle = QStringLiteral("失败了!");
const QString kOk = QStringLiteral("知道了");
const QString kProgressStatus = QStringLiteral("如果您的设备存储较大，那么扫描时间相对较长，请耐心等候...");

// Fields not set here keep their defaults: empty strings, and 0 for the size and picture.
BusyAction act(BusyAction::Kind kind, const QString &a = QString(), int n = 0)
{
    BusyAction x{kind};
    x.a = a;
    x.n = n;
    return x;
}

BusyAction box(int style, const QString &title, const QString &text, const QString &button)
{
    BusyAction x{BusyAction::InfoBox};
    x.n = style;
    x.a = title;
    x.b = text;
    x.c = button;
    return x;
}

BusyAction dialog(int panel, int w, int h, int picture = 0)
{
    BusyAction x{BusyAction::PasswordDialog};
    x.n = panel;
    x.w = w;
    x.h = h;
    x.picture = picture;
    return x;
}
}

// Example: "Hint_Msg<zvsp>2<zvsp>done" gives kind "Hint_Msg", code 2, text "done". With no
// separator the whole string is the kind. With one separator the rest is the code and the text
// stays empty. Any later separators remain inside the text.
HelperReport ParseHelperReport(const QString &data)
{
    QString s = data;
    // The helper's texts may end in the terminating zero of the original message.
    while (s.endsWith(QChar(0)))
        s.chop(1);
    HelperReport r;
    const int first = s.indexOf(kZvsp);
    if (first < 0) {
        r.kind = s;
        return r;
    }
    r.kind = s.left(first);
    const int second = s.indexOf(kZvsp, first + kZvsp.size());
    const QString code = second < 0 ? s.mid(first + kZvsp.size()) : s.mid(first + kZvsp.size(), second - first - kZvsp.size());
    r.code = StrToIntDef(code, 0);
    if (second >= 0)
        r.text = s.mid(second + kZvsp.size());
    return r;
}

QString BusyAction::describe() const
{
    switch (kind) {
    case Log: return QStringLiteral("Log(%1|%2)").arg(n).arg(a);
    case StopWatch: return QStringLiteral("StopWatch");
    case SetClearDir: return QStringLiteral("SetClearDir(%1)").arg(a);
    case Close: return QStringLiteral("Close");
    case InfoBox: return QStringLiteral("InfoBox(%1|%2|%3|%4)").arg(n).arg(a, b, c);
    case PasswordDialog: return QStringLiteral("PasswordDialog(%1|%2x%3|%4)").arg(n).arg(w).arg(h).arg(picture);
    case Status: return QStringLiteral("Status(%1)").arg(a);
    case Bar1: return QStringLiteral("Bar1(%1)").arg(n);
    case Bar2: return QStringLiteral("Bar2(%1)").arg(n);
    case MoveFolder: return QStringLiteral("MoveFolder(%1|%2)").arg(a, b);
    case PostDeviceCommand: return QStringLiteral("PostDeviceCommand(%1)").arg(a);
    case SetArchiveStale: return QStringLiteral("SetArchiveStale");
    case DeleteDir: return QStringLiteral("DeleteDir(%1)").arg(a);
    case OpenModulePicker: return QStringLiteral("OpenModulePicker(%1)").arg(a);
    }
    // Reached only for a kind value outside the enum.
    return QString();
}

// The window runs the list front to back, so the order is part of the result. SetClearDir comes
// before Close so that the close sees the new clearDir value.
QList<BusyAction> BusyReportReactions::decide(const HelperReport &r, const BusyScanState &s, const QDateTime &now)
{
    QList<BusyAction> out;
    // File progress is logged only when it moves the main bar (file progress code 1). Every other
    // kind is logged first at level 6.
    if (r.kind != kFileProgress)
        out << act(BusyAction::Log, QStringLiteral("[MSG][MobileBackup_") + r.kind + QLatin1Char(']') + r.text, 6);

    if (r.kind == kFatal) {
        out << act(BusyAction::StopWatch);
        // e is the text that GetTagText takes from between "ErrorCode " and ":" in the report
        // text; the numbers are compared as strings.
        const QString e = GetTagText(r.text, QStringLiteral("ErrorCode "), QStringLiteral(":"));
        if (e == QLatin1String("205"))
            out << act(BusyAction::SetClearDir, QStringLiteral("0")); // the archive folder survives
        out << act(BusyAction::Close);
        // For 207, pswmode 1 shows the error box and then reopens panel 1. Modes 2 and 3 open
        // panel 2 with picture 1 or 2. Any other mode gets no box at all, only StopWatch and
        // Close.
        if (e == QLatin1String("105")) {
            out << box(1, kFailTitle,
                       QStringLiteral("您的电脑分区剩余容量不足以扫描本设备，请清理空间后重新扫描！\r\r"
                                      "您至少要有一个分区剩余空间大于手机已用空间，可插入移动硬盘代替可用分区"),
                       kOk);
        } else if (e != QLatin1String("207")) {
            out << box(1, kFailTitle, r.text, kOk);
        } else if (s.pswmode == 1) {
            out << box(1, kFailTitle, QStringLiteral("设备的备份密码不正确！请重新输入"), kOk) << dialog(1, 391, 310);
        } else if (s.pswmode == 2) {
            out << dialog(2, 391, 458, 1);
        } else if (s.pswmode == 3) {
            out << dialog(2, 391, 458, 2);
        }
    } else if (r.kind == kAlert) {
        if (r.code == 1) {
            out << act(BusyAction::SetClearDir, QStringLiteral("0")) << act(BusyAction::StopWatch)
                << act(BusyAction::Close) << dialog(1, 391, 310);
        } else if (r.code == 2) {
            out << act(BusyAction::Status, QStringLiteral("等待设备常规准备，喝杯茶，耐心等一会..."));
            // The count carries over between reports until reset(). On the 161st alert, and only
            // while clearDir contains "/Snapshot", the archive is renamed aside, the scan is
            // closed and restarted with "ba", and the count goes back to 0. Without "/Snapshot" it
            // keeps rising.
            ++m_prepareWaitCount;
            if (m_prepareWaitCount > kPrepareWaitLimit && s.clearDir.contains(QStringLiteral("/Snapshot"))) {
                m_prepareWaitCount = 0;
                BusyAction move{BusyAction::MoveFolder};
                move.a = s.dpath0;
                // Example: at 14:25:30.123 in March the suffix is "_03142530123".
                move.b = s.dpath0 + QLatin1Char('_') + now.toString(QStringLiteral("MMhhmmsszzz"));
                out << move << act(BusyAction::StopWatch) << act(BusyAction::Close)
                    << act(BusyAction::PostDeviceCommand, QStringLiteral("ba") + kZvsp + QLatin1Char('0'));
            }
        } else if (r.code == 3 && s.pswmode == 2) {
            out << act(BusyAction::SetClearDir, QStringLiteral("0")) << act(BusyAction::StopWatch)
                << act(BusyAction::Close) << dialog(3, 391, 439);
        }
    } else if (r.kind == kHint) {
        switch (r.code) {
        case 1:
            out << act(BusyAction::Status, QStringLiteral("正在准备数据，请稍后..."));
            break;
        case 2:
            // Code 2 fills the main bar, marks the archive stale and deletes dpath0/Tmp while the
            // window is still open. It then closes the window, may turn encryption back on, and
            // opens the module picker on the archive folder.
            out << act(BusyAction::StopWatch) << act(BusyAction::SetClearDir, QStringLiteral("0"))
                << act(BusyAction::SetArchiveStale) << act(BusyAction::Bar2, QString(), 100)
                << act(BusyAction::Status, QStringLiteral("请稍等，正在清理历史资源缓存..."))
                << act(BusyAction::DeleteDir, s.dpath0 + QStringLiteral("/Tmp")) << act(BusyAction::Close);
            // Encryption is turned back on only when the typed password reaches the minimum
            // length.
            if (s.reencrypt && s.backpsw.size() >= kMinBackupPasswordLength)
                out << act(BusyAction::PostDeviceCommand, QStringLiteral("onencry") + kZvsp + QLatin1Char('0'));
            out << act(BusyAction::OpenModulePicker, s.dpath0 + QLatin1Char('/'));
            break;
        case 3:
            out << act(BusyAction::Status, QStringLiteral("已经连接设备开始扫描，时间可能较长，请耐心等候..."));
            break;
        case 4:
            out << act(BusyAction::StopWatch) << act(BusyAction::Close)
                << act(BusyAction::PostDeviceCommand, QStringLiteral("ba") + kZvsp + QLatin1Char('0'));
            break;
        case 5:
            out << act(BusyAction::StopWatch) << act(BusyAction::Close)
                << box(2, QStringLiteral("成功!"), QStringLiteral("备份密码设置成功，请您务必牢记！"), QStringLiteral("确定"));
            break;
        case 6:
            out << act(BusyAction::StopWatch) << act(BusyAction::Close)
                << box(2, QStringLiteral("成功!"), QStringLiteral("备份密码修改成功，请您务必牢记新密码！"),
                       QStringLiteral("确定"));
            break;
        default:
            break;
        }
    } else if (r.kind == kFileProgress) {
        // A bar cannot go past its ends, so neither can the numbers shown on it.
        int n = qBound(0, StrToIntDef(r.text, 0), 100);
        switch (r.code) {
        case 0:
            // Code 0 moves the thin bar to the clamped value without comparing it with any earlier
            // value.
            out << act(BusyAction::Bar1, QString(), n) << act(BusyAction::Status, kProgressStatus);
            break;
        case 1:
            // On the main bar a running file never shows as empty or full: 100 becomes 99 and 0
            // becomes 1.
            if (n == 100)
                n = 99;
            else if (n == 0)
                n = 1;
            // The main bar only moves forward. For example, with bar2 40, text "100" gives
            // Bar2(99), but text "30" gives only the status line.
            if (s.bar2 < n) {
                out << act(BusyAction::Log, QStringLiteral("[MSG][MobileBackup_") + r.kind + QStringLiteral("] ")
                                                + r.text + QLatin1Char('%'), 6)
                    << act(BusyAction::Bar2, QString(), n);
            }
            out << act(BusyAction::Status, kProgressStatus);
            break;
        case 2:
            out << act(BusyAction::Status, QStringLiteral("正在转移整理数据，请稍后..."));
            break;
        case 3:
            out << act(BusyAction::Status, QStringLiteral("正在清除整理数据，请稍后..."));
            break;
        default:
            break;
        }
    }
    return out;
}
