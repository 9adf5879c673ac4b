/*
 * Tests the logic behind the busy window without any window. ParseHelperReport splits a report
 * into kind, code and text. BusyReportReactions::decide turns a parsed report and a BusyScanState
 * snapshot into an ordered list of BusyAction values. Actions are compared through their
 * describe() strings, so each case fixes both which effects happen and their order. A
 * parameterised table covers one report per reaction, and two further tests drive the
 * preparing-alert counter, which decide keeps across calls until it starts over or reset is
 * called.
 */
#include "common/BusyReports.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
// Takes the code as text so cases can feed empty or non-numeric codes.
QString z(const char *kind, const char *code, const char *text)
{
    return QString::fromUtf8(kind) + kZvsp + QString::fromUtf8(code) + kZvsp + QString::fromUtf8(text);
}

QStringList describe(const QList<BusyAction> &actions)
{
    QStringList out;
    for (const BusyAction &a : actions)
        out << a.describe();
    return out;
}

// Joins with an indented line break so failure messages list one action per line.
std::string joined(const QStringList &l)
{
    return l.join(QStringLiteral("\n  ")).toStdString();
}
}

// Missing fields read as empty or 0, and a non-numeric code reads as 0. Text after the second
// separator is kept whole even if it holds another separator, and a trailing zero character is
// dropped.
TEST(HelperReport, SplitsKindCodeAndTextReadingMissingFieldsAsEmpty)
{
    struct Case { const char *name; QString data; const char *kind; int code; QString text; } cases[] = {
        {"three fields", z("Hint_Msg", "2", "完成"), "Hint_Msg", 2, QStringLiteral("完成")},
        {"kind only", QStringLiteral("Fatal_Msg"), "Fatal_Msg", 0, QString()},
        {"no text", QStringLiteral("Alert_Msg") + kZvsp + "3", "Alert_Msg", 3, QString()},
        {"code not a number", z("Alert_Msg", "x2", "t"), "Alert_Msg", 0, QStringLiteral("t")},
        {"separator inside the text", z("Fatal_Msg", "0", "a<zvsp>b"), "Fatal_Msg", 0, QStringLiteral("a<zvsp>b")},
        {"terminating zero", z("FileProgress_Msg", "1", "42") + QChar(0), "FileProgress_Msg", 1, QStringLiteral("42")},
        {"empty", QString(), "", 0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HelperReport r = ParseHelperReport(c.data);
        EXPECT_EQ(r.kind, QString::fromUtf8(c.kind));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.text, c.text);
    }
}

