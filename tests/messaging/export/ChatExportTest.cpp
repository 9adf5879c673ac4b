// The chat export job over a small backup: paging, output names, the row sources
// and their order, the workbook, failures, media copies, cancelling, and that the
// backup itself is left as it was.
#include "messaging/export/ChatExportFixture.h"

#include "common/DateUtils.h"
#include "messaging/export/ChatExport.h"
#include "export/ExportPages.h"
#include "common/Jobs.h"
#include "messaging/accounts/Accounts.h"
#include "support/LocalHttpServer.h"
#include "support/QtPrinters.h"
#include "support/XlsxRead.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace exportfixture;

namespace {

QString readPage(const QString &path, bool *bom = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    if (bom)
        *bom = bytes.startsWith("\xEF\xBB\xBF");
    return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
}

int countOf(const QString &text, const QString &what)
{
    return int(text.count(what));
}

int blocks(const QString &html)
{
    return countOf(html, QStringLiteral("<div class=\"chatItem ")) + countOf(html, QStringLiteral("<div class=\"sysbox\">"));
}

// Every file below a folder with its size and change time.
QStringList listing(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        out << fi.filePath() + QLatin1Char(' ') + QString::number(fi.size()) + QLatin1Char(' ')
                   + QString::number(fi.lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

QStringList column(const QList<QStringList> &rows, int col)
{
    QStringList out;
    for (int i = 1; i < rows.size(); ++i)
        out << rows.at(i).value(col);
    return out;
}

} // namespace

// The descriptors' counts are wrong on purpose: the pages follow the rows selected.
TEST(ChatExport, WritesAPageForEveryThousandRowsReallySelected)
{
    const QList<int> sizes {0, 1000, 1001, 2000};
    const Fixture f = Build(12, sizes);
    QStringList descriptors;
    for (int n : sizes)
        descriptors << Descriptor(QStringLiteral("size%1").arg(n), QStringLiteral("size%1").arg(n), 5);
    const ChatExportJobResult r = RunChatExport(f.request(descriptors, 0, true));
    ASSERT_TRUE(r.ok()) << r.failedNames().join(QLatin1Char(',')).toStdString();
    for (int i = 0; i < sizes.size(); ++i) {
        const int n = sizes.at(i);
        const int pages = n <= 1000 ? 1 : (n + 999) / 1000;
        SCOPED_TRACE(n);
        const QString folder = r.chats.at(i).path;
        EXPECT_EQ(r.chats.at(i).messages, n);
        EXPECT_EQ(r.chats.at(i).pages, pages);
        int total = 0;
        for (int p = 1; p <= pages; ++p) {
            bool bom = false;
            const QString html = readPage(folder + QStringLiteral("%1.html").arg(p), &bom);
            EXPECT_TRUE(bom);
            EXPECT_TRUE(html.contains(QStringLiteral("<title>size%1(%1)</title>").arg(n)));
            EXPECT_EQ(countOf(html, QStringLiteral("id=\"mytab\"")), pages > 1 ? 2 : 0);
            EXPECT_EQ(blocks(html), std::min(1000, n - (p - 1) * 1000));
            total += blocks(html);
        }
        EXPECT_EQ(total, n);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("%1.html").arg(pages + 1)));
    }
}

