// A user's session on the large sample backup, driven through the program's own windows
// as the user drives them, with the memory of the process after every step and its peak
// (one process: Qt WebEngine runs inside it, single-process, as the program starts it).
//
// Usage:
//   bench_session [--platform both|offscreen|xcb] [--home FOLDER] [--pages N] [--chats N]
//                 [--messages N] [--largest N]
//       The session runs twice, each in a process of its own: on the offscreen platform
//       and on a real display (the xcb platform, on an Xvfb server of its own unless
//       DISPLAY names one), and the two peaks are printed side by side at the end; users
//       run the program on a display, where Qt loads what it draws with.
//       --platform offscreen or xcb runs the session once, on that platform (so does a
//       QT_QPA_PLATFORM set in the environment).
//       FOLDER is the home folder of the session (a temporary one unless given); the
//       backup is generated into its iTunes backup root when it is not there yet: the
//       large sample of scripts/make-sample-backup.sh (3,000 chats, 1,000,000 messages,
//       the largest 200,000, pictures and voice notes in the first 20 chats) plus a
//       second messaging account (the small sample account, Chinese and emoji names,
//       pictures) and the sample phone's SMS, address book, calls and notes.
//       The walk: the iTunes page lists the backup and opens it; the chat window shows
//       both accounts, the first one's friend list, the largest chat and N page changes
//       (60 unless told otherwise), then the account picker switches to the second
//       account and opens a chat; the contacts window lists the first account's contacts
//       and shows a card, then switches account; the SMS, address book, call history and
//       notes windows each show their list and open an entry; the picker closes (every
//       data window with it); the chat window opens once more and closes.
//       After each step: resident memory now and the peak so far (VmRSS, VmHWM), the
//       part of it that is mapped files (libraries, fonts) and shared memory (the engine's
//       frames), the part that is anonymous memory, what malloc holds of that in use and
//       free, and the rest (the browser engine's own heaps: Blink's PartitionAlloc, V8).
//       --mappings: the resident memory of each mapped file (libraries, fonts), of the
//       engine's shared memory and of the anonymous mappings, with every window open and
//       at the end; with every window open also each browser view (its window, shown or
//       hidden, size, page) and what each data window's pages see of it.
//   Levers to compare (the program's own settings are in force unless replaced):
//       --flags "FLAGS"   the browser engine's flags instead of the program's (give them
//                         all, e.g. "--single-process --lang=zh-CN --enable-low-end-device-mode")
//       --malloc LIST     malloc settings after the program's, comma-separated: arenas=N
//                         (M_ARENA_MAX; 0 = no limit), mmap=BYTES (M_MMAP_THRESHOLD),
//                         trim=BYTES (M_TRIM_THRESHOLD), trim-at-steps (malloc_trim before
//                         each step's figures); or "default": the C library's own settings
//       To compare with the engine's and the allocator's defaults:
//           --flags "--single-process --lang=zh-CN --js-flags=--no-optimize-for-size" --malloc default
#include "app/IndexMainForm.h"
#include "app/MainForm.h"
#include "app/Startup.h"
#include "backups/MainPageForm2.h"
#include "bench/BenchSupport.h"
#include "common/AppState.h"
#include "common/Branding.h"
#include "common/BrowserForm.h"
#include "common/BusyForm.h"
#include "common/ModulePicker.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/PhoneData.h"
#include "fixtures/ScaleAccount.h"
#include "messaging/chat/WeChatForm.h"
#include "messaging/contacts/AccountPicker.h"
#include "messaging/contacts/WeChatLXRForm.h"
#include "platform/Memory.h"
#include "support/BackupsPage.h"
#include "support/ListPage.h"
#include "support/Walk.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <sqlite3.h>

using bench::argValue;

