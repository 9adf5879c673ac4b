// The chat window's logic over recording browsers: account loading, the friend
// list sent to the left page, and the page commands as a table.

#include "messaging/chat/WeChatForm.h"

#include "common/JsArg.h"
#include "common/Log.h"
#include "common/RecordingPageBridge.h"
#include "common/TextUtils.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/AutoLoadBridge.h"
#include "support/BridgeWait.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

// These overloads make failure messages show QString and QStringList values as readable text.
static void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
static void PrintTo(const QStringList &l, std::ostream *os) { *os << l.join(QLatin1String(" ; ")).toStdString(); }

namespace {

// A chat-page builder that records the requests.
class FakePages : public ChatPageSource
{
public:
    // Records the account and request of each chat page asked for. On a reset it sets three pages
    // and stores the filter; on every call it sets the current page. It then returns two scripts,
    // with the header shown only on a reset.
    struct Seen {
        ChatAccountContext account;
        ChatPageRequest request;
    };
    // Points at the Window's list, which outlives the form and so this builder.
    QList<Seen> *seen;
    int total = 3;
    explicit FakePages(QList<Seen> *s) : seen(s) {}
    ChatPageResult showChatPage(const ChatAccountContext &account, const ChatPageRequest &request,
                                ChatPagingState &state) override
    {
        seen->append({account, request});
        if (request.reset) {
            state.totalpages = total;
            state.fiteTime = request.filter;
        }
        state.focindex = request.page;
        state.chatYid = QStringLiteral("wxid_alice");
        ChatPageResult r;
        // The form runs these two scripts on the right page joined by ';', as the friend-list test
        // expects.
        r.scripts << QStringLiteral("clear()") << QStringLiteral("CreatChat(\"{}\")");
        r.chatName = QStringLiteral("同事-爱丽丝");
        r.showHeader = request.reset;
        return r;
    }
};

// Runs the event loop in slices of 20 ms until pred is true or ms have passed. The last call
// decides the result, so a success at the final moment still counts.
template <typename Pred>
bool waitFor(Pred pred, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

struct Recorded {
    QStringList calls;   // "hook:args"
    QStringList boxes;   // "title/text/style"
};

struct Window {
    TDM dm;
    QList<FakePages::Seen> pages;
    Recorded rec;
    // The QPointer becomes null once the form is deleted; the destructor and the close tests wait
    // for that.
    QPointer<TWeChatForm> form;
    QString backpath;
    fixtures::SampleAccount account;

    RecordingPageBridge *left() const { return static_cast<RecordingPageBridge *>(form->Chromium1()); }
    RecordingPageBridge *right() const { return static_cast<RecordingPageBridge *>(form->Chromium2()); }

    // Builds a backup with one sample account (or two) and opens the window on it.
    // With holdLeftPage the friend-list page keeps loading until the test ends it.
    void open(int kind, bool twoAccounts = false, const QString &chooseFolder = {}, bool holdLeftPage = false)
    {
        const QString dir = testenv::makeTempDir();
        fixtures::BackupBuilder b(dir);
        account = fixtures::AddSampleAccount(b, dir + QStringLiteral("/w"));
        if (twoAccounts) {
            fixtures::SampleAccountOptions o;
            o.userName = QStringLiteral("wxid_second");
            o.nickname = QStringLiteral("第二个帐号");
            fixtures::AddSampleAccount(b, dir + QStringLiteral("/w2"), o);
        }
        // The kind given to build comes back as the window's manifest mode, as the checks for
        // kinds 2 and 3 show.
        backpath = b.build(kind);
        ASSERT_FALSE(backpath.isEmpty());

        auto pagesSource = std::make_unique<FakePages>(&pages);
        form = new TWeChatForm(nullptr, backpath, &dm, std::move(pagesSource),
                               [holdLeftPage, made = 0](QObject *parent) mutable -> PageBridge * {
                                   if (holdLeftPage && made++ == 0)
                                       return new RecordingPageBridge(parent);
                                   return new AutoLoadBridge(parent);
                               });
        WeChatFormHooks &h = form->Hooks();
        Recorded *r = &rec;
        // With no delay, recovery starts at once, and waitRecovery can watch for its recdata call.
        h.recoveryDelayMs = 0;
        h.openImageViewer = [r](QWidget *, const QString &a, const QString &b) { r->calls << "image:" + a + "," + b; };
        h.openVoicePlayer = [r](QWidget *, const QString &a, const QString &b) { r->calls << "voice:" + a + "," + b; };
        h.openDetails = [r](QWidget *, const QString &id) { r->calls << "details:" + id; };
        h.openExport = [r](QWidget *, int tag, const QString &names, const QString &wuid, const QString &, int mode) {
            r->calls << QStringLiteral("export:%1,%2,%3,%4").arg(tag).arg(names, wuid).arg(mode);
        };
        h.recData = [r](const QString &bp, const QString &wuid, int mode) {
            r->calls << QStringLiteral("recdata:%1,%2,%3").arg(bp, wuid).arg(mode);
        };
        h.infoBox = [r](const QString &title, const QString &text, const QString &, int style) {
            r->boxes << QStringLiteral("%1/%2/%3").arg(title, text).arg(style);
        };
        // Returns the folder given to open, so attachment saves go to the test's own folder.
        h.chooseFolder = [chooseFolder](QWidget *, const QString &) { return chooseFolder; };
        h.openFile = [r](const QString &path) { r->calls << "file:" + path; };
        h.openLink = [r](const QString &url) { r->calls << "link:" + url; };
        h.postDownload = [r](const QString &job) { r->calls << "download:" + job; };
        form->resize(1012, 689);
        form->show();
    }

    bool waitRecovery()
    {
        // Recovery has started once any recdata call is recorded.
        return waitFor([this] { return rec.calls.filter(QStringLiteral("recdata:")).size() > 0; });
    }

    ~Window()
    {
        // Closing and then waiting up to 3 s for deletion keeps one test's window from running
        // into the next test.
        if (form) {
            form->close();
            waitFor([this] { return form.isNull(); }, 3000);
        }
    }
};

} // namespace

TEST(WeChatForm, OneAccountOpensItsFriendListAndStartsTheRecovery)
{
    Window w;
    w.open(2);
    ASSERT_TRUE(w.waitRecovery());

    EXPECT_EQ(w.left()->Loads().value(0), TemplatePath() + QStringLiteral("frdlist.html"));
    EXPECT_EQ(w.right()->Loads().value(0), TemplatePath() + QStringLiteral("wechat.html"));
    // With a single account, the right page only runs selchat(); no account chooser is offered.
    EXPECT_EQ(w.right()->Scripts(), QStringList{QStringLiteral("selchat()")});

    const QStringList left = w.left()->Scripts();
    ASSERT_GE(left.size(), 3);
    EXPECT_EQ(left.at(0), QStringLiteral("showloading()"));
    EXPECT_EQ(left.at(1), QStringLiteral("clear()"));
    // Every listed chat in one Creatlist call, oldest first.
    ASSERT_EQ(left.at(2).count(QStringLiteral("Creatlist(")), 1);
    const auto expected = fixtures::ListedInOrder(w.account);
    // The list is a script inside an escaped string, so each entry starts with the escaped
    // `\"WYid\":\"` marker. Splitting on it gives one leading piece plus one piece per chat, and
    // each piece starts with the user name followed by the backslash of its closing quote.
    const QStringList calls = left.at(2).split(QStringLiteral("\\\"WYid\\\":\\\""));
    ASSERT_EQ(calls.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(calls.at(i + 1).startsWith(expected.at(i).userName + QLatin1Char('\\'))) << calls.at(i + 1).toStdString();

    EXPECT_EQ(w.form->WPerIndex(), 0);
    EXPECT_EQ(w.form->ManifestMode(), 2);
    // The contact mark starts with "0|" and is the same value the data manager holds.
    EXPECT_TRUE(w.form->ContactDbMark().startsWith(QStringLiteral("0|")));
    EXPECT_EQ(w.dm.ContactDbMark(), w.form->ContactDbMark());
    EXPECT_EQ(w.rec.calls.filter(QStringLiteral("recdata:")),
              QStringList{QStringLiteral("recdata:%1,%2,2").arg(w.backpath, w.account.uid)});
    // The account picture and the contact pictures not in the backup are fetched.
    EXPECT_EQ(w.rec.calls.filter(QStringLiteral("download:")).filter(QStringLiteral("|2")).size(), 1);
    EXPECT_EQ(w.rec.calls.filter(QStringLiteral("download:")).filter(QStringLiteral("|1")).size(),
              expected.size() - 2);
    // After loading, neither shared database link of the data manager stays connected.
    EXPECT_FALSE(w.dm.UniMM.connected());
    EXPECT_FALSE(w.dm.UniManifest.connected());
    EXPECT_TRUE(w.form->findChild<QWidget *>(QStringLiteral("leftPanel"))->isVisible());
}

TEST(WeChatForm, FriendListIsReadWhileItsPageLoadsAndReachesItWhole)
{
    Window w;
    // The window waits for its job group with events handled: the page load is ended
    // from a timer once the list was read (its contact source known), or after 3 s.
    bool readBeforeLoad = false;
    // This starts as true, so the check fails unless the poll below actually ran.
    bool scriptsBeforeLoad = true;
    QTimer poll;
    poll.setInterval(5);
    QElapsedTimer since;
    since.start();
    // The poll starts before open, so it first waits for the form to exist. It then waits until
    // the contact mark is set, or for 3 s. At that point it records whether the list was read
    // while the page was still loading and whether any script had been sent, and only then ends
    // the load.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!w.form || (w.form->ContactDbMark().isEmpty() && since.elapsed() < 3000))
            return;
        poll.stop();
        readBeforeLoad = !w.form->ContactDbMark().isEmpty() && w.left()->LoadFlag() != PageBridge::FlagLoaded;
        scriptsBeforeLoad = !w.left()->Scripts().isEmpty();
        w.left()->FinishLoad(true);
    });
    poll.start();
    w.open(2, false, {}, true);
    ASSERT_TRUE(w.waitRecovery());
    EXPECT_TRUE(readBeforeLoad);
    EXPECT_FALSE(scriptsBeforeLoad);
    const QStringList left = w.left()->Scripts();
    // After the load ends, exactly three scripts arrive: the loading sign, the clear, and one
    // Creatlist with every listed chat.
    ASSERT_EQ(left.size(), 3);
    EXPECT_EQ(left.at(0), QStringLiteral("showloading()"));
    EXPECT_EQ(left.at(1), QStringLiteral("clear()"));
    EXPECT_EQ(left.at(2).count(QStringLiteral("\\\"WYid\\\"")), fixtures::ListedInOrder(w.account).size());
}

