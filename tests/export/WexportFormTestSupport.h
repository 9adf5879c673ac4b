#pragma once
// Shared set-up of the export window tests: a settings file, a backup with an
// account's chat database, the busy window installed, an export window whose folder
// dialog, chat side (job, database, output names), SMS job and result opener are
// stand-ins, and a driver for message boxes.

#include "common/AppState.h"
#include "common/BusyForm.h"
#include "common/IniFile.h"
#include "common/Jobs.h"
#include "common/MessageBoxes.h"
#include "common/TextUtils.h"
#include "data/BackupNaming.h"
#include "export/ExportOutput.h"
#include "export/ExportPages.h"
#include "export/WexportForm.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace wexporttest {

inline const QString kAccount = QStringLiteral("0123456789abcdef0123456789abcdef");

// A chat descriptor as the friend list sends it.
inline QString Descriptor(const QString &yid, const QString &wid, const QString &name, int count = 2,
                          int sex = 1)
{
    return QStringLiteral("<Yid>%1</Yid><Wid>%2</Wid><Rname>%3</Rname><count>%4</count><reccount>0</reccount>"
                          "<sex>%5</sex>")
        .arg(yid, wid, UrlEncode(name), QString::number(count), QString::number(sex));
}

// Where MakeBackup puts the account's chat database; the stand-in chat side names it.
inline QString ChatDbPath(const QString &backpath)
{
    return BackupFilePath(backpath, QStringLiteral("AppDomain-com.tencent.xin"),
                          QStringLiteral("Documents/") + kAccount + QStringLiteral("/DB/MM.sqlite"), 2);
}

// The stand-in chat side's outputs: each chat named by its <Rname>, or its <Wid> when the
// name cleans to nothing, as the chat side names them.
inline ChatExportTargets Outputs(const ChatExportRequest &r)
{
    QStringList names;
    for (const QString &d : r.descriptors)
        names << ExportName(UrlDecode(GetTagText(d, QStringLiteral("<Rname>"), QStringLiteral("</Rname>"))),
                            GetTagText(d, QStringLiteral("<Wid>"), QStringLiteral("</Wid>")));
    return ExportTargetsFor(names, r, QStringLiteral("ZvMuexport_"));
}

// What a message box showed, and the button the driver pressed.
struct BoxSeen
{
    bool shown = false;
    QString title;
    QString text;
    QString okText;
    bool twoButtons = false;
};

// Arms a timer that reads the next message box and presses `button` on it
// ("MlSkinButton1" info, "MlSkinButton2" OK, "MlSkinButton3" cancel). The timer
// deletes itself once it pressed; a test that expects no box deletes it itself.
inline QPointer<QTimer> WhenBoxOpens(BoxSeen *seen, const QString &button)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, seen, button] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<MsgBoxForm *>(w);
            if (!box || !box->isVisible())
                continue;
            timer->stop();
            timer->deleteLater();
            seen->shown = true;
            seen->title = box->findChild<QLabel *>(QStringLiteral("MlSkinNCLabel1"))->text();
            seen->text = box->findChild<QLabel *>(QStringLiteral("MSGLabel"))->text();
            seen->twoButtons = box->findChild<QWidget *>(QStringLiteral("bPanel2"))->isVisible();
            seen->okText = box->findChild<QPushButton *>(QLatin1String(seen->twoButtons ? "MlSkinButton2" : "MlSkinButton1"))
                               ->text();
            box->findChild<QPushButton *>(button)->click();
            return;
        }
    });
    timer->start();
    return timer;
}

// One job call as the window made it.
struct JobCall
{
    ChatExportRequest request;
    int calls = 0;
};

class WexportFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = testenv::makeTempDir();
        iniPath = dir + QStringLiteral("/Vexorin.Dat");
        AppIni = std::make_unique<IniFile>(iniPath);
        BusyWindowHooks hooks;
        hooks.endHelpers = [] {}; // never end real processes from a test
        hooks.showInfoBox = [](int, const QString &, const QString &, const QString &) {};
        SetBusyWindowHooks(hooks);
        InstallBusyWindow();
        outFolder = dir + QStringLiteral("/out");
        QDir().mkpath(outFolder);
    }

    void TearDown() override
    {
        form.clear();
        owned.reset();
        while (BusyForm())
            CloseBusyWindow(nullptr);
        SetBusyHooks({});
        SetBusyWindowHooks({});
        AppIni.reset();
    }

    // A kind-2 backup holding the account's chat database (or not).
    QString MakeBackup(bool withChatDb = true)
    {
        fixtures::BackupBuilder builder(dir);
        if (withChatDb) {
            const QString db = dir + QStringLiteral("/MM-%1.sqlite").arg(++backups);
            fixtures::MmDbBuilder mm;
            mm.addChat(QStringLiteral("wxid_alice"), {{0, 0, 1600000000, QStringLiteral("你好"), 0, 0, 1, 1, 1}});
            EXPECT_TRUE(mm.write(db));
            builder.addFileFromPath(QStringLiteral("AppDomain-com.tencent.xin"),
                                    QStringLiteral("Documents/") + kAccount + QStringLiteral("/DB/MM.sqlite"), db);
        } else {
            builder.addFile(QStringLiteral("AppDomain-com.tencent.xin"), QStringLiteral("Documents/readme.txt"), "x");
        }
        const QString path = builder.build(2);
        EXPECT_FALSE(path.isEmpty()) << builder.errorString().toStdString();
        return path;
    }

    // A chat export window (not modal) with stand-ins, shown.
    TWexportForm *OpenForm(int tag, const QString &namelist, const QString &backpath, int xType = WexportChats)
    {
        owned = std::make_unique<TWexportForm>(nullptr);
        form = owned.get();
        form->ArrangeFor(xType);
        form->Tag = tag;
        form->x_type = xType;
        form->namelist = namelist;
        form->w_backpath = backpath;
        form->w_ManifestMode = 2;
        form->w_wperid = kAccount;
        form->setFolderPicker([this](QWidget *, const QString &start) {
            pickerStarts << start;
            return pickerAnswer;
        });
        ChatExportSide chats;
        chats.job = [this](const ChatExportRequest &r, const ChatExportProgressFn &progress,
                           const std::atomic<bool> *cancel) {
            job.request = r;
            ++job.calls;
            return jobBody ? jobBody(r, progress, cancel) : OkResult(r);
        };
        chats.databasePath = [](const QString &backpath, const QString &, int) { return ChatDbPath(backpath); };
        chats.outputNames = [](const ChatExportRequest &r) { return Outputs(r).names; };
        form->setChatExport(chats);
        form->setSmsExportJob(chats.job);
        form->setResultOpener([this](const QString &path, bool select) { opened << QStringLiteral("%1|%2").arg(path).arg(select); });
        form->show();
        return form;
    }

    // Every chat of the request written.
    static ChatExportJobResult OkResult(const ChatExportRequest &r)
    {
        const ChatExportTargets t = Outputs(r);
        ChatExportJobResult result;
        result.outputPath = t.outputPath;
        for (int i = 0; i < t.names.size(); ++i)
            result.chats << ChatExportResult {t.names.at(i), t.paths.at(i), true, {}, 1, 1};
        return result;
    }

    // The job `real` while the user closes the window (which cancels the export) once
    // `rows` messages of a conversation are written.
    ChatExportJob ClosedDuring(const ChatExportJob &real, qint64 rows)
    {
        return [this, real, rows](const ChatExportRequest &r, const ChatExportProgressFn &progress,
                                  const std::atomic<bool> *cancel) {
            return real(
                r,
                [&](const ChatExportProgress &p) {
                    progress(p);
                    if (p.message >= rows)
                        RunOnUiThreadAndWait([this] { form->close(); });
                },
                cancel);
        };
    }

    // Runs the window's export as a workbook into outFolder, its job cancelled on the way
    // (ClosedDuring): no question follows and nothing at all is left in the folder.
    void ExpectCancelledWorkbookExportLeavesNothing(TWexportForm *f)
    {
        f->excelrb->setChecked(true);
        pickerAnswer = outFolder;
        BoxSeen box;
        const QPointer<QTimer> driver = WhenBoxOpens(&box, QStringLiteral("MlSkinButton3")); // only if one wrongly opens
        f->MlSkinButton1Click();
        EXPECT_FALSE(box.shown);
        delete driver.data();
        EXPECT_EQ(QDir(outFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // Runs the window's export as a workbook into outFolder, its job failing on the way:
    // the box says it failed and nothing at all is left in the folder (no workbook, whole
    // or in part, under any name).
    void ExpectFailedWorkbookExportLeavesNothing(TWexportForm *f)
    {
        f->excelrb->setChecked(true);
        pickerAnswer = outFolder;
        BoxSeen box;
        WhenBoxOpens(&box, QStringLiteral("MlSkinButton1"));
        f->MlSkinButton1Click();
        EXPECT_EQ(box.title, QStringLiteral("失败了!"));
        EXPECT_EQ(QDir(outFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    QString Setting(const QString &key) const { return AppIni->readString(kIniSection, key, QStringLiteral("<none>")); }

    QString dir;
    QString iniPath;
    QString outFolder;
    int backups = 0;
    std::unique_ptr<TWexportForm> owned;
    QPointer<TWexportForm> form;
    QStringList pickerStarts;
    QString pickerAnswer;
    JobCall job;
    std::function<ChatExportJobResult(const ChatExportRequest &, const ChatExportProgressFn &, const std::atomic<bool> *)>
        jobBody;
    QStringList opened;
};

} // namespace wexporttest