TEST(ChatExport, OutputNamesStayInsideTheFolderAndNeverCollide)
{
    struct Case
    {
        const char *name;
        QStringList names;      // display names (Wid "wid<i>")
        int format;
        bool batch;
        QStringList expected;   // paths below the chosen folder
    };
    const Case cases[] = {
        {"OneChatFolder", {QStringLiteral("张三")}, 0, false, {QStringLiteral("张三_20240102030405678/")}},
        {"OneChatWorkbook", {QStringLiteral("a:b*c")}, 1, false, {QStringLiteral("abc_20240102030405678.xlsx")}},
        {"BlankNameUsesTheId", {QStringLiteral(" \\/ ")}, 0, false, {QStringLiteral("wid0_20240102030405678/")}},
        {"DotsUseTheId", {QStringLiteral("..")}, 0, true, {QStringLiteral("ZvMuexport_20240102030405678/wid0/")}},
        {"SeparatorsAndControlsGo", {QStringLiteral("../../etc\n\t")}, 0, true,
         {QStringLiteral("ZvMuexport_20240102030405678/....etc/")}},
        {"EqualCleanedNamesStayApart", {QStringLiteral("A/B"), QStringLiteral("A:B"), QStringLiteral("ab")}, 0, true,
         {QStringLiteral("ZvMuexport_20240102030405678/AB/"), QStringLiteral("ZvMuexport_20240102030405678/AB (2)/"),
          QStringLiteral("ZvMuexport_20240102030405678/ab (3)/")}},
        {"EqualWorkbooksStayApart", {QStringLiteral("x"), QStringLiteral("x")}, 1, true,
         {QStringLiteral("ZvMuexport_20240102030405678/x.xlsx"), QStringLiteral("ZvMuexport_20240102030405678/x (2).xlsx")}},
        {"ThePageAssetsAndTheGuideAreNotTaken", {QStringLiteral("assets"), QStringLiteral("index.html")}, 0, true,
         {QStringLiteral("ZvMuexport_20240102030405678/assets (2)/"),
          QStringLiteral("ZvMuexport_20240102030405678/index.html (2)/")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatExportRequest r;
        r.options.format = c.format;
        r.folder = QStringLiteral("/chosen");
        r.stamp = QStringLiteral("20240102030405678");
        r.batch = c.batch;
        for (int i = 0; i < c.names.size(); ++i)
            r.descriptors << Descriptor(QStringLiteral("wxid_%1").arg(i), c.names.at(i), 1, 0, QStringLiteral("1"),
                                        QStringLiteral("wid%1").arg(i));
        const ChatExportTargets t = ChatExportOutputs(r);
        QStringList relative;
        for (const QString &p : t.paths) {
            ASSERT_TRUE(p.startsWith(QLatin1String("/chosen/"))) << p.toStdString();
            relative << p.mid(8);
        }
        EXPECT_EQ(relative, c.expected);
        for (const QString &p : t.paths)
            EXPECT_EQ(QDir::cleanPath(p).section(QLatin1Char('/'), 0, 1), QStringLiteral("/chosen"));
    }
}

// Each source of rows in its order, with the date filter strictly between its ends.
TEST(ChatExport, EachSourceGivesItsRowsInOrder)
{
    const Fixture f = Build(12);
    struct Case
    {
        const char *name;
        QString descriptor;
        std::optional<qint64> after, before;
        QStringList firstTexts;  // leading text of the content column, in order
        int rows;
    };
    const QString gone = QStringLiteral("wxid_gone");
    const Case cases[] = {
        {"LiveAndRecoveredRecoveredFirst", Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12, 2), {}, {},
         {"r1.", "r2.", "m10.", "m1.", "m2."}, 14},
        {"RecoveredOnly", Descriptor(gone, gone, 0, 2), {}, {}, {"x1.", "x2."}, 2},
        {"RecoveredContactPrefixIsDropped", Descriptor(QStringLiteral("decon#") + gone, gone, 0, 2), {}, {}, {"x1.", "x2."}, 2},
        {"UnknownGroupMatchesItsUinOnly", Descriptor(QStringLiteral("UnKnow_777"), QStringLiteral("未知"), 0, 1), {}, {},
         {"u1."}, 1},
        {"AfterIsStrict", Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12, 2), kT0 + 30, {},
         {"m4.", "@图片", "@语音"}, 8},
        {"BeforeIsStrict", Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12, 2), {}, kT0 + 30,
         {"r1.", "r2.", "m10.", "m1.", "m2."}, 5},
        {"Between", Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12, 0), kT0 + 10, kT0 + 40,
         {"m2.", "m3."}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatExportRequest req = f.request({c.descriptor}, 1);
        req.options.after = c.after;
        req.options.before = c.before;
        req.stamp = QString::fromLatin1(c.name);
        const ChatExportJobResult r = RunChatExport(req);
        ASSERT_TRUE(r.ok());
        const QList<QStringList> rows = testxlsx::readWorkbook(r.outputPath);
        ASSERT_EQ(rows.size(), c.rows + 1);
        const QStringList content = column(rows, 4);
        for (int i = 0; i < c.firstTexts.size(); ++i)
            EXPECT_TRUE(content.value(i).startsWith(c.firstTexts.at(i))) << i << ": " << content.value(i).toStdString();
    }
}