TEST(WeChatForm, SeveralAccountsAreOfferedAndCommand80OpensTheChosenOne)
{
    Window w;
    w.open(1, true);
    // With two accounts, the right page gets one script: an account chooser holding a JSON array
    // and ending with the argument 1. The left page stays empty and its panel hidden.
    ASSERT_TRUE(waitFor([&] { return w.right()->Scripts().size() == 1; }));
    const QString chooser = w.right()->Scripts().at(0);
    ASSERT_TRUE(chooser.startsWith(QStringLiteral("CreatUidFirst(\"[{"))) << chooser.toStdString();
    ASSERT_TRUE(chooser.endsWith(QStringLiteral("]\",1)")));
    EXPECT_TRUE(w.left()->Scripts().isEmpty());
    EXPECT_FALSE(w.form->findChild<QWidget *>(QStringLiteral("leftPanel"))->isVisible());
    ASSERT_EQ(w.form->WPer().size(), 2);

    // Command 80 carries the chosen account's index. Index 1 starts recovery for the second
    // account's WUid.
    w.right()->PageAlert(QStringLiteral("80|1"));
    ASSERT_TRUE(w.waitRecovery());
    EXPECT_EQ(w.form->WPerIndex(), 1);
    EXPECT_TRUE(w.rec.calls.filter(QStringLiteral("recdata:")).at(0).contains(w.form->WPer().at(1).WUid));

    // A page command that is no number opens account 0.
    w.rec.calls.clear();
    w.form->HandleChatPageCommand(QStringLiteral("80|abc"));
    ASSERT_TRUE(w.waitRecovery());
    EXPECT_EQ(w.form->WPerIndex(), 0);
}