namespace {
// One table row: the raw report, the state decide sees, and the describe() strings expected in
// order.
struct ReactionCase {
    const char *name;
    QString report;
    BusyScanState state;
    QStringList expected;
};

// Test listings show a case by its name.
void PrintTo(const ReactionCase &c, std::ostream *os) { *os << c.name; }

// clearDir and dpath0 default to the same folder, which decide treats as a first scan.
BusyScanState scan(int pswmode = 0, int bar2 = 0, bool reencrypt = false, const char *backpsw = "")
{
    BusyScanState s;
    s.clearDir = QStringLiteral("/media/d/zvPhoneBackData/UDID1");
    s.dpath0 = QStringLiteral("/media/d/zvPhoneBackData/UDID1");
    s.pswmode = pswmode;
    s.bar2 = bar2;
    s.reencrypt = reencrypt;
    s.backpsw = QString::fromUtf8(backpsw);
    return s;
}

// Expected log line at level 6. The argument carries the kind, its closing bracket and the text,
// as in L("Hint_Msg]ok").
QString L(const QString &kindAndText)
{
    return "Log(6|[MSG][MobileBackup_" + kindAndText + ")";
}
// Prefix of the style-1 failure box; cases append the message and the button text.
const QString kRed = QStringLiteral("InfoBox(1|失败了!|");
const QString kProgress = QStringLiteral("Status(如果您的设备存储较大，那么扫描时间相对较长，请耐心等候...)");

// Error 207 depends on pswmode. Mode 1 shows a box and the 391x310 dialog, modes 2 and 3 show the
// 391x458 dialog with picture 1 or 2, and mode 0 only closes. The code is matched regardless of
// case.
std::vector<ReactionCase> reactionCases()
{
    // Kept as a variable because it appears both in the report and in the expected log and box.
    const QString fatal205 = QStringLiteral("Backup failed ErrorCode 205: device locked");
    return {
        {"Fatal205KeepsArchiveFolderAndShowsText", z("Fatal_Msg", "0", fatal205.toUtf8()), scan(),
         {L("Fatal_Msg]" + fatal205), "StopWatch", "SetClearDir(0)", "Close", kRed + fatal205 + "|知道了)"}},
        {"Fatal105ShowsDiskSpaceText", z("Fatal_Msg", "7", "ErrorCode 105:disk"), scan(),
         {L("Fatal_Msg]ErrorCode 105:disk"), "StopWatch", "Close",
          kRed + "您的电脑分区剩余容量不足以扫描本设备，请清理空间后重新扫描！\r\r"
                 "您至少要有一个分区剩余空间大于手机已用空间，可插入移动硬盘代替可用分区|知道了)"}},
        {"FatalWithoutCodeShowsWholeText", z("Fatal_Msg", "", "崩溃了"), scan(),
         {L("Fatal_Msg]崩溃了"), "StopWatch", "Close", kRed + "崩溃了|知道了)"}},
        {"Fatal207WhileTurningEncryptionOffAsksAgain", z("Fatal_Msg", "0", "errorcode 207:x"), scan(1),
         {L("Fatal_Msg]errorcode 207:x"), "StopWatch", "Close",
          kRed + "设备的备份密码不正确！请重新输入|知道了)", "PasswordDialog(1|391x310|0)"}},
        {"Fatal207InDeviceTestOffersChangeWithSafePicture", z("Fatal_Msg", "0", "ErrorCode 207:x"), scan(2),
         {L("Fatal_Msg]ErrorCode 207:x"), "StopWatch", "Close", "PasswordDialog(2|391x458|1)"}},
        {"Fatal207WhileChangingShowsErrorPicture", z("Fatal_Msg", "0", "ErrorCode 207:x"), scan(3),
         {L("Fatal_Msg]ErrorCode 207:x"), "StopWatch", "Close", "PasswordDialog(2|391x458|2)"}},
        {"Fatal207WithoutPasswordOperationOnlyCloses", z("Fatal_Msg", "0", "ErrorCode 207:x"), scan(0),
         {L("Fatal_Msg]ErrorCode 207:x"), "StopWatch", "Close"}},
        {"Alert1AsksForBackupPassword", z("Alert_Msg", "1", "need"), scan(),
         {L("Alert_Msg]need"), "SetClearDir(0)", "StopWatch", "Close", "PasswordDialog(1|391x310|0)"}},
        {"Alert3InDeviceTestOffersNewPassword", z("Alert_Msg", "3", "none"), scan(2),
         {L("Alert_Msg]none"), "SetClearDir(0)", "StopWatch", "Close", "PasswordDialog(3|391x439|0)"}},
        {"Alert3OutsideDeviceTestIsOnlyLogged", z("Alert_Msg", "3", "none"), scan(1), {L("Alert_Msg]none")}},
        {"Hint1", z("Hint_Msg", "1", ""), scan(), {L("Hint_Msg]"), "Status(正在准备数据，请稍后...)"}},
        {"Hint3", z("Hint_Msg", "3", ""), scan(),
         {L("Hint_Msg]"), "Status(已经连接设备开始扫描，时间可能较长，请耐心等候...)"}},
        // The first password panel accepts 3 characters, so a 3-character password is switched on again.
        {"Hint2FinishesScanAndReencrypts", z("Hint_Msg", "2", "ok"), scan(1, 57, true, "abc"),
         {L("Hint_Msg]ok"), "StopWatch", "SetClearDir(0)", "SetArchiveStale", "Bar2(100)",
          "Status(请稍等，正在清理历史资源缓存...)", "DeleteDir(/media/d/zvPhoneBackData/UDID1/Tmp)", "Close",
          "PostDeviceCommand(onencry<zvsp>0)", "OpenModulePicker(/media/d/zvPhoneBackData/UDID1/)"}},
        {"Hint2WithShortPasswordDoesNotReencrypt", z("Hint_Msg", "2", "ok"), scan(1, 57, true, "ab"),
         {L("Hint_Msg]ok"), "StopWatch", "SetClearDir(0)", "SetArchiveStale", "Bar2(100)",
          "Status(请稍等，正在清理历史资源缓存...)", "DeleteDir(/media/d/zvPhoneBackData/UDID1/Tmp)", "Close",
          "OpenModulePicker(/media/d/zvPhoneBackData/UDID1/)"}},
        {"Hint4StartsOver", z("Hint_Msg", "4", ""), scan(),
         {L("Hint_Msg]"), "StopWatch", "Close", "PostDeviceCommand(ba<zvsp>0)"}},
        {"Hint5PasswordSet", z("Hint_Msg", "5", ""), scan(),
         {L("Hint_Msg]"), "StopWatch", "Close", "InfoBox(2|成功!|备份密码设置成功，请您务必牢记！|确定)"}},
        {"Hint6PasswordChanged", z("Hint_Msg", "6", ""), scan(),
         {L("Hint_Msg]"), "StopWatch", "Close", "InfoBox(2|成功!|备份密码修改成功，请您务必牢记新密码！|确定)"}},
        {"Progress0MovesThinBar", z("FileProgress_Msg", "0", "45"), scan(), {"Bar1(45)", kProgress}},
        {"Progress1At100Shows99", z("FileProgress_Msg", "1", "100"), scan(0, 50),
         {"Log(6|[MSG][MobileBackup_FileProgress_Msg] 100%)", "Bar2(99)", kProgress}},
        {"Progress1At0Shows1", z("FileProgress_Msg", "1", "0"), scan(0, 0),
         {"Log(6|[MSG][MobileBackup_FileProgress_Msg] 0%)", "Bar2(1)", kProgress}},
        {"Progress1NeverGoesBack", z("FileProgress_Msg", "1", "30"), scan(0, 40), {kProgress}},
        {"Progress1NotANumberCountsAs1", z("FileProgress_Msg", "1", "abc"), scan(0, 0),
         {"Log(6|[MSG][MobileBackup_FileProgress_Msg] abc%)", "Bar2(1)", kProgress}},
        {"Progress2Moving", z("FileProgress_Msg", "2", ""), scan(), {"Status(正在转移整理数据，请稍后...)"}},
        {"Progress3Cleaning", z("FileProgress_Msg", "3", ""), scan(), {"Status(正在清除整理数据，请稍后...)"}},
        {"UnknownKindIsOnlyLogged", z("Odd_Msg", "1", "?"), scan(), {L("Odd_Msg]?")}},
    };
}

class BusyReactionTable : public ::testing::TestWithParam<ReactionCase> {};
}