namespace {

const char *kUdid = "5ca1eacc0000000000000000000000000000beef";

struct Memory {
    long rss = 0, hwm = 0, anon = 0, file = 0, shmem = 0;   // KiB, /proc/self/status
    size_t mallocUsed = 0, mallocFree = 0;   // bytes, mallinfo2
};

Memory readMemory()
{
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 2)
                continue;
            if (f[0] == "VmRSS:")
                m.rss = f[1].toLong();
            else if (f[0] == "VmHWM:")
                m.hwm = f[1].toLong();
            else if (f[0] == "RssAnon:")
                m.anon = f[1].toLong();
            else if (f[0] == "RssFile:")
                m.file = f[1].toLong();
            else if (f[0] == "RssShmem:")
                m.shmem = f[1].toLong();
        }
    }
    const struct mallinfo2 mi = mallinfo2();
    m.mallocUsed = mi.uordblks + mi.hblkhd;
    m.mallocFree = mi.fordblks;
    return m;
}

// The resident memory of each file mapped into the process (libraries, fonts, the
// engine's data files) and of the anonymous mappings, largest first.
void printMappings(int top)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return;
    QHash<QString, long> byName;
    QHash<QString, int> mappingsOf;
    QString current;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.isEmpty() || f[0].isEmpty())
            continue;
        if (f[0].contains('-') && f.size() >= 5) {   // a mapping's first line: range perms offset dev inode [path]
            current = f.size() >= 6 ? QString::fromUtf8(f.mid(5).join(' ')) : QStringLiteral("[anonymous]");
            if (current.startsWith(QLatin1Char('/')))
                current = current.section(QLatin1Char('/'), -1);
            if (current.startsWith(QLatin1String(".org.chromium.Chromium.")))   // one per shared region
                current = QStringLiteral("[the engine's shared memory]");
            ++mappingsOf[current];
        } else if (f[0] == "Rss:") {
            byName[current] += f.value(1).toLong();
        }
    }
    QList<QPair<long, QString>> sorted;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (int i = 0; i < std::min(top, int(sorted.size())); ++i)
        std::printf("    %8.1f MiB  %s (%d mappings)\n", sorted[i].first / 1024.0, qPrintable(sorted[i].second),
                    mappingsOf.value(sorted[i].second));
}

QList<QPair<QString, Memory>> g_steps;

bool g_trimAtSteps = false;

void note(const QString &step)
{
    if (g_trimAtSteps)
        malloc_trim(0);
    const Memory m = readMemory();
    g_steps.append({step, m});
    const double mib = 1024.0;
    std::printf("%-58s RSS %7.1f MiB, peak %7.1f MiB | files %6.1f, shared %5.1f | anonymous %7.1f: malloc in use %6.1f, "
                "malloc free %6.1f, engine heaps and the rest %6.1f | SQLite's share of malloc %5.1f\n",
                qPrintable(step), m.rss / mib, m.hwm / mib, m.file / mib, m.shmem / mib, m.anon / mib, m.mallocUsed / 1048576.0,
                m.mallocFree / 1048576.0, m.anon / mib - (m.mallocUsed + m.mallocFree) / 1048576.0,
                sqlite3_memory_used() / 1048576.0);
    std::fflush(stdout);
}

QVariant js(PageBridge *bridge, const QString &script)
{
    return bridge ? bridge->RunJSWait(script) : QVariant();
}

TIndexMainForm *picker()
{
    return qobject_cast<TIndexMainForm *>(IndexMainForm.data());
}