// The backup holds only a HomeDomain file with no messaging data, so the right page is told
// nowechat() and the left page gets nothing.
TEST(WeChatForm, NoMessagingDataShowsNowechat)
{
    Window w;
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder b(dir);
    b.addFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/x.plist"), "x");
    w.backpath = b.build(2);
    // The form is built here without the hooks open sets, because only the pages are checked.
    w.form = new TWeChatForm(nullptr, w.backpath, &w.dm, std::make_unique<FakePages>(&w.pages),
                             [](QObject *parent) { return new AutoLoadBridge(parent); });
    w.form->show();
    ASSERT_TRUE(waitFor([&] { return !w.right()->Scripts().isEmpty(); }));
    EXPECT_EQ(w.right()->Scripts(), QStringList{QStringLiteral("nowechat()")});
    EXPECT_TRUE(w.left()->Scripts().isEmpty());
}

TEST(WeChatForm, PageCommandsByTable)
{
    const QString saveDir = testenv::makeTempDir();
    Window w;
    w.open(2, false, saveDir);
    ASSERT_TRUE(w.waitRecovery());
    const QString alice = w.account.aliceKey;
    const QString video = QString::number(w.account.videoId);
    // The attachment's path inside the backup follows the storage layout of kind 2.
    const QString attachment = w.backpath + fixtures::BackupBuilder::storedPath(2, fixtures::kMessagingDomain,
                                                                                w.account.attachment);
    const QString outside = testenv::makeTempDir() + QStringLiteral("/secret.txt");
    // This file exists but lies outside the backup; the attachment command must refuse it.
    QFile(outside).open(QIODevice::WriteOnly);

    struct Case {
        const char *name;
        QString command;
        // Each recorded call must start with the expected text, and the number of calls must match
        // exactly. This lets the video case name only the temp folder.
        QStringList calls;   // hook calls expected, in order ("" prefix matches)
        QStringList boxes;
    } cases[] = {
        {"image", "3|12|" + alice, {"image:12," + alice}, {}},
        {"image 39", "39|7|" + alice, {"image:7," + alice}, {}},
        {"image with a path in the id", "3|../12|" + alice, {}, {}},
        {"image with a bad key", "3|12|../../x", {}, {}},
        {"voice", "34|5|" + alice, {"voice:5," + alice}, {}},
        {"voice of the unsupported format", "34|5|4f4cb7fe03622189801b369b1bcced54", {},
         {"警告/该格式不受支持！/3"}},
        {"video", "43|" + video + "|" + alice, {"file:" + QDir::tempPath()}, {}},
        {"missing video", "62|999|" + alice, {},
         {"找不到文件/没有在手机端完整观看过该小视频或该小视频丢失。\n\n您可以在手机上完整观看后再尝试扫描读取/0"}},
        {"link", "77|" + UrlEncode("https://example.com/a?b=1"), {"link:https://example.com/a?b=1"}, {}},
        {"link of another scheme", "77|" + UrlEncode("ftp://example.com/"), {}, {}},
        {"script link", "77|" + UrlEncode("javascript:alert(1)"), {}, {}},
        {"link looking like http", "77|" + UrlEncode("httpx://example.com/"), {}, {}},
        {"details", "79|" + UrlEncode("wxid_alice"), {"details:wxid_alice"}, {}},
        {"details of nobody", "79|none", {}, {}},
        {"attachment", "81|" + UrlEncode(attachment) + "|" + UrlEncode("季度报告.pdf"), {}, {"完成/保存成功！/2"}},
        {"missing attachment", "81|" + UrlEncode(w.backpath + "nothing.pdf") + "|x.pdf", {}, {"警告/附件不存在！/3"}},
        {"attachment outside the backup", "81|" + UrlEncode(outside) + "|x.txt", {}, {"警告/附件不存在！/3"}},
        {"attachment name with a folder", "81|" + UrlEncode(attachment) + "|" + UrlEncode("../evil.pdf"), {}, {}},
        {"unknown code", "55|1|2", {}, {}},
        {"no code", "hello", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.rec.calls.clear();
        w.rec.boxes.clear();
        w.form->HandleChatPageCommand(c.command);
        ASSERT_EQ(w.rec.calls.size(), c.calls.size()) << w.rec.calls.join(" ; ").toStdString();
        for (int i = 0; i < c.calls.size(); ++i)
            EXPECT_TRUE(w.rec.calls.at(i).startsWith(c.calls.at(i))) << w.rec.calls.at(i).toStdString();
        EXPECT_EQ(w.rec.boxes, c.boxes);
    }

    // The video was copied out of the backup and the copy opened; the attachment saved.
    EXPECT_TRUE(QFileInfo::exists(QDir::temp().filePath(video + QStringLiteral(".mp4"))));
    EXPECT_EQ(QFileInfo(QDir(saveDir).filePath(QStringLiteral("季度报告.pdf"))).size(), QFileInfo(attachment).size());
    EXPECT_FALSE(QFileInfo::exists(QDir(saveDir).filePath(QStringLiteral("../evil.pdf"))));
}

TEST(WeChatForm, FriendListCommandsOpenChatsAndExports)
{
    Window w;
    w.open(3);
    ASSERT_TRUE(w.waitRecovery());
    // A friend-list command is its code followed by this tagged descriptor of the chat.
    const QString desc = QStringLiteral("<Yid>wxid_alice</Yid><Wid>alice_88</Wid><Rname>%E5%90%8C</Rname>"
                                        "<count>18</count><reccount>0</reccount><sex>2</sex>");
    w.left()->PageAlert(QStringLiteral("0") + desc);
    ASSERT_TRUE(waitFor([&] { return w.pages.size() == 1; }));
    const auto &first = w.pages.at(0);
    EXPECT_EQ(first.request.descriptor, desc);
    // Opening a chat asks for page 1 with a reset and filter "0". The account, mode 3 and contact
    // mark are handed to the page builder.
    EXPECT_EQ(first.request.page, 1);
    EXPECT_TRUE(first.request.reset);
    EXPECT_EQ(first.request.filter, QStringLiteral("0"));
    EXPECT_EQ(first.account.wuid, w.account.uid);
    EXPECT_EQ(first.account.manifestMode, 3);
    EXPECT_EQ(first.account.contactDbMark, w.form->ContactDbMark());
    EXPECT_EQ(w.form->frdpushmsg(), desc);
    // The first right-page script is the initial selchat(); the chat's scripts follow joined into
    // one.
    EXPECT_EQ(w.right()->Scripts().mid(1), (QStringList{QStringLiteral("clear();CreatChat(\"{}\")")}));
    EXPECT_TRUE(w.form->findChild<QWidget *>(QStringLiteral("SerPanel"))->isVisible());
    EXPECT_TRUE(w.form->findChild<QWidget *>(QStringLiteral("PagePanel"))->isVisible());

    // Paging keeps the filter and asks for the page only.
    auto *next = w.form->findChild<QPushButton *>(QStringLiteral("pagenextb"));
    auto *last = w.form->findChild<QPushButton *>(QStringLiteral("pagelastb"));
    auto *firstB = w.form->findChild<QPushButton *>(QStringLiteral("pagefirstb"));
    auto *num = w.form->findChild<QLabel *>(QStringLiteral("numlabel"));
    next->click();
    ASSERT_EQ(w.pages.size(), 2);
    EXPECT_EQ(w.pages.at(1).request.page, 2);
    EXPECT_FALSE(w.pages.at(1).request.reset);
    // The label reads "2 / 3" because FakePages set three pages on the reset.
    EXPECT_EQ(num->text(), QStringLiteral("2 / 3"));
    EXPECT_TRUE(firstB->isEnabled());
    last->click();
    EXPECT_EQ(w.pages.at(2).request.page, 3);
    EXPECT_FALSE(next->isEnabled());
    // Clicking last when already on the last page asks for no page, so the count stays at three.
    last->click();   // already there
    EXPECT_EQ(w.pages.size(), 3);

    // Keyword of blanks: filter "2" with an empty keyword.
    auto *search = w.form->findChild<QLineEdit *>(QStringLiteral("ViewSearchE"));
    search->setText(QStringLiteral("   "));
    emit search->returnPressed();
    // A keyword of blanks is trimmed to empty, and the search still asks again with filter "2" and
    // a reset.
    EXPECT_EQ(w.pages.last().request.filter, QStringLiteral("2"));
    EXPECT_TRUE(w.pages.last().request.reset);

    // Export of the checked chats; nothing checked gives the warning.
    w.left()->PageAlert(QStringLiteral("1") + desc + QLatin1Char(',') + desc);
    ASSERT_TRUE(waitFor([&] { return !w.rec.calls.filter(QStringLiteral("export:")).isEmpty(); }));
    EXPECT_EQ(w.rec.calls.filter(QStringLiteral("export:")).at(0),
              QStringLiteral("export:2,%1,%2,3").arg(desc + QLatin1Char(',') + desc, w.account.uid));
    // Code 1 with nothing after it gets the warning box and no export.
    w.form->HandleFriendListCommand(QStringLiteral("1"));
    EXPECT_EQ(w.rec.boxes, QStringList{QStringLiteral("警告/请在左侧勾选好友！/3")});
}

TEST(WeChatForm, FriendSearchSendsTrimmedText)
{
    Window w;
    w.open(2);
    ASSERT_TRUE(w.waitRecovery());
    auto *edit = w.form->findChild<QLineEdit *>(QStringLiteral("MlSkinSearchEdit1"));
    edit->setText(QStringLiteral("   "));
    // Each edit of the text sends one ser() script. The text is trimmed, and a double quote is
    // escaped inside the script's string.
    edit->setText(QStringLiteral(" 爱丽\"丝 "));
    ASSERT_TRUE(waitFor([&] { return w.left()->Scripts().size() >= 2; }));
    const QStringList s = w.left()->Scripts();
    EXPECT_EQ(s.at(s.size() - 2), QStringLiteral("ser(\"\")"));
    EXPECT_EQ(s.last(), QStringLiteral("ser(\"爱丽\\\"丝\")"));
}

namespace {

// Answers every request with one PNG picture (a plain HTTP server on 127.0.0.1). A held
// server keeps its answers until release().
class PictureServer : public QObject
{
public:
    explicit PictureServer(bool hold = false)
        : m_hold(hold)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // A request is answered only once a chunk holding the blank line that ends the
                    // headers has arrived.
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    if (m_hold)
                        m_held << s;
                    else
                        answer(s);
                });
                // Each socket deletes itself after disconnecting, and its QPointer in m_held then
                // becomes null.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    int held() const { return int(m_held.size()); }
    void release()
    {
        m_hold = false;
        // std::exchange empties the list before the queued sockets are answered.
        for (QTcpSocket *s : std::exchange(m_held, {}))
            answer(s);
    }

private:
    static void answer(QTcpSocket *s)
    {
        const QByteArray body = fixtures::SamplePng(8, 0x00ff00);
        // The reply carries its length and closes the connection, so the client ends the download
        // at the end of the body.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    bool m_hold;
    QList<QPointer<QTcpSocket>> m_held;
};

// Starts the window's download job on a worker, as the posted job does.
QThread *startDownload(TWeChatForm *form, const QString &job)
{
    const QPointer<AccountsForm> self(form);
    const QString backpath = form->Backpath();
    QThread *t = QThread::create([self, backpath, job] { AccountsForm::DoDownlodImage(self, backpath, "[test]", job); });
    t->start();
    return t;
}

void download(TWeChatForm *form, const QString &job)
{
    QThread *t = startDownload(form, job);
    // Waits up to 20 s for the job to finish, then deletes the thread.
    waitFor([t] { return t->isFinished(); }, 20000);
    delete t;
}

} // namespace

