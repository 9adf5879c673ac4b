/*
 * Tests the update message window from three sides. Pure helpers map a mode and an exemption
 * string to captions, title picture and button actions, format elapsed time and name the installer
 * file. The window itself runs with a Recorder whose services capture opened pages and files,
 * program ends and info boxes instead of reaching the desktop. Downloads run against a local HTTPS
 * server that is trusted through the download policy. The last test follows an encrypted
 * update-service reply through UpdateRequester and OpenUpdateWindow to a finished download.
 */
#include "app/InfoMsgForm.h"
#include "app/UpdateRequest.h"
#include "common/Branding.h"
#include "common/StrCipher.h"
#include "support/BridgeWait.h"
#include "support/LocalHttpServer.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using Reply = LocalHttpServer::Reply;
// Exemption list in the bar-delimited form that InfoMsgModeFor searches.
const QString kExempt = QStringLiteral("|12073030|12073031|");

// Modes 1 and 2 open the page, 3 and 4 download, 7 is the debug copy view, and any other mode gets
// no update action. Forced modes 2 and 4 end the program on cancel unless ext holds |12073031|
// with its bars; |12073030| alone or a bare 12073031 leaves the forcing in place. Exemption
// changes only the cancel side and the picture, so mode 2's update button still ends the program.
TEST(InfoMsgMode, CaptionsPicturesAndActionsByModeAndExemption)
{
    using A = InfoMsgAction;
    struct Case {
        const char *name;
        int mode;
        QString ext;
        QString up, cancel, picture;
        A upAction, cancelAction;
    };
    const Case cases[] = {
        {"page", 1, {}, "前往更新", "关闭窗口", "tit_update", A::OpenPage, A::Close},
        {"forced page", 2, {}, "前往更新", "关闭程序", "tit_update_qz", A::OpenPageAndEnd, A::CloseAndEnd},
        {"exempt page", 2, kExempt, "前往更新", "关闭窗口", "tit_update", A::OpenPageAndEnd, A::Close},
        {"download", 3, {}, "立即更新", "关闭窗口", "tit_update", A::Download, A::Close},
        {"forced download", 4, QStringLiteral("|12073030|"), "立即更新", "关闭程序", "tit_update_qz", A::Download,
         A::CloseAndEnd},
        {"exempt download", 4, kExempt, "立即更新", "关闭窗口", "tit_update", A::Download, A::Close},
        {"code without bars is no exemption", 4, QStringLiteral("12073031"), "立即更新", "关闭程序", "tit_update_qz",
         A::Download, A::CloseAndEnd},
        {"debug", 7, {}, "复制信息", "", "tit_update_debug", A::Copy, A::None},
        {"unknown mode", 5, {}, "立即更新", "关闭程序", "tit_update", A::None, A::Close},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const InfoMsgModeView v = InfoMsgModeFor(c.mode, c.ext);
        EXPECT_EQ(v.upCaption, c.up);
        EXPECT_EQ(v.cancelCaption, c.cancel);
        EXPECT_EQ(v.titlePicture, c.picture);
        EXPECT_EQ(v.upAction, c.upAction);
        EXPECT_EQ(v.cancelAction, c.cancelAction);
        EXPECT_EQ(v.debugPanel, c.mode == 7);
    }
}

// Below 5000 ms the time is given in milliseconds, and from 5000 ms in whole seconds rounded down
// (61999 gives 61). The installer name is folder + name + a 17-digit stamp from year down to
// milliseconds + .deb or .rpm, taken from the URL path without regard to case and ignoring the
// query. Any other ending falls back to .deb.
TEST(InfoMsgMode, ElapsedTextAndInstallerName)
{
    EXPECT_EQ(ElapsedText(4999), QStringLiteral("4999 毫秒"));
    EXPECT_EQ(ElapsedText(5000), QStringLiteral("5 秒"));
    EXPECT_EQ(ElapsedText(61999), QStringLiteral("61 秒"));
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 4, 32));
    EXPECT_EQ(UpdateFileNameFor(QStringLiteral("/d/"), QStringLiteral("Vexorin"), t, QStringLiteral("https://h/a/setup.deb?x=1")),
              QStringLiteral("/d/Vexorin20240307090504032.deb"));
    EXPECT_EQ(UpdateFileNameFor(QStringLiteral("/d/"), QStringLiteral("Vexorin"), t, QStringLiteral("https://h/setup.RPM")),
              QStringLiteral("/d/Vexorin20240307090504032.rpm"));
    // A name the server chose never decides how the file is opened.
    EXPECT_EQ(UpdateFileNameFor(QStringLiteral("/d/"), QStringLiteral("Vexorin"), t, QStringLiteral("https://h/run.sh")),
              QStringLiteral("/d/Vexorin20240307090504032.deb"));
}