TEST(ChatExport, WorkbookHasOneRowPerMessage)
{
    const Fixture f = Build(1205);
    const ChatExportJobResult r =
        RunChatExport(f.request({Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 1205, 2),
                                 Descriptor(QStringLiteral("room@chatroom"), QStringLiteral("群聊"), 3, 0, QStringLiteral("3"))},
                                1, true));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.chats.size(), 2);
    const QList<QStringList> rows = testxlsx::readWorkbook(r.chats.at(0).path);
    ASSERT_EQ(rows.size(), 1 + 1205 + 2);
    EXPECT_EQ(rows.at(0), (QStringList {"时间", "类型", "发送方", "对方ID", "内容"}));
    // Recovered rows: no direction, no sender.
    EXPECT_EQ(rows.at(1).mid(1, 3), (QStringList {"文字", "未知", ""}));
    // Live rows by time: the one at time 0 first.
    QList<int> ids {int(f.zeroTimeId)};
    for (int id = 1; id <= 1205; ++id)
        if (id != f.zeroTimeId)
            ids << id;
    QSet<QString> markers;
    for (int i = 3; i < rows.size(); ++i) {
        const QStringList &row = rows.at(i);
        const int id = ids.at(i - 3);
        SCOPED_TRACE(id);
        const bool received = id % 2 == 1;
        EXPECT_EQ(row.value(2), received ? QStringLiteral("对方") : QStringLiteral("我"));
        EXPECT_EQ(row.value(3), received ? QStringLiteral("wxid_friend") : QString());
        // A row without a time leaves its cell empty (as the pages show "...").
        const QString expectedTime =
            id == f.zeroTimeId
                ? QString()
                : UnixToLocal(QString::number(kT0 + qint64(id) * 10)).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        EXPECT_EQ(row.value(0), expectedTime);
        if (id == f.pictureId)
            EXPECT_EQ(row.mid(1, 1) + row.mid(4, 1), (QStringList {"图片", "@图片"}));
        else if (id == f.voiceId)
            EXPECT_EQ(row.value(4), QStringLiteral("@语音"));
        else if (id == f.systemId)
            EXPECT_EQ(row.value(1), QStringLiteral("系统消息"));
        else if (id != f.videoId && id != f.stickerId)
            markers.insert(row.value(4).section(QLatin1Char(' '), 0, 0));
    }
    EXPECT_EQ(markers.size(), 1205 - 5);

    const QList<QStringList> group = testxlsx::readWorkbook(r.chats.at(1).path);
    ASSERT_EQ(group.size(), 4);
    EXPECT_EQ(group.at(1).mid(1), (QStringList {"文字", "对方", "wxid_a", "g1. hello"}));
    EXPECT_EQ(group.at(2).mid(1, 3), (QStringList {"多媒体消息", "对方", "wxid_b"}));
    EXPECT_EQ(group.at(3).mid(1), (QStringList {"文字", "我", "", "g3. mine"}));
}

// Texts the sheet's XML cannot hold as they are (U+FFFE, U+FFFF, control characters) or
// that read as its escapes come back from the workbook, read strictly, as the chat held
// them: the other party's id as it is, the content without line breaks and control
// characters.
TEST(ChatExport, WorkbookCarriesEveryTextAsTheChatHeldIt)
{
    const QStringList texts = testxlsx::hostileTexts();
    // (A chat's table is named by the MD5 of its user name's ASCII form, where U+FFFE and
    // U+FFFF would be "?": those two are in the messages only.)
    const QString user = QString::fromUtf16(u"wxid_\x01_x000D_\r_x0041_\x1F");
    const Fixture f = Build(12, {}, {{user, texts}});
    const ChatExportJobResult r = RunChatExport(f.request({Descriptor(user, QStringLiteral("怪字"), texts.size())}, 1));
    ASSERT_TRUE(r.ok());
    const QList<QStringList> rows = testxlsx::readWorkbook(r.outputPath);
    ASSERT_EQ(rows.size(), texts.size() + 1);
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows.at(i + 1).mid(1), (QStringList {"文字", "对方", user, testxlsx::messageCell(texts.at(i))}));
    }
}

