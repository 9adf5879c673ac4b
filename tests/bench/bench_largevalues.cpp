// Values as long as a backup's database may hold (kMaxBackupValueBytes), met through the
// program's own windows as a user meets them: a chat, an SMS conversation and notes whose
// texts are that long, shown and exported. For each step: its time, the longest pause of
// the interface thread (a timer that should tick every 5 ms) and the peak resident memory
// of the process during the step (Qt WebEngine runs inside it).
//
// Usage:
//   bench_largevalues [--values N] [--content markup|cjk|ascii] [--bytes N] [--steps LIST]
//       N values of --bytes bytes each (kMaxSortedValueBytes unless told otherwise: as long
//       as a value may be and still be read in a row that is sorted, as the pages' are) in
//       alice's chat of the sample account and in 张伟's SMS conversation of the sample
//       phone (their newest messages), one old note's HTML body of that length and one new
//       note whose body inflates to the most a note body may (kMaxNoteBytes).
//       --content: what the texts are made of: "markup" ("&", which the pages' encoding
//       makes longest: nine characters each), "cjk" ("中", three bytes each), "ascii".
//       --steps: a comma-separated choice of chat, chatexport, sms, smsexport, notes,
//       notesexport (all unless told otherwise). The exports write HTML, then XLSX, then
//       XLSX once more and close the export window 100 ms into it (the cancel: how long
//       until the export has stopped, unless it ended first).
//       --shots FOLDER: a picture of the screen (on a display) or of the picker (offscreen)
//       once each long text is shown.
#include "app/IndexMainForm.h"
#include "app/MainForm.h"
#include "app/Startup.h"
#include "bench/BenchSupport.h"
#include "common/BrowserForm.h"
#include "common/BusyForm.h"
#include "common/JsArg.h"
#include "common/TextUtils.h"
#include "common/ModulePicker.h"
#include "data/DbConnection.h"
#include "export/WexportForm.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/MessagingDbBuilder.h"
#include "fixtures/PhoneData.h"
#include "fixtures/SqliteFixture.h"
#include "messaging/chat/WeChatForm.h"
#include "phonedata/NotesData.h"
#include "support/BackupsPage.h"
#include "support/ListPage.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"
#include "support/UiDrive.h"
#include "support/Walk.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include <cstdio>

namespace {

// The longest time between two ticks of a 5 ms timer of the interface thread since the
// last reset: how long the interface went without answering.
class PauseGauge
{
public:
    PauseGauge()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start(5);
    }
    void reset()
    {
        m_last = m_clock.elapsed();
        m_longest = 0;
    }
    qint64 longest() const { return std::max(m_longest, m_clock.elapsed() - m_last); }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// One measured step: from its start to the end of the step after it.
struct Meter
{
    PauseGauge gauge;
    QElapsedTimer clock;
    QString step;