TEST(WeChatForm, PictureDownloadsLandInTheCacheAndReachThePages)
{
    Window w;
    w.open(2);
    ASSERT_TRUE(w.waitRecovery());
    PictureServer server;
    const QString cache = w.backpath + QStringLiteral("Tmp/headtmp/");

    // Kind 2: the account picture; the page hears of it a second later.
    const QString own = cache + w.account.uid + QStringLiteral("_s");
    // Kind 2 writes <uid>_s in the cache. The account's picture then becomes that file's URL, and
    // the right page gets loadpic for account "0".
    download(w.form, server.url(QStringLiteral("/own/132")) + QLatin1Char('|') + own + QStringLiteral("|0|2"));
    ASSERT_TRUE(QFileInfo::exists(own));
    ASSERT_TRUE(waitFor([&] { return w.form->WPer().at(0).WSlogo_s == FileUrl(own); }));
    ASSERT_TRUE(waitFor([&] { return w.right()->Scripts().contains(QStringLiteral("loadpic(\"0\",") + JsString(FileUrl(own)) + QLatin1Char(')')); }));

    // Kind 1: a contact picture for the left page.
    const QString bob = cache + w.account.uid + QLatin1Char('/') + MD5Hex(QStringLiteral("wxid_bob"));
    // Kind 1 writes the contact's picture under the MD5 of its user name, and the left page gets
    // loadpic keyed by that user name.
    download(w.form, server.url(QStringLiteral("/bob/132")) + QLatin1Char('|') + bob + QStringLiteral("|wxid_bob|1"));
    ASSERT_TRUE(waitFor([&] {
        return w.left()->Scripts().contains(QStringLiteral("loadpic(\"wxid_bob\",") + JsString(FileUrl(bob)) + QLatin1Char(')'));
    }));

    // Jobs that would write outside the picture cache, or that do not split into four fields, are refused.
    const QString outside = w.backpath + QStringLiteral("Tmp/evil.png");
    // The first two targets leave the cache, directly or through "..". The third job has five
    // fields because of the extra "|a". None may create a file.
    download(w.form, server.url(QStringLiteral("/x")) + QLatin1Char('|') + outside + QStringLiteral("|0|1"));
    download(w.form, server.url(QStringLiteral("/x")) + QLatin1Char('|') + cache + QStringLiteral("../evil.png|0|1"));
    download(w.form, server.url(QStringLiteral("/x")) + QStringLiteral("|a|") + cache + QStringLiteral("z|0|1"));
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo::exists(cache + QStringLiteral("z")));
}