TEST(ChatExport, ReportsTheChatsThatFailedAndWritesTheOthers)
{
    const Fixture f = Build(12);
    const ChatExportJobResult r = RunChatExport(
        f.request({Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12),
                   Descriptor(QStringLiteral("wxid_ghost"), QStringLiteral("幽灵"), 3),
                   Descriptor(QStringLiteral("UnKnow_777"), QStringLiteral("未知"), 0, 1)},
                  0, true));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failedNames(), QStringList {QStringLiteral("幽灵")});
    EXPECT_TRUE(QFileInfo::exists(r.chats.at(0).path + QStringLiteral("1.html")));
    EXPECT_TRUE(QFileInfo::exists(r.chats.at(2).path + QStringLiteral("1.html")));

    // Without its recovery database a recovered-only chat fails too, and says so.
    ChatExportRequest req = f.request({Descriptor(QStringLiteral("wxid_gone"), QStringLiteral("走了"), 0, 2)});
    req.options.recoveryDbPath = f.backpath + QStringLiteral("Tmp/missing.enc");
    EXPECT_EQ(RunChatExport(req).failedNames(), QStringList {QStringLiteral("走了")});
}

// Every copy and conversion is in place when the job returns, in both copy modes,
// and the backup (its recovery database included) is read without being touched.
TEST(ChatExport, MediaAreCompleteWhenTheJobReturnsAndTheBackupIsUntouched)
{
    const Fixture f = Build(12);
    const QString friendKey = md5(QStringLiteral("wxid_friend"));
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const QStringList before = listing(f.backpath);
        ChatExportRequest req = f.request({Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12, 2)});
        req.options.copyMode = mode;
        req.stamp = QString::number(mode);
        const ChatExportJobResult r = RunChatExport(req);
        ASSERT_TRUE(r.ok());
        const QString p = r.outputPath;
        for (const QString &file : {QStringLiteral("pic/5.jpg"), QStringLiteral("pic/5.pic_thum.jpg"),
                                    QStringLiteral("video/7.video_thum"), QStringLiteral("pic/8.gif"),
                                    QStringLiteral("ext/") + friendKey, QStringLiteral("ext/") + kAcc + QStringLiteral("_s"),
                                    QStringLiteral("assets/G_20.css"), QStringLiteral("assets/export-lazy.js")})
            EXPECT_GT(QFileInfo(p + file).size(), 0) << file.toStdString();
        QFile wav(p + QStringLiteral("wav/6.wav"));
        ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
        const QByteArray head = wav.read(44);
        EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 4) == "WAVE");
        EXPECT_EQ(listing(f.backpath), before);
    }
}

TEST(ChatExport, PagesAndTheGuideShowNamesAsText)
{
    const Fixture f = Build(12);
    const ChatExportJobResult r = RunChatExport(
        f.request({Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("A<i>&B"), 12, 0, QStringLiteral("1\"><b>"),
                              QStringLiteral("w\"<x>")),
                   Descriptor(QStringLiteral("room@chatroom"), QStringLiteral("A/i&B"), 3, 0, QStringLiteral("3"))},
                  0, true));
    ASSERT_TRUE(r.ok());
    const QString page = readPage(r.chats.at(0).path + QStringLiteral("1.html"));
    EXPECT_TRUE(page.contains(QStringLiteral("<title>A&lt;i&gt;&amp;B(12)</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h1 class=\"username\">A&lt;i&gt;&amp;B</h1>")));
    EXPECT_TRUE(page.contains(QStringLiteral("icon_pf_1&quot;&gt;&lt;b&gt;\"")));
    EXPECT_TRUE(page.contains(QStringLiteral("当前ID：w&quot;&lt;x&gt;&nbsp;")));
    EXPECT_FALSE(page.contains(QStringLiteral("<i>&")));
    EXPECT_FALSE(page.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(page.contains(QStringLiteral("<x>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<img src=\"ext/") + md5(QStringLiteral("wxid_friend")) + QLatin1Char('"')));

    const QString guide = readPage(r.outputPath + QStringLiteral("index.html"));
    EXPECT_EQ(r.chats.at(1).path, r.outputPath + QStringLiteral("Ai&B (2)/"));
    EXPECT_TRUE(guide.contains(QStringLiteral("<a href=\"Ai%26B/1.html\" target=\"_blank\">A&lt;i&gt;&amp;B</a>")));
    EXPECT_TRUE(guide.contains(QStringLiteral("<a href=\"Ai%26B%20%282%29/1.html\" target=\"_blank\">A/i&amp;B</a>")));
    EXPECT_TRUE(guide.contains(QStringLiteral("<i class=\"web_wechat_group\">")));
    EXPECT_TRUE(QFileInfo::exists(r.outputPath + QStringLiteral("assets/G_20.css")));
}