// The window with recording services.
struct Recorder {
    // Both URLs and file paths land here, in call order.
    QStringList opened;    // urls and files handed to the desktop
    int ended = 0;
    QStringList boxes;
    // A fresh temporary folder for each Recorder, so files left by one case never show in another.
    QString folder = testenv::makeTempDir() + QStringLiteral("/");

    TInfoMsgForm::Services services()
    {
        TInfoMsgForm::Services s;
        s.openUrl = [this](const QUrl &u) { opened << u.toString(); };
        s.openFile = [this](const QString &f) {
            opened << f;
            return true;
        };
        s.endProgram = [this] { ++ended; };
        s.downloadFolder = [this] { return folder; };
        // Records title, text and style as one string; the third argument is dropped.
        s.infoBox = [this](const QString &t, const QString &x, const QString &, int style) {
            boxes << t + x + QString::number(style);
        };
        return s;
    }
};

TInfoMsgForm *makeWindow(Recorder &r, int mode, const QString &ext = {}, const QString &upexe = {})
{
    // WA_DeleteOnClose frees the window on close, which is why the tests hold it in a QPointer and
    // accept either null or hidden.
    auto *w = new TInfoMsgForm(nullptr, r.services());
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->Tag = mode;
    w->ext = ext;
    w->upurl = QStringLiteral("https://www.vexorin.example/update");
    w->upexe = upexe;
    // ApplyMode runs after Tag and ext are set, because the captions and actions it applies depend
    // on them.
    w->ApplyMode(QStringLiteral("新版本说明"));
    w->show();
    return w;
}

TEST(InfoMsgForm, ButtonsOpenThePageCloseOrEndTheProgramByMode)
{
    {
        Recorder r;
        QPointer<TInfoMsgForm> w = makeWindow(r, 1);
        EXPECT_TRUE(w->up_panel->isVisible());
        EXPECT_FALSE(w->tip_Panel->isVisible());
        EXPECT_FALSE(w->sysClose()->isVisible());
        // Mode 1 shows the update panel at 480×350, without the tip panel or the system close
        // button.
        EXPECT_EQ(w->size(), QSize(480, 350));
        w->up_btn->click();
        EXPECT_EQ(r.opened, QStringList{QStringLiteral("https://www.vexorin.example/update")});
        EXPECT_EQ(r.ended, 0);
        EXPECT_TRUE(WaitUntil([&] { return w.isNull() || !w->isVisible(); }));
    }
    {
        SCOPED_TRACE("forced: refusing ends the program");
        Recorder r;
        QPointer<TInfoMsgForm> w = makeWindow(r, 2);
        w->cancel_btn->click();
        EXPECT_EQ(r.ended, 1);
        EXPECT_TRUE(r.opened.isEmpty());
        EXPECT_TRUE(WaitUntil([&] { return w.isNull() || !w->isVisible(); }));
    }
    {
        SCOPED_TRACE("exempt: refusing only closes");
        Recorder r;
        QPointer<TInfoMsgForm> w = makeWindow(r, 2, kExempt);
        EXPECT_EQ(w->cancel_btn->text(), QStringLiteral("关闭窗口"));
        w->cancel_btn->click();
        EXPECT_EQ(r.ended, 0);
        EXPECT_TRUE(WaitUntil([&] { return w.isNull() || !w->isVisible(); }));
    }
    {
        SCOPED_TRACE("mode 2's update button opens the page and ends");
        Recorder r;
        QPointer<TInfoMsgForm> w = makeWindow(r, 2, kExempt);
        w->up_btn->click();
        EXPECT_EQ(r.opened.size(), 1);
        EXPECT_EQ(r.ended, 1);
    }
}