// Every browser view (its window, shown or hidden, size, page), then what the pages of
// each data window see: the page visibility state and the page's size.
void printPages()
{
    for (QWidget *w : QApplication::allWidgets())
        if (auto *v = qobject_cast<QWebEngineView *>(w))
            std::printf("    view of %-16s %s %dx%d %s\n", v->window()->metaObject()->className(),
                        v->isVisible() ? "shown " : "hidden", v->width(), v->height(), qPrintable(v->url().fileName()));
    if (!picker())
        return;
    for (const char *name : {"WeChatForm", "WeChatLXRForm", "SMSForm", "phoneAddrForm", "CallHisForm", "cMemoForm"}) {
        QWidget *w = picker()->dataWindow(QLatin1String(name));
        auto *form = qobject_cast<BrowserForm *>(w);
        if (!form)
            continue;
        for (PageBridge *b : {form->Chromium1(), form->Chromium2()}) {
            if (!b)
                continue;
            std::printf("    %-16s %s, its page sees: %s\n", w->metaObject()->className(), w->isVisible() ? "shown " : "hidden",
                        qPrintable(js(b, QStringLiteral("document.visibilityState + ' ' + innerWidth + 'x' + innerHeight"
                                                        " + ' ' + location.pathname.split('/').pop()")).toString()));
        }
    }
}

// The backup: the large sample with a second account and the phone's data.
QString makeBackup(const QString &root, const QStringList &args)
{
    fixtures::ScaleAccountSpec spec;
    spec.chats = argValue(args, QStringLiteral("--chats"), QStringLiteral("3000")).toInt();
    spec.messages = argValue(args, QStringLiteral("--messages"), QStringLiteral("1000000")).toLongLong();
    spec.largest = argValue(args, QStringLiteral("--largest"), QStringLiteral("200000")).toInt();
    spec.mediaChats = 20;
    spec.udid = QString::fromLatin1(kUdid);
    spec.addMore = [](fixtures::BackupBuilder &b, const QString &work) {
        fixtures::SampleAccountOptions second;
        second.userName = QStringLiteral("wxid_second02");
        second.nickname = QStringLiteral("第二个帐号🌙");
        fixtures::AddSampleAccount(b, work + QStringLiteral("/account"), second);
        QString error;
        if (!fixtures::AddSamplePhone(b, work + QStringLiteral("/phone"), {}, &error)) {
            std::fprintf(stderr, "phone data: %s\n", qPrintable(error));
            return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    const auto made = fixtures::generateScaleAccount(spec, root);
    if (made.folder.isEmpty()) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(made.error));
        return {};
    }
    std::printf("generated %d chats, %lld messages, a second account and the phone's data in %.1f s\n", made.chats,
                static_cast<long long>(made.messages), clock.elapsed() / 1000.0);
    return made.folder;
}