TEST(ChatExport, GroupSenderIsSplitOffTheMessage)
{
    const Fixture f = Build(12);
    const ChatExportJobResult r =
        RunChatExport(f.request({Descriptor(QStringLiteral("room@chatroom"), QStringLiteral("群"), 3, 0, QStringLiteral("3"))}));
    ASSERT_TRUE(r.ok());
    const QString page = readPage(r.outputPath + QStringLiteral("1.html"));
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"qunname\">wxid_a</span>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<pre style=\"white-space:pre-wrap\">g1. hello</pre>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"qunname\">wxid_b</span>")));
    EXPECT_EQ(countOf(page, QStringLiteral("qunname")), 2);
}

TEST(ChatExport, CancelStopsAndSaysSo)
{
    const Fixture f = Build(12, {2000});
    std::atomic<bool> cancel {false};
    int calls = 0;
    const ChatExportJobResult r = RunChatExport(
        f.request({Descriptor(QStringLiteral("size2000"), QStringLiteral("big"), 2000),
                   Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12)},
                  0, true),
        [&](const ChatExportProgress &p) {
            ++calls;
            EXPECT_EQ(p.chats, 2);
            if (p.message >= 1000)
                cancel = true;
        },
        &cancel);
    EXPECT_TRUE(r.cancelled);
    ASSERT_EQ(r.chats.size(), 1);
    EXPECT_FALSE(r.chats.at(0).ok);
    EXPECT_EQ(r.chats.at(0).messages, 1000);
    EXPECT_GE(calls, 2);
    // What the cancelled export wrote is gone.
    EXPECT_TRUE(QDir(f.outDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// Every file below a folder (relative path) with its content.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            out.insert(QDir(folder).relativeFilePath(file.fileName()), file.readAll());
    }
    return out;
}

// The chats of an HTML batch are written several at once: each gets the files it gets
// when exported alone, the list keeps the batch's order, and the progress shown only
// moves forward (one chat at a time, its messages counting up). A chat exported alone
// has its pages built on several threads (the friend's chat: pictures, a voice note
// and avatars on pages that may be built at once): the same files, and its progress
// counts its pages up in order to the last message.
TEST(ChatExport, ChatsOfABatchWrittenAtOnceGetTheFilesOfAChatExportedAlone)
{
    const Fixture f = Build(4321, {1500, 2500, 40});
    const QStringList descriptors = {
        Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 4321, 2),
        Descriptor(QStringLiteral("size1500"), QStringLiteral("a"), 1500),
        Descriptor(QStringLiteral("room@chatroom"), QStringLiteral("群聊"), 3, 0, QStringLiteral("3")),
        Descriptor(QStringLiteral("size2500"), QStringLiteral("b"), 2500),
        Descriptor(QStringLiteral("UnKnow_777"), QStringLiteral("未知"), 0, 1),
        Descriptor(QStringLiteral("size40"), QStringLiteral("c"), 40),
    };
    QList<ChatExportProgress> steps;
    const ChatExportJobResult batch =
        RunChatExport(f.request(descriptors, 0, true), [&steps](const ChatExportProgress &p) { steps << p; });
    ASSERT_TRUE(batch.ok());
    ASSERT_EQ(batch.chats.size(), descriptors.size());
    for (int i = 0; i < descriptors.size(); ++i) {
        SCOPED_TRACE(i);
        ChatExportRequest alone = f.request({descriptors.at(i)});
        alone.stamp = QStringLiteral("alone%1").arg(i);
        QList<qint64> counted;
        const ChatExportJobResult one =
            RunChatExport(alone, [&counted](const ChatExportProgress &p) { counted << p.message; });
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(batch.chats.at(i).messages, one.chats.at(0).messages);
        ASSERT_FALSE(counted.isEmpty());
        EXPECT_EQ(counted.last(), one.chats.at(0).messages);
        for (int k = 1; k < counted.size(); ++k)
            EXPECT_LE(counted.at(k - 1), counted.at(k)) << k;
        const QMap<QString, QByteArray> expected = tree(one.outputPath);
        EXPECT_GT(expected.size(), 1);
        EXPECT_EQ(tree(batch.chats.at(i).path), expected);
    }
    ASSERT_FALSE(steps.isEmpty());
    for (int k = 1; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        const ChatExportProgress &a = steps.at(k - 1);
        const ChatExportProgress &b = steps.at(k);
        EXPECT_TRUE(b.chat > a.chat || (b.chat == a.chat && b.message >= a.message));
    }
}