TEST(InfoMsgForm, DebugModeCopiesTheMachineInformation)
{
    Recorder r;
    QPointer<TInfoMsgForm> w = makeWindow(r, 7);
    // Applied again with the machine information text, which the memo must then show.
    w->ApplyMode(MachineInfoText());
    EXPECT_TRUE(w->tip_Panel->isVisible());
    EXPECT_FALSE(w->up_panel->isVisible());
    EXPECT_TRUE(w->sysClose()->isVisible());
    EXPECT_EQ(w->tit_img()->property("picture").toString(), QStringLiteral("tit_update_debug"));
    EXPECT_TRUE(w->tip_memo->toPlainText().contains(QStringLiteral("机器码：")));
    w->btn1->click();
    EXPECT_EQ(QApplication::clipboard()->text(), w->tip_memo->toPlainText());
    // Copying reports through infoBox: the Recorder joins title, text and style 2 into one string.
    EXPECT_EQ(r.boxes, QStringList{QStringLiteral("成功!复制成功2")});
    w->close();
}

// The download against a local HTTPS server whose certificate only this test trusts.
class InfoMsgDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const TestCertificate &cert = TestCertificate::get();
        // The certificate is made with openssl; without it the download tests are skipped.
        if (!cert.ok())
            GTEST_SKIP() << "openssl is not installed";
        body = QByteArray(300 * 1024, 'p');
        server = std::make_unique<LocalHttpServer>(cert.certFile, cert.keyFile);
        // cut.deb serves a short body and slow.deb answers late, which are the cases the failure
        // and cancel tests need.
        server->route("/v2/setup.deb", Reply{200, {}, body});
        server->route("/v2/cut.deb", Reply{200, {}, body, 0, 4096});
        server->route("/v2/slow.deb", Reply{200, {}, body, 3000});
        ASSERT_TRUE(server->start());
        DownloadPolicy policy;
        policy.caFile = cert.certFile;
        // Downloads trust the test certificate through this policy; TearDown puts back a
        // default-constructed policy.
        SetDownloadPolicy(policy);
    }
    void TearDown() override { SetDownloadPolicy(DownloadPolicy {}); }
    // Hidden files are included so that a partial download file would also count.
    QStringList leftFiles(const Recorder &r) const { return QDir(r.folder).entryList(QDir::Files | QDir::Hidden); }

    QByteArray body;
    std::unique_ptr<LocalHttpServer> server;
};

TEST_F(InfoMsgDownload, WholeInstallerIsHandedToTheDesktopAndTheProgramEnds)
{
    Recorder r;
    QPointer<TInfoMsgForm> w = makeWindow(r, 3, {}, server->url(QStringLiteral("/v2/setup.deb")));
    w->up_btn->click();
    // Starting a download grows the window to 380 high to show perlabel, and the update button
    // stays disabled.
    EXPECT_EQ(w->height(), 380);
    EXPECT_TRUE(w->perlabel->isVisible());
    EXPECT_FALSE(w->up_btn->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return r.ended > 0; }));
    ASSERT_EQ(r.opened.size(), 1);
    EXPECT_EQ(r.opened[0], UpdateFileName);
    // The name is the fixed prefix, 17 timestamp digits and .deb, as UpdateFileNameFor builds it.
    EXPECT_TRUE(QFileInfo(UpdateFileName).fileName().contains(QRegularExpression(QStringLiteral("^Vexorin\\d{17}\\.deb$"))));
    EXPECT_EQ(testenv::readFile(UpdateFileName), body);
    EXPECT_FALSE(QFileInfo(UpdateFileName).isExecutable()) << "a downloaded file is never made runnable";
    EXPECT_TRUE(w->perlabel->text().startsWith(QStringLiteral("下载更新文件完毕，用时：")));
    EXPECT_FALSE(w->up_btn->isEnabled());
    w->close();
}