// A fresh reactions object per case keeps the preparing counter at 0. The current time is enough
// because no table case moves a folder.
TEST_P(BusyReactionTable, GivesActionsInOrder)
{
    const ReactionCase &c = GetParam();
    BusyReportReactions reactions;
    const QStringList got = describe(reactions.decide(ParseHelperReport(c.report), c.state, QDateTime::currentDateTime()));
    EXPECT_EQ(got, c.expected) << "got:\n  " << joined(got) << "\nexpected:\n  " << joined(c.expected);
}

// Each case is named after its name field, so names must be unique and valid test-name
// identifiers.
INSTANTIATE_TEST_SUITE_P(Reports, BusyReactionTable, ::testing::ValuesIn(reactionCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// 160 preparing alerts each give exactly two actions, the log line and the status. The 161st also
// moves dpath0 aside, stops, closes, posts ba and resets the counter to 0.
TEST(BusyReportReactions, RepeatedScanStartsOverOnlyAfter160PreparingAlerts)
{
    BusyReportReactions reactions;
    BusyScanState s = scan();
    s.clearDir = s.dpath0 + "/Snapshot";
    const HelperReport preparing = ParseHelperReport(z("Alert_Msg", "2", "wait"));
    // A fixed time makes the moved folder's suffix exact and comparable.
    const QDateTime now(QDate(2024, 7, 9), QTime(14, 5, 6, 789));
    for (int i = 1; i <= 160; ++i) {
        const QStringList got = describe(reactions.decide(preparing, s, now));
        ASSERT_EQ(got.size(), 2) << "alert " << i << ":\n  " << joined(got);
    }
    EXPECT_EQ(reactions.PrepareWaitCount(), 160);
    const QStringList got = describe(reactions.decide(preparing, s, now));
    EXPECT_EQ(got, QStringList({L("Alert_Msg]wait"), "Status(等待设备常规准备，喝杯茶，耐心等一会...)",
                                "MoveFolder(" + s.dpath0 + "|" + s.dpath0 + "_0714050678" "9)", "StopWatch", "Close",
                                "PostDeviceCommand(ba<zvsp>0)"}))
        << joined(got);
    EXPECT_EQ(reactions.PrepareWaitCount(), 0);
}

// With clearDir equal to dpath0, even 200 preparing alerts never start over; reset alone zeroes
// the count.
TEST(BusyReportReactions, FirstScanOnlyCountsPreparingAlerts)
{
    BusyReportReactions reactions;
    const BusyScanState s = scan(); // clearDir is the new archive folder itself
    const HelperReport preparing = ParseHelperReport(z("Alert_Msg", "2", "wait"));
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(reactions.decide(preparing, s, QDateTime::currentDateTime()).size(), 2);
    EXPECT_EQ(reactions.PrepareWaitCount(), 200);
    reactions.reset();
    EXPECT_EQ(reactions.PrepareWaitCount(), 0);
}