// The media folders of the chats written are let go as the batch goes on: a batch of
// more chats than the process may hold folders open gets every file of every chat.
TEST(ChatExport, ALongBatchGetsEveryMediaFileUnderALowLimitOfOpenFiles)
{
    const Fixture f = Build(12);
    const QString friendKey = md5(QStringLiteral("wxid_friend"));
    const QStringList descriptors(60, Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12, 2));
    // Room for what is open now and a hundred more: far fewer than the chats' 240 media folders.
    const qsizetype open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = rlim_t(open + 100);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const ChatExportJobResult r = RunChatExport(f.request(descriptors, 0, true));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.chats.size(), descriptors.size());
    for (const ChatExportResult &chat : r.chats) {
        SCOPED_TRACE(chat.name.toStdString());
        for (const QString &file : {QStringLiteral("pic/5.jpg"), QStringLiteral("pic/5.pic_thum.jpg"),
                                    QStringLiteral("video/7.video_thum"), QStringLiteral("wav/6.wav"),
                                    QStringLiteral("ext/") + friendKey})
            EXPECT_GT(QFileInfo(chat.path + file).size(), 0) << file.toStdString();
    }
}

// An export carries its own name only once it is whole: while it is written, and when
// it was cut short, it has the in-progress name.
TEST(ChatExport, OutputCarriesItsOwnNameOnlyWhenWhole)
{
    const Fixture f = Build(12);
    struct Case {
        const char *name;
        int format;
        bool batch;
    } cases[] = {{"pages", 0, false}, {"workbook", 1, false}, {"batchOfPages", 0, true}, {"batchOfWorkbooks", 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatExportRequest req = f.request({Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12),
                                           Descriptor(QStringLiteral("room@chatroom"), QStringLiteral("群"), 3, 0, "3")},
                                          c.format, c.batch);
        req.folder = testenv::makeTempDir();
        const QString finalPath = ChatExportOutputs(req).outputPath;
        const QString inProgress = ExportInProgressPath(finalPath);
        EXPECT_TRUE(inProgress.contains(QStringLiteral("（未完成）")));
        // While it is written nothing has the export's name; a folder has its in-progress
        // name (a workbook is written only when it is closed).
        const bool folder = finalPath.endsWith(QLatin1Char('/'));
        int seenWhileWriting = 0;
        const ChatExportJobResult r = RunChatExport(req, [&](const ChatExportProgress &) {
            seenWhileWriting += !QFileInfo::exists(finalPath) && (!folder || QFileInfo::exists(inProgress));
        });
        ASSERT_TRUE(r.ok());
        EXPECT_GT(seenWhileWriting, 0);
        EXPECT_EQ(r.outputPath, finalPath);
        EXPECT_TRUE(QFileInfo::exists(finalPath));
        EXPECT_FALSE(QFileInfo::exists(inProgress));
        for (const ChatExportResult &chat : r.chats)
            EXPECT_TRUE(QFileInfo::exists(chat.path)) << chat.path.toStdString();
    }
}