// The user closes the window while pictures download: they still land in the cache, and
// nothing reaches the window that is gone. Each kind goes its own way to the window (the
// list page, the account's picture, the window's own pages); each is held until the
// window is destroyed, and each arrival is delivered before the test ends (one that
// reached the window would touch what is gone, and the test program would fail).
TEST(WeChatForm, APictureArrivingAfterTheWindowClosedLandsAndTouchesNothingOfIt)
{
    Window w;
    w.open(2);
    ASSERT_TRUE(w.waitRecovery());
    PictureServer server(true);
    // One picture of each kind 1, 2 and 3, all to be fetched from the held server.
    const QString cache = w.backpath + QStringLiteral("Tmp/headtmp/") + w.account.uid;
    const struct {
        QString path;
        const char *keyAndKind;
    } pictures[] = {
        {cache + QLatin1Char('/') + MD5Hex(QStringLiteral("wxid_bob")), "|wxid_bob|1"},
        {cache + QStringLiteral("_s"), "|0|2"},
        {cache + QLatin1Char('/') + MD5Hex(QStringLiteral("sticker")), "|sticker|3"},
    };
    QList<QThread *> downloads;
    for (const auto &p : pictures)
        downloads << startDownload(w.form, server.url(QStringLiteral("/picture")) + QLatin1Char('|') + p.path
                                               + QLatin1String(p.keyAndKind));
    // Only when all three requests are held is the window closed, so every answer arrives after it
    // is gone.
    ASSERT_TRUE(waitFor([&] { return server.held() == int(std::size(pictures)); }));
    w.form->close();
    ASSERT_TRUE(waitFor([&] { return w.form.isNull(); }));
    server.release();
    for (QThread *t : downloads) {
        EXPECT_TRUE(waitFor([t] { return t->isFinished(); }, 20000));
        delete t;
    }
    // The arrivals the downloads posted are delivered now, while the window is already destroyed.
    QCoreApplication::sendPostedEvents(); // the arrivals the downloads posted
    for (const auto &p : pictures)
        EXPECT_TRUE(QFileInfo::exists(p.path)) << p.keyAndKind;
}