    void start(const QString &name)
    {
        step = name;
        bench::resetPeak();
        gauge.reset();
        clock.start();
    }
    void stop()
    {
        if (step.isEmpty())
            return;
        std::printf("%-44s %8lld ms, longest pause %6lld ms, peak %6ld MiB\n", qPrintable(step),
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(gauge.longest()), bench::peakSinceResetKiB() / 1024);
        std::fflush(stdout);
        step.clear();
    }
};

// An SQL expression for a text of `bytes` bytes of the content kind.
QString longText(const QString &content, qint64 bytes)
{
    if (content == QLatin1String("cjk"))
        return QStringLiteral("replace(printf('%.*c', %1, 'x'), 'x', '中')").arg(bytes / 3);
    return QStringLiteral("printf('%.*c', %1, '%2')").arg(bytes).arg(content == QLatin1String("ascii") ? 'a' : '&');
}

QString text(const QString &content, qint64 bytes)
{
    if (content == QLatin1String("cjk"))
        return QString(int(bytes / 3), QChar(0x4E2D));
    return QString(int(bytes), QLatin1Char(content == QLatin1String("ascii") ? 'a' : '&'));
}

bool plant(const QString &db, const QString &sql, const QVariantList &params = {})
{
    fixtures::SqliteFile f(db);
    f.exec(sql, params);
    if (!f.ok())
        std::fprintf(stderr, "%s: %s\n", qPrintable(db), qPrintable(f.error()));
    return f.ok();
}

// One export through the export window (opened by openWindow when it is not open): the
// format's radio button, start, the folder; waits for its question, which it closes. With
// cancelAfterMs, the window is closed that long after the start instead, and the step
// ends once the export has stopped.
void addExport(Walk &walk, Meter &meter, const QString &what, const QString &folder, bool workbook, int cancelAfterMs,
               const std::function<void()> &openWindow)
{
    const QString name = what + (workbook ? QStringLiteral(" export XLSX") : QStringLiteral(" export HTML"))
                         + (cancelAfterMs ? QStringLiteral(", cancelled") : QString());
    walk.add(name + QStringLiteral(": open"), [] { return !VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [openWindow] {
                 if (!WexportForm())
                     openWindow();
             });
    walk.add(name + QStringLiteral(": window"), [] { return WexportForm() && WexportForm()->isVisible(); },
             [=, &meter] {
                 TWexportForm *form = WexportForm();
                 form->setResultOpener([](const QString &, bool) {});
                 (workbook ? form->excelrb : form->htmlrb)->click();
                 meter.start(name);
                 form->MlSkinButton1->click();
             });
    walk.add(name + QStringLiteral(": folder"), [] { return VisibleTopLevel(QStringLiteral("FileOpenDialog1")); },
             [=, &meter] {
                 ChooseFolder(qobject_cast<QFileDialog *>(VisibleTopLevel(QStringLiteral("FileOpenDialog1"))), folder);
                 // The cancel's time runs from the close.
                 if (cancelAfterMs)
                     QTimer::singleShot(cancelAfterMs, [&meter, name] {
                         meter.start(name);
                         if (WexportForm())
                             WexportForm()->close();
                     });
             });
    if (cancelAfterMs) {
        // The window's close stops the export and keeps the window; an export that ends
        // before the cancel asks its question instead.
        walk.add(name + QStringLiteral(": stopped"),
                 [] {
                     return !WexportForm() || !WexportForm()->IsExporting() || VisibleTopLevel(QStringLiteral("MsgBoxForm"));
                 },
                 [&meter] {
                     if (QWidget *box = VisibleTopLevel(QStringLiteral("MsgBoxForm"))) {
                         meter.step += QStringLiteral(" (ended first)");
                         box->close();
                     }
                     meter.stop();
                 });
        walk.add(name + QStringLiteral(": closed"), [] { return !VisibleTopLevel(QStringLiteral("MsgBoxForm")); }, [] {
            if (WexportForm())
                WexportForm()->close();
        });
        return;
    }
    walk.add(name + QStringLiteral(": question"), [] { return VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [&meter] {
                 meter.stop();
                 VisibleTopLevel(QStringLiteral("MsgBoxForm"))->close();
             });
    walk.add(name + QStringLiteral(": idle"),
             [] {
                 return !VisibleTopLevel(QStringLiteral("MsgBoxForm")) && (!WexportForm() || !WexportForm()->IsExporting());
             },
             [] {});
}

} // namespace

int main(int argc, char **argv)
{
    bench::prepareWebEngine();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int values = bench::argValue(args, QStringLiteral("--values"), QStringLiteral("1")).toInt();
    const QString content = bench::argValue(args, QStringLiteral("--content"), QStringLiteral("markup"));
    const qint64 bytes = bench::argValue(args, QStringLiteral("--bytes"), QString::number(kMaxSortedValueBytes)).toLongLong();
    const QStringList steps = bench::argValue(args, QStringLiteral("--steps"),
                                              QStringLiteral("chat,chatexport,sms,smsexport,notes,notesexport"))
                                  .split(QLatin1Char(','));

    testenv::TempHome home;
    const QString root = home.home + QStringLiteral("/.local/share/Apple Computer/MobileSync/Backup");
    QDir().mkpath(root);
    fixtures::BackupBuilder builder(root);
    const QString work = testenv::makeTempDir();
    const fixtures::SampleAccount account = fixtures::AddSampleAccount(builder, work + QStringLiteral("/chat"));
    QString error;
    if (!fixtures::AddSamplePhone(builder, work + QStringLiteral("/phone"), {}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString backup = builder.build(2);
    const auto stored = [&](const QString &domain, const QString &path) {
        return backup + fixtures::BackupBuilder::storedPath(2, domain, path);
    };
    const QString chatTable = fixtures::MmDbBuilder::ChatTableName(QStringLiteral("wxid_alice"));
    const QString big = longText(content, bytes);
    const QByteArray newNote = fixtures::NoteStoreBody(text(content, kMaxNoteBytes - 1024));
    if (backup.isEmpty()
        || !plant(stored(fixtures::kMessagingDomain, QStringLiteral("Documents/%1/DB/MM.sqlite").arg(account.uid)),
                  QStringLiteral("update %1 set Message = %2 where Type = 1 and MesLocalID in (select MesLocalID from %1 "
                                 "where Type = 1 order by CreateTime desc limit %3)")
                      .arg(chatTable, big).arg(values))
        || !plant(stored(fixtures::kHomeDomain, fixtures::kSmsDbPath),
                  QStringLiteral("update message set text = %1, attributedBody = null where ROWID in (select ROWID from "
                                 "message where handle_id = %2 order by date desc limit %3)")
                      .arg(big)
                      .arg(fixtures::SamplePhone::kZhangHandle)
                      .arg(values))
        || !plant(stored(fixtures::kHomeDomain, fixtures::kNotesPath),
                  QStringLiteral("update ZNOTEBODY set ZCONTENT = %1 where ZOWNER = 7").arg(big))
        || !plant(stored(fixtures::kNotesGroupDomain, fixtures::kNoteStorePath),
                  QStringLiteral("update ZICNOTEDATA set ZDATA = ? where ZNOTE = 1"), {newNote})) {
        std::fprintf(stderr, "the backup could not be made: %s\n", qPrintable(builder.errorString()));
        return 1;
    }
    std::printf("%d value(s) of %lld bytes (%s) in a chat, an SMS conversation and an old note; a new note of "
                "%lld bytes inflated (%lld compressed)\n",
                values, static_cast<long long>(bytes), qPrintable(content), static_cast<long long>(kMaxNoteBytes - 1024),
                static_cast<long long>(newNote.size()));

    const std::unique_ptr<AppWindows> windows = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *windows->mainWindow;
    EndRunOnRequest(main);
    QPushButton *open = ShowOnlyBackupRow(main, 20000);
    if (!open) {
        std::fprintf(stderr, "no backup row\n");
        return 1;
    }

    Meter meter;
    const auto picker = [] { return qobject_cast<TIndexMainForm *>(IndexMainForm.data()); };
    const QString shots = bench::argValue(args, QStringLiteral("--shots"));
    QElapsedTimer settling;
    // Steps that show the end of the text cut short (where the page has one), let the
    // window settle, then take its picture (nothing without --shots).
    const auto addShot = [&](Walk &walk, const QString &name, const std::function<PageBridge *()> &page) {
        if (shots.isEmpty())
            return;
        walk.add(name + QStringLiteral(": settling"), [] { return true; }, [&, page] {
            page()->RunJS(QStringLiteral("(function (mark) { var w = document.createTreeWalker(document.body, "
                                         "NodeFilter.SHOW_TEXT), n; while ((n = w.nextNode())) if (n.data.indexOf(mark) "
                                         ">= 0) { n.parentElement.scrollIntoView({block: 'end'}); return; } })(%1)")
                              .arg(JsString(kPageTextCut)));
            settling.start();
        });
        walk.add(name + QStringLiteral(": picture"), [&] { return settling.elapsed() > 800; }, [&, name] {
            QDir().mkpath(shots);
            QScreen *screen = QGuiApplication::primaryScreen();
            const QPixmap picture = QGuiApplication::platformName() == QLatin1String("xcb") && screen
                                        ? screen->grabWindow(0)
                                        : picker()->grab();
            picture.save(shots + QLatin1Char('/') + name + QStringLiteral(".png"));
        });
    };
    const auto window = [&](const char *name) {
        return picker() ? qobject_cast<BrowserForm *>(picker()->dataWindow(QLatin1String(name))) : nullptr;
    };
    const auto pageSays = [](PageBridge *page, const QString &script) { return page ? page->RunJSWait(script) : QVariant(); };
    // Shown once the page holds a long text: cut for the page (a message, the old note's
    // body) or long (the new note's body) and the rows around it.
    const auto shown = [&](PageBridge *page, qint64 length) {
        return pageSays(page, QStringLiteral("document.body.textContent.length > %1 || "
                                             "document.body.textContent.includes(%2)")
                                  .arg(length)
                                  .arg(JsString(kPageTextCut)))
            .toBool();
    };
    const QString exportDir = testenv::makeTempDir();

    Walk walk(bench::argValue(args, QStringLiteral("--limit"), QStringLiteral("1200")).toInt() * 1000);
    walk.add(QStringLiteral("module picker"), [&] { return picker() && picker()->isVisible(); }, [] {});
    if (steps.contains(QLatin1String("chat")) || steps.contains(QLatin1String("chatexport"))) {
        walk.add(QStringLiteral("chat window"), [] { return true; }, [&] { picker()->moduleButton(0)->click(); });
        walk.add(QStringLiteral("friend list"),
                 [&] {
                     auto *chat = qobject_cast<TWeChatForm *>(window("WeChatForm"));
                     return chat && !BusyForm() && chat->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
                            && pageSays(chat->Chromium1(), QStringLiteral("listCount()")).toInt() > 0;
                 },
                 [&] {
                     meter.start(QStringLiteral("chat page"));
                     ClickListRow(window("WeChatForm")->Chromium1(), QStringLiteral("r.yid === 'wxid_alice'"));
                 });
        walk.add(QStringLiteral("chat page shown"), [&] { return shown(window("WeChatForm")->Chromium2(), bytes / 2); },
                 [&] { meter.stop(); });
        addShot(walk, QStringLiteral("chat"), [&] { return window("WeChatForm")->Chromium2(); });
        if (steps.contains(QLatin1String("chatexport"))) {
            const auto openExport = [&] {
                auto *chat = window("WeChatForm");
                auto *all = chat->findChild<QCheckBox *>(QStringLiteral("AllCheckBox"));
                if (!all->isChecked())
                    all->click();
                chat->findChild<QPushButton *>(QStringLiteral("muExportBtn"))->click();
            };
            for (const auto &[workbook, cancelAfterMs] : {std::pair{false, 0}, {true, 0}, {true, 100}})
                addExport(walk, meter, QStringLiteral("chats"), exportDir, workbook, cancelAfterMs, openExport);
            walk.add(QStringLiteral("chat export closed"), [] { return true; }, [] {
                if (WexportForm())
                    WexportForm()->close();
            });
        }
    }
    if (steps.contains(QLatin1String("sms")) || steps.contains(QLatin1String("smsexport"))) {
        walk.add(QStringLiteral("SMS window"), [] { return !WexportForm(); }, [&] { picker()->moduleButton(3)->click(); });
        walk.add(QStringLiteral("SMS list"),
                 [&] {
                     auto *w = window("SMSForm");
                     return w && !BusyForm() && w->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
                            && pageSays(w->Chromium1(), QStringLiteral("phoneListCount()")).toInt() > 2;
                 },
                 [&] {
                     meter.start(QStringLiteral("SMS conversation"));
                     pageSays(window("SMSForm")->Chromium1(), QStringLiteral("document.querySelectorAll('#list .row')[2].click()"));
                 });
        walk.add(QStringLiteral("SMS conversation shown"), [&] { return shown(window("SMSForm")->Chromium2(), bytes / 2); },
                 [&] { meter.stop(); });
        addShot(walk, QStringLiteral("sms"), [&] { return window("SMSForm")->Chromium2(); });
        if (steps.contains(QLatin1String("smsexport"))) {
            const auto openExport = [&] {
                window("SMSForm")->findChild<QPushButton *>(QStringLiteral("MlSkinButton4"))->click();
            };
            for (const auto &[workbook, cancelAfterMs] : {std::pair{false, 0}, {true, 0}, {true, 100}})
                addExport(walk, meter, QStringLiteral("SMS"), exportDir, workbook, cancelAfterMs, openExport);
            walk.add(QStringLiteral("SMS export closed"), [] { return true; }, [] {
                if (WexportForm())
                    WexportForm()->close();
            });
        }
    }
    if (steps.contains(QLatin1String("notes")) || steps.contains(QLatin1String("notesexport"))) {
        walk.add(QStringLiteral("notes window"), [] { return !WexportForm(); }, [&] { picker()->moduleButton(6)->click(); });
        const auto listed = [&] {
            auto *w = window("cMemoForm");
            return w && !BusyForm() && w->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
                   && pageSays(w->Chromium1(), QStringLiteral("phoneListCount()")).toInt() > 2;
        };
        const auto clickNote = [&](const char *title) {
            pageSays(window("cMemoForm")->Chromium1(),
                     QStringLiteral("Array.from(document.querySelectorAll('#list .row')).find(r => "
                                    "r.textContent.includes('%1')).click()")
                         .arg(QString::fromUtf8(title)));
        };
        walk.add(QStringLiteral("notes list"), listed, [&] {
            meter.start(QStringLiteral("old note"));
            clickNote("购物清单");
        });
        walk.add(QStringLiteral("old note shown"), [&] { return shown(window("cMemoForm")->Chromium2(), bytes / 2); },
                 [&] { meter.stop(); });
        addShot(walk, QStringLiteral("old-note"), [&] { return window("cMemoForm")->Chromium2(); });
        walk.add(QStringLiteral("new note"), [] { return true; }, [&] {
            meter.start(QStringLiteral("new note"));
            clickNote("会议记录");
        });
        walk.add(QStringLiteral("new note shown"),
                 [&] { return shown(window("cMemoForm")->Chromium2(), kMaxNoteBytes / 2); },
                 [&] { meter.stop(); });
        addShot(walk, QStringLiteral("new-note"), [&] { return window("cMemoForm")->Chromium2(); });
        if (steps.contains(QLatin1String("notesexport"))) {
            walk.add(QStringLiteral("notes export"), [] { return true; }, [&] {
                auto *w = window("cMemoForm");
                w->findChild<QCheckBox *>(QStringLiteral("AllCheckBox"))->click();
                meter.start(QStringLiteral("notes export"));
                w->findChild<QPushButton *>(QStringLiteral("muExportBtn"))->click();
            });
            walk.add(QStringLiteral("notes export: folder"), [] { return VisibleTopLevel(QStringLiteral("FileOpenDialog1")); },
                     [&] {
                         ChooseFolder(qobject_cast<QFileDialog *>(VisibleTopLevel(QStringLiteral("FileOpenDialog1"))),
                                      exportDir);
                     });
            walk.add(QStringLiteral("notes export: done"), [] { return VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
                     [&] {
                         meter.stop();
                         VisibleTopLevel(QStringLiteral("MsgBoxForm"))->close();
                     });
        }
    }
    walk.add(QStringLiteral("the end"), [] { return !VisibleTopLevel(QStringLiteral("MsgBoxForm")); },
             [] { IndexMainForm->close(); });
    walk.start();
    open->click();   // returns once the picker has closed
    if (!walk.failure().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(walk.failure()));
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                std::fprintf(stderr, "  open: %s %s\n", qPrintable(w->objectName()), qPrintable(w->windowTitle()));
    }
    main.close();
    return walk.failure().isEmpty() ? 0 : 1;
}
