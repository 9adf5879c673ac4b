#pragma once
// The backup helper's reports and what the busy window does with them, without widgets:
// ParseHelperReport splits a report, BusyReportReactions::decide turns it into an ordered
// list of actions that the busy window carries out (BusyForm.cpp).

#include <QDateTime>
#include <QList>
#include <QString>

// Field separator of the helper's reports and of the device page's commands.
inline const QString kZvsp = QStringLiteral("<zvsp>");

// The shortest backup password the password dialog accepts for switching encryption off;
// a password that long is also the one switched on again after the scan.
inline constexpr int kMinBackupPasswordLength = 3;

// One report: kind name, code, text. Missing fields read as empty; a code that is not a
// number reads as 0.
struct HelperReport {
    QString kind;
    int code = 0;
    QString text;
};
HelperReport ParseHelperReport(const QString &data);

// One thing the busy window does in answer to a report.
struct BusyAction {
    enum Kind {
        Log,              // n = level, a = text
        StopWatch,        // stop the device page's helper watch
        SetClearDir,      // clearDir := a
        Close,            // close the busy window (HideBusy on the main window)
        InfoBox,          // message box: n = style (1 red, 2 green), a = title, b = text, c = button
        PasswordDialog,   // backup password dialog: n = panel, w x h, picture (0 none, 1 safe, 2 error)
        Status,           // status line := a
        Bar1,             // thin bar := n, caption n + "%"
        Bar2,             // main bar := n, caption n + "%"
        MoveFolder,       // rename folder a to b (a failure is logged)
        PostDeviceCommand,// post page command a to the device page
        SetArchiveStale,  // archivestale := true
        DeleteDir,        // delete folder a with its contents, waiting
        OpenModulePicker, // raise the module picker, or open it on folder a
    };
    explicit BusyAction(Kind k) : kind(k) {}

    Kind kind;
    int n = 0;
    QString a, b, c;
    int w = 0, h = 0, picture = 0;

    // A readable form for logs and tests, e.g. "Status(正在准备数据，请稍后...)".
    QString describe() const;
};

// What the reactions need to know of the busy window and of the device page.
struct BusyScanState {
    QString clearDir = QStringLiteral("0"); // folder to delete before closing; "0": none
    QString dpath0;                          // archive folder of the running scan (no trailing "/")
    int bar2 = 0;                            // main bar's value
    int pswmode = 0;                         // password operation: 1 off, 2 device test, 3 change
    QString backpsw;                         // backup password typed by the user
    bool reencrypt = false;                  // turn encryption on again after the scan
};

class BusyReportReactions
{
public:
    // Device-preparing alerts tolerated before a repeated scan starts over.
    static constexpr int kPrepareWaitLimit = 160;

    // A scan window opened: PrepareWaitCount := 0.
    void reset() { m_prepareWaitCount = 0; }
    int PrepareWaitCount() const { return m_prepareWaitCount; }

    // The actions for one report, in order. now stamps the name of an archive moved aside.
    QList<BusyAction> decide(const HelperReport &report, const BusyScanState &state, const QDateTime &now);

private:
    int m_prepareWaitCount = 0;
};