// Picture addresses come from the backup: whatever they serve, the window keeps only a
// whole picture within the size cap, and tells no page of anything else.
TEST(WeChatForm, PictureDownloadsKeepNothingButPictures)
{
    Window w;
    w.open(2);
    ASSERT_TRUE(w.waitRecovery());
    LocalHttpServer server;
    // The three routes serve an HTML page, a PNG signature followed by 2 GiB of data, and a stream
    // with no end.
    server.route("/page", {200, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body></html>\r\n\r\n\r\n"});
    LocalHttpServer::Reply huge {200, {}, QByteArray("\x89PNG\r\n\x1a\n", 8)};
    huge.streamBytes = 2LL * 1024 * 1024 * 1024;
    server.route("/huge", huge);
    LocalHttpServer::Reply endless = huge;
    endless.streamBytes = -1;
    server.route("/endless", endless);
    ASSERT_TRUE(server.start());
    const QString cache = w.backpath + QStringLiteral("Tmp/headtmp/") + w.account.uid + QLatin1Char('/');
    const QStringList scriptsBefore = w.left()->Scripts() + w.right()->Scripts();
    for (const char *path : {"/page", "/huge", "/endless"}) {
        for (int kind : {1, 3, 5}) {
            SCOPED_TRACE(std::string(path) + " kind " + std::to_string(kind));
            // Each path and kind gets its own target name, so a leftover file can be traced to its
            // case.
            const QString target = cache + MD5Hex(QString::fromLatin1(path) + QString::number(kind));
            QElapsedTimer t;
            t.start();
            download(w.form, server.url(QString::fromLatin1(path)) + QLatin1Char('|') + target + QStringLiteral("|wxid_bob|")
                                 + QString::number(kind));
            // Each download must give up within 10 s and leave no file, whatever the server sends.
            EXPECT_LT(t.elapsed(), 10000);
            EXPECT_FALSE(QFileInfo::exists(target));
        }
    }
    Settle(700);   // the page calls of a download follow it by half a second
    EXPECT_EQ(w.left()->Scripts() + w.right()->Scripts(), scriptsBefore);
    // Hidden files are counted too, so no partial download may remain in the cache.
    EXPECT_TRUE(QDir(cache).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(WeChatForm, AccountSwitchWithOneAccountSaysSo)
{
    Window w;
    w.open(2);
    ASSERT_TRUE(w.waitRecovery());
    auto *overlay = w.form->findChild<QLabel *>(QStringLiteral("qhyh_img"));
    auto *picture = w.form->findChild<QLabel *>(QStringLiteral("PerHeadImage"));
    QEvent enter(QEvent::Enter);
    // Entering the account picture shows the overlay. Releasing a click on the overlay with one
    // account shows the notice box, and leaving the overlay hides it again.
    QCoreApplication::sendEvent(picture, &enter);
    EXPECT_TRUE(overlay->isVisible());
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &release);
    EXPECT_EQ(w.rec.boxes, QStringList{QStringLiteral("有问题/当前只有 1 个帐号！/0")});
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(overlay, &leave);
    EXPECT_FALSE(overlay->isVisible());
}