// Runs the session (this program with --session) once per platform, each in a process
// of its own on the same home folder, passing its lines through; then the peaks side by
// side.
int runSessions(const QStringList &args)
{
    const QString platform = argValue(args, QStringLiteral("--platform"),
                                      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ? QStringLiteral("both")
                                                                                     : qEnvironmentVariable("QT_QPA_PLATFORM"));
    const QStringList platforms = platform == QLatin1String("both") ? QStringList{QStringLiteral("offscreen"), QStringLiteral("xcb")}
                                                                    : QStringList{platform};
    QTemporaryDir tempHome;
    QStringList sessionArgs = args.mid(1);
    const qsizetype at = sessionArgs.indexOf(QStringLiteral("--platform"));
    if (at >= 0)
        sessionArgs.remove(at, std::min<qsizetype>(2, sessionArgs.size() - at));
    if (!sessionArgs.contains(QStringLiteral("--home")))
        sessionArgs << QStringLiteral("--home") << tempHome.path();
    sessionArgs << QStringLiteral("--session");

    XServer xserver;   // the session on a real display runs on an X server of its own
    QStringList peaks;
    for (const QString &p : platforms) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), p);
        QString where = p;
        if (p == QLatin1String("xcb") && !env.contains(QStringLiteral("DISPLAY"))) {
            QString error;
            if (xserver.display().isEmpty() && !xserver.start(false, &error)) {
                std::fprintf(stderr, "cannot start Xvfb for the session on a display: %s\n", qPrintable(error));
                return 1;
            }
            env.insert(QStringLiteral("DISPLAY"), xserver.display());
            where += QStringLiteral(" (Xvfb ") + xserver.display() + QLatin1Char(')');
        }
        std::printf("== the session on %s\n", qPrintable(where));
        std::fflush(stdout);
        QProcess session;
        session.setProcessEnvironment(env);
        session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        session.start(QCoreApplication::applicationFilePath(), sessionArgs);
        QByteArray pending;
        QString peak;
        const auto pass = [&](bool all) {
            pending += session.readAllStandardOutput();
            for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0 || (all && !pending.isEmpty());) {
                const QByteArray line = nl >= 0 ? pending.left(nl + 1) : pending + '\n';
                pending.remove(0, line.size());
                std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
                if (line.startsWith("peak memory of the session: "))
                    peak = QString::fromUtf8(line.mid(28).trimmed());
            }
            std::fflush(stdout);
        };
        while (session.state() != QProcess::NotRunning) {
            session.waitForReadyRead(1000);
            pass(false);
        }
        pass(true);
        if (session.exitStatus() != QProcess::NormalExit || session.exitCode() != 0) {
            std::fprintf(stderr, "the session on the %s platform failed\n", qPrintable(p));
            return 1;
        }
        peaks << QStringLiteral("%1: %2").arg(where, peak);
    }
    std::printf("\npeak memory of the session by platform:\n");
    for (const QString &line : peaks)
        std::printf("    %s\n", qPrintable(line));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (!args.contains(QStringLiteral("--session")) && !args.contains(QStringLiteral("--make-backup"))) {
        QCoreApplication app(argc, argv);
        return runSessions(args);
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir tempHome;
    const QString home = argValue(args, QStringLiteral("--home"), tempHome.path());
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    const int pageChanges = argValue(args, QStringLiteral("--pages"), QStringLiteral("60")).toInt();
    const bool mappings = args.contains(QStringLiteral("--mappings"));

    // As the program starts: its heap settings first. Then levers to try, before anything
    // allocates: other browser-engine flags, other malloc settings (see the usage).
    const QString mallocOptions = argValue(args, QStringLiteral("--malloc"));
    if (mallocOptions != QLatin1String("default"))
        platform::TuneHeap();
    const QString flags = argValue(args, QStringLiteral("--flags"));
    if (!flags.isEmpty())
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.toUtf8());
    for (const QString &opt : mallocOptions.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = opt.section(QLatin1Char('='), 0, 0);
        const int value = opt.section(QLatin1Char('='), 1).toInt();
        if (name == QLatin1String("arenas"))
            mallopt(M_ARENA_MAX, value);
        else if (name == QLatin1String("mmap"))
            mallopt(M_MMAP_THRESHOLD, value);
        else if (name == QLatin1String("trim"))
            mallopt(M_TRIM_THRESHOLD, value);
        else if (name == QLatin1String("trim-at-steps"))
            g_trimAtSteps = true;
    }
    // As the program starts.
    ConfigureWebEngine();
    QApplication app(argc, argv);
    InstallChineseQtTexts(&app);
    SetAppBranding(LoadBranding(QCoreApplication::applicationDirPath()));
    note(QStringLiteral("started"));

    const QString root = home + QStringLiteral("/.local/share/Apple Computer/MobileSync/Backup");
    const QString made = argValue(args, QStringLiteral("--make-backup"));
    if (!made.isEmpty())
        return makeBackup(made, args).isEmpty() ? 1 : 0;
    QDir().mkpath(root);
    if (!QFile::exists(root + QLatin1Char('/') + QLatin1String(kUdid) + QStringLiteral("/Manifest.db"))) {
        // In a process of its own, so that the session starts from a fresh heap.
        QStringList childArgs = args.mid(1);
        childArgs << QStringLiteral("--make-backup") << root;
        if (QProcess::execute(QCoreApplication::applicationFilePath(), childArgs) != 0)
            return 1;
    }
    note(QStringLiteral("backup ready"));

    const QWebEngineProfile *profile = QWebEngineProfile::defaultProfile();
    std::printf("browser profile: %s, HTTP cache %s (largest %d bytes, 0: the engine's default)\n",
                profile->isOffTheRecord() ? "off the record" : "on disk",
                profile->httpCacheType() == QWebEngineProfile::MemoryHttpCache ? "in memory"
                    : profile->httpCacheType() == QWebEngineProfile::DiskHttpCache ? "on disk" : "off",
                profile->httpCacheMaximumSize());
    const std::unique_ptr<AppWindows> windows = CreateAppWindows(AppBranding(), false);
    TMainForm &main = *windows->mainWindow;
    QPushButton *openButton = ShowOnlyBackupRow(main, 20000);
    if (!openButton) {
        std::fprintf(stderr, "the iTunes page does not list the backup\n");
        return 1;
    }
    note(QStringLiteral("main window, iTunes page"));

    QPointer<TWeChatForm> chat;
    QPointer<TWeChatLXRForm> contacts;
    const auto busyGone = [] { return !BusyForm() && IndexMainForm && IndexMainForm->isEnabled(); };
    const auto chooserOffers = [](BrowserForm *w, int n) {
        return w && w->Chromium2()->LoadFlag() == PageBridge::FlagLoaded
               && js(w->Chromium2(), QStringLiteral("document.querySelectorAll('#accountList .account').length")).toInt() == n;
    };
    const auto choose = [](BrowserForm *w, const QString &name) {
        js(w->Chromium2(), QStringLiteral("Array.from(document.querySelectorAll('#accountList .account'))"
                                          ".find(e => e.textContent.indexOf('%1') >= 0).click()").arg(name));
    };
    const auto listed = [](BrowserForm *w, int atLeast) {
        return w && w->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
               && js(w->Chromium1(), QStringLiteral("listCount()")).toInt() >= atLeast;
    };
    const auto nameShown = [](QWidget *w, const QString &name) {
        const auto *label = w ? w->findChild<QLabel *>(QStringLiteral("PerNameLabel")) : nullptr;
        return label && label->text() == name;
    };
    // The switch picture over the account's picture opens the account picker.
    const auto openAccountPicker = [](QWidget *w) {
        QWidget *overlay = w->findChild<QWidget *>(QStringLiteral("qhyh_img"));
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), overlay->mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &release);
    };
    const auto pickerOffers = [](int n) {
        return uidlistForm && uidlistForm->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
               && js(uidlistForm->Chromium1(), QStringLiteral("document.querySelectorAll('.account').length")).toInt() == n;
    };
    const auto messages = [](BrowserForm *w) {
        return w ? js(w->Chromium2(), QStringLiteral("document.querySelectorAll('#chatPane .wcc-msg').length")).toInt() : 0;
    };
    QLabel *pages = nullptr;
    int pageNo = 1;
    QString pagesText;

    Walk walk(1800000);
    walk.add(QStringLiteral("module picker shown"), [] { return picker() && picker()->isVisible(); },
             [] {
                 note(QStringLiteral("module picker"));
                 picker()->moduleButton(0)->click();
             });
    walk.add(QStringLiteral("chat window offers both accounts"),
             [&] { chat = WeChatForm; return busyGone() && chooserOffers(chat, 2); },
             [&] {
                 note(QStringLiteral("chat window, account chooser"));
                 choose(chat, QStringLiteral("大数据帐号"));
             });
    walk.add(QStringLiteral("first account's friend list, recovery done"),
             [&] { return busyGone() && nameShown(chat, QStringLiteral("大数据帐号")) && listed(chat, 3000); },
             [&] {
                 note(QStringLiteral("chat window, friend list of 3,000 chats"));
                 ClickListRow(chat->Chromium1(), QStringLiteral("r.count === Math.max.apply(null, listRows().map(x => x.count))"));
             });
    walk.add(QStringLiteral("largest chat, page 1"),
             [&] {
                 pages = chat->findChild<QLabel *>(QStringLiteral("numlabel"));
                 return pages && pages->text().startsWith(QStringLiteral("1 / ")) && messages(chat) > 0;
             },
             [&] {
                 note(QStringLiteral("largest chat, page 1 (") + pages->text() + QLatin1Char(')'));
                 pagesText = pages->text();
                 chat->findChild<QPushButton *>(QStringLiteral("pagenextb"))->click();
             });
    for (int i = 2; i <= pageChanges + 1; ++i) {
        walk.add(QStringLiteral("largest chat, page %1").arg(i),
                 [&, i] { return pages->text().startsWith(QString::number(i) + QStringLiteral(" / ")) && messages(chat) > 0; },
                 [&, i] {
                     pageNo = i;
                     if (i % 20 == 1 || i == pageChanges + 1)
                         note(QStringLiteral("largest chat, page %1").arg(i));
                     if (i <= pageChanges)
                         chat->findChild<QPushButton *>(QStringLiteral("pagenextb"))->click();
                     else
                         openAccountPicker(chat);
                 });
    }
    walk.add(QStringLiteral("account picker offers both accounts"), [&] { return pickerOffers(2); },
             [&] { js(uidlistForm->Chromium1(), QStringLiteral("document.querySelectorAll('.account')[1].click()")); });
    walk.add(QStringLiteral("second account's friend list, recovery done"),
             [&] { return !uidlistForm && busyGone() && nameShown(chat, QStringLiteral("第二个帐号🌙")) && listed(chat, 3); },
             [&] {
                 note(QStringLiteral("chat window, second account"));
                 chat->Chromium1()->RunJSWait(QStringLiteral("document.querySelector('#list .row').click()"));
             });
    walk.add(QStringLiteral("a chat of the second account"), [&] { return messages(chat) > 0; },
             [&] {
                 note(QStringLiteral("chat window, a chat of the second account"));
                 picker()->moduleButton(1)->click();
             });
    walk.add(QStringLiteral("contacts window offers both accounts"),
             [&] { contacts = WeChatLXRForm; return busyGone() && chooserOffers(contacts, 2); },
             [&] { choose(contacts, QStringLiteral("大数据帐号")); });
    walk.add(QStringLiteral("first account's contacts, recovery done"),
             [&] { return busyGone() && nameShown(contacts, QStringLiteral("大数据帐号")) && listed(contacts, 5000); },
             [&] {
                 note(QStringLiteral("contacts window, 5,000 contacts"));
                 ClickListRow(contacts->Chromium1(), QStringLiteral("r.name.indexOf('联系人4') === 0"));
             });
    walk.add(QStringLiteral("a contact's card"),
             [&] {
                 return contacts->Chromium2()->LoadFlag() == PageBridge::FlagLoaded
                        && !js(contacts->Chromium2(), QStringLiteral("(document.getElementById('fYid') || {}).textContent || ''"))
                                .toString()
                                .isEmpty();
             },
             [&] { openAccountPicker(contacts); });
    walk.add(QStringLiteral("account picker of the contacts window"), [&] { return pickerOffers(2); },
             [&] { js(uidlistForm->Chromium1(), QStringLiteral("document.querySelectorAll('.account')[1].click()")); });
    walk.add(QStringLiteral("second account's contacts"),
             [&] { return !uidlistForm && busyGone() && nameShown(contacts, QStringLiteral("第二个帐号🌙")) && listed(contacts, 3); },
             [&] {
                 note(QStringLiteral("contacts window, second account"));
                 picker()->moduleButton(3)->click();
             });
    struct PhoneWindow {
        int button;
        const char *name;
        const char *content;   // what the right page shows once an entry is open
    };
    const QList<PhoneWindow> phone{{3, "SMSForm", ".msg"},
                                   {4, "phoneAddrForm", ".card-label"},
                                   {5, "CallHisForm", ".card-value"},
                                   {6, "cMemoForm", "#noteText"}};
    for (int i = 0; i < phone.size(); ++i) {
        const PhoneWindow p = phone.at(i);
        const auto window = [p] { return picker() ? qobject_cast<BrowserForm *>(picker()->dataWindow(QLatin1String(p.name))) : nullptr; };
        walk.add(QString::fromLatin1(p.name) + QStringLiteral(" list"),
                 [window] {
                     BrowserForm *w = window();
                     return w && !BusyForm() && w->Chromium1()->LoadFlag() == PageBridge::FlagLoaded
                            && js(w->Chromium1(), QStringLiteral("typeof phoneListCount === 'function' ? phoneListCount() : 0")).toInt() > 0;
                 },
                 [window] { js(window()->Chromium1(), QStringLiteral("document.querySelector('#list .row').click()")); });
        const bool last = i + 1 == phone.size();
        const int next = last ? -1 : phone.at(i + 1).button;
        walk.add(QString::fromLatin1(p.name) + QStringLiteral(" entry"),
                 [window, p] { return js(window()->Chromium2(), QStringLiteral("document.querySelectorAll('%1').length").arg(QLatin1String(p.content))).toInt() > 0; },
                 [p, next, mappings] {
                     note(QString::fromLatin1(p.name) + QStringLiteral(", list and an entry"));
                     if (next < 0 && mappings) {
                         std::printf("resident memory by mapping with every window open:\n");
                         printMappings(20);
                         printPages();
                     }
                     if (next >= 0)
                         picker()->moduleButton(next)->click();
                     else
                         picker()->findChild<QToolButton *>(QStringLiteral("closebtn"))->click();
                 });
    }
    walk.start();
    openButton->click();   // returns once the picker has closed
    QElapsedTimer t;
    for (t.start(); (IndexMainForm || chat || contacts) && t.elapsed() < 30000;)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!walk.failure().isEmpty()) {
        std::fprintf(stderr, "the walk stopped: %s\n", qPrintable(walk.failure()));
        return 1;
    }
    for (t.restart(); t.elapsed() < 3000;)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    note(QStringLiteral("picker closed, every data window with it"));

    // Once more: the chat window opens on the same backup and closes.
    Walk again(600000);
    again.add(QStringLiteral("module picker shown again"), [] { return picker() && picker()->isVisible(); },
              [] { picker()->moduleButton(0)->click(); });
    again.add(QStringLiteral("chat window offers both accounts again"),
              [&] { chat = WeChatForm; return busyGone() && chooserOffers(chat, 2); },
              [&] { choose(chat, QStringLiteral("大数据帐号")); });
    again.add(QStringLiteral("friend list again"),
              [&] { return busyGone() && nameShown(chat, QStringLiteral("大数据帐号")) && listed(chat, 3000); },
              [&] {
                  note(QStringLiteral("chat window again, friend list"));
                  picker()->findChild<QToolButton *>(QStringLiteral("closebtn"))->click();
              });
    again.start();
    openButton->click();
    for (t.restart(); (IndexMainForm || chat) && t.elapsed() < 30000;)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    for (t.restart(); t.elapsed() < 3000;)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    note(QStringLiteral("picker closed again"));
    if (!again.failure().isEmpty()) {
        std::fprintf(stderr, "the second walk stopped: %s\n", qPrintable(again.failure()));
        return 1;
    }

    if (args.contains(QStringLiteral("--mappings"))) {
        std::printf("resident memory by mapping at the end:\n");
        printMappings(20);
    }
    const Memory end = readMemory();
    std::printf("peak memory of the session: %.1f MiB (%ld KiB); %d page changes of the largest chat (%s)\n",
                end.hwm / 1024.0, end.hwm, pageNo - 1, qPrintable(pagesText));
    main.close();
    return 0;
}