TEST_F(InfoMsgDownload, FailedOrRefusedDownloadIsToldAndNeverOpened)
{
    struct Case {
        const char *name;
        QString url;
        QString text;
    };
    // Both failures must re-enable the button, show the reason in perlabel, open nothing, end
    // nothing and leave no file in the folder.
    const Case cases[] = {
        {"short body", server->url(QStringLiteral("/v2/cut.deb")), QStringLiteral("下载失败：下载中断")},
        {"plain http", QStringLiteral("http://127.0.0.1:1/setup.deb"), QStringLiteral("下载失败：只接受 https 下载地址")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        QPointer<TInfoMsgForm> w = makeWindow(r, 4, {}, c.url);
        w->up_btn->click();
        ASSERT_TRUE(WaitUntil([&] { return w->up_btn->isEnabled(); }));
        EXPECT_EQ(w->perlabel->text(), c.text);
        EXPECT_TRUE(r.opened.isEmpty());
        EXPECT_EQ(r.ended, 0);
        EXPECT_TRUE(leftFiles(r).isEmpty());
        // A second try does not grow the window again.
        w->up_btn->click();
        EXPECT_EQ(w->height(), 380);
        ASSERT_TRUE(WaitUntil([&] { return w->up_btn->isEnabled(); }));
        w->close();
    }
}

TEST_F(InfoMsgDownload, ClosingDuringTheDownloadCancelsItHarmlessly)
{
    Recorder r;
    QPointer<TInfoMsgForm> w = makeWindow(r, 3, {}, server->url(QStringLiteral("/v2/slow.deb")));
    w->up_btn->click();
    // Closes only once the server has the request, so the close really cancels a running download.
    ASSERT_TRUE(WaitUntil([&] { return !server->requests("/v2/slow.deb").isEmpty(); }));
    w->close();
    EXPECT_TRUE(WaitUntil([&] { return w.isNull() || !w->isVisible(); }));
    Settle(3500); // the reply comes late; the cancelled download must not land
    EXPECT_TRUE(r.opened.isEmpty());
    EXPECT_EQ(r.ended, 0);
    // The folder may not exist if nothing was written; either way it must hold no file.
    EXPECT_FALSE(QDir(r.folder).exists() && !leftFiles(r).isEmpty());
}

TEST_F(InfoMsgDownload, NewerVersionFromTheServiceOpensTheWindowThatFetchesTheInstaller)
{
    // One key serves the test's encryption here and the requester's decryption through config.key.
    const QString key = QStringLiteral("Rpw#K8ncXzue7Lg5");
    QJsonObject reply{{QStringLiteral("Resp"), QStringLiteral("1")}};
    const QMap<QString, QString> members{{"j_1", "12073032"}, {"j_3", "修复了若干问题"}, {"j_5", "3"},
                                         {"j_14", server->url(QStringLiteral("/v2/setup.deb"))}};
    for (auto it = members.begin(); it != members.end(); ++it)
        reply.insert(it.key(), AESEncryptStr(it.value(), key, true));
    server->route("/v2/update/upi.php", Reply{200, {}, QJsonDocument(reply).toJson(QJsonDocument::Compact)});

    UpdateRequestConfig config;
    config.addresses = {server->url(QStringLiteral("/"))};
    config.key = key;
    UpdateRequester requester(config);
    Recorder r;
    QString shownText;
    // Called when the reply names a newer version; the window is opened from here with the
    // Recorder's services.
    requester.onNewerVersion = [&](const UpdateReply &u) {
        // The user presses the update button once the window shows.
        QTimer::singleShot(50, [&] {
            if (InfoMsgForm) {
                shownText = InfoMsgForm->tip_memo->toPlainText();
                InfoMsgForm->up_btn->click();
            }
        });
        TInfoMsgForm::Services s = r.services();
        // Ending the program also closes the window, so the test leaves no update window behind.
        s.endProgram = [&r] {
            ++r.ended;
            InfoMsgForm->close();
        };
        OpenUpdateWindow(nullptr, u, s);
    };
    requester.start(0);
    ASSERT_TRUE(WaitUntil([&] { return r.ended > 0; }));
    // The shown text and the downloaded bytes prove that j_3 became the window text and that j_14
    // pointed the download at setup.deb.
    EXPECT_EQ(shownText, QStringLiteral("修复了若干问题"));
    ASSERT_EQ(r.opened.size(), 1);
    EXPECT_EQ(testenv::readFile(r.opened[0]), body);
}

} // namespace