namespace {
// Files the process writes may grow to `bytes` only: the disk is full beyond.
struct DiskFullAfter {
    rlimit before {};
    explicit DiskFullAfter(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit small = before;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~DiskFullAfter() { setrlimit(RLIMIT_FSIZE, &before); }
};
} // namespace

TEST(ChatExport, ExportCutShortByAFullDiskSaysSoAndLeavesNoBrokenWorkbook)
{
    const Fixture f = Build(1205, {12});
    struct Case {
        const char *name;
        int format;
        const char *chat;
        qint64 messages;
        rlim_t room;  // bytes a file may grow to
    } cases[] = {
        {"pages", 0, "wxid_friend", 1205, 64 * 1024},
        {"workbookRows", 1, "wxid_friend", 1205, 8 * 1024},   // the rows' temporary file fills up
        {"workbookFile", 1, "size12", 12, 4000},               // the workbook itself fills up
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatExportRequest req = f.request({Descriptor(QLatin1String(c.chat), QStringLiteral("对话"), c.messages)}, c.format);
        req.folder = testenv::makeTempDir();
        const QString finalPath = ChatExportOutputs(req).outputPath;
        ChatExportJobResult r;
        {
            DiskFullAfter full(c.room);
            r = RunChatExport(req);
        }
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(QFileInfo::exists(finalPath)) << "a broken export under the export's own name";
        if (c.format == 0) {
            // The pages written so far keep the name that says the export is incomplete.
            EXPECT_EQ(r.outputPath, ExportInProgressPath(finalPath));
            EXPECT_TRUE(QFileInfo(r.outputPath).isDir());
        } else {
            EXPECT_TRUE(QDir(req.folder).entryList(QDir::Files | QDir::Hidden).isEmpty())
                << QDir(req.folder).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
        }
    }
}

// Stickers missing from the backup are fetched from the address in their message (a field
// of the backup): only a whole picture within the download cap is kept in the cache.
TEST(ChatExport, StickerDownloadsKeepNothingButPictures)
{
    using namespace fixtures;
    LocalHttpServer server;
    server.route("/page", {200, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body></html>\r\n\r\n\r\n"});
    LocalHttpServer::Reply huge {200, {}, QByteArray("\x89PNG\r\n\x1a\n", 8)};
    huge.streamBytes = 2LL * 1024 * 1024 * 1024;
    server.route("/huge", huge);
    server.route("/ok", {200, {}, JpegPicture(32, 32, Qt::red)});
    ASSERT_TRUE(server.start());

    const QStringList paths {QStringLiteral("/page"), QStringLiteral("/huge"), QStringLiteral("/ok")};
    QStringList keys;
    QList<ChatMessageRow> rows;
    for (int i = 0; i < paths.size(); ++i) {
        keys << QString(32, QLatin1Char("abd"[i]));
        ChatMessageRow m;
        m.mesLocalId = i + 1;
        m.createTime = exportfixture::kT0 + i;
        m.des = 1;
        m.type = 47;
        m.message = QStringLiteral("<msg><emoji md5=\"%1\" cdnurl=\"%2\"/></msg>").arg(keys.last(), server.url(paths.at(i)));
        rows << m;
    }
    BackupBuilder backup(testenv::makeTempDir());
    MmDbBuilder mm;
    mm.addChat(QStringLiteral("wxid_s"), rows);
    const QString mmPath = testenv::makeTempDir() + QStringLiteral("/MM.sqlite");
    mm.write(mmPath);
    backup.addFileFromPath(fixtures::kMessagingDomain, QStringLiteral("Documents/%1/DB/MM.sqlite").arg(exportfixture::kAcc), mmPath);
    ChatExportRequest r;
    r.options.backpath = backup.build(2);
    r.options.manifestMode = 2;
    r.options.accountId = exportfixture::kAcc;
    r.descriptors = {exportfixture::Descriptor(QStringLiteral("wxid_s"), QStringLiteral("表情"), 3)};
    r.folder = testenv::makeTempDir();
    r.stamp = QStringLiteral("20240102030405678");
    ASSERT_TRUE(RunChatExport(r).ok());
    BlockingPool()->waitForDone();   // the downloads are not waited for by the export
    const QString cache = HeadTmpFolder(r.options.backpath) + QStringLiteral("/emoji/");
    EXPECT_EQ(QDir(cache).entryList(QDir::Files | QDir::Hidden), QStringList{keys.at(2) + QStringLiteral(".pic")});
    EXPECT_EQ(server.requests("/page").size(), 1);
    EXPECT_EQ(server.requests("/huge").size(), 1);
}
