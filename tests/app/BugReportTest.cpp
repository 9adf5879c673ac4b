/*
 * Tests the debug archive and the form that builds it. Mode 1 packs the hosts file and the logs;
 * mode 2 adds an account's four backup files. Each test makes a temporary tree of logs, hosts and
 * backup files, then reads the ZIP back with libzip and compares its entries and bytes. A missing
 * source must fail the whole archive and leave no file behind. The form tests supply services as
 * lambdas that record reveals, confirmations and failures, so the form runs without real dialogs.
 */
#include "app/BugReport.h"
#include "app/BugReportForm.h"
#include "common/Log.h"
#include "data/BackupNaming.h"
#include "support/BridgeWait.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <zip.h>

namespace {

// Ids of this 32-hex-digit form yield account entries; the "../x" check shows another form yields
// none.
const QString kAccount = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kDomain = QStringLiteral("AppDomain-com.tencent.xin");

// Every entry of a ZIP archive, read back with libzip: name -> bytes.
QMap<QString, QByteArray> readZip(const QString &path)
{
    QMap<QString, QByteArray> out;
    int err = 0;
    // An archive that cannot be opened gives an empty map, which then differs from any expected
    // map.
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
        zip_file_t *f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        const zip_int64_t n = f ? zip_fread(f, data.data(), st.size) : -1;
        if (f)
            zip_fclose(f);
        // A short read is stored as "<unreadable>", so it shows up as a mismatch in the map
        // comparison instead of passing silently.
        out.insert(QString::fromUtf8(st.name), n == static_cast<zip_int64_t>(st.size) ? data : QByteArray("<unreadable>"));
    }
    zip_close(za);
    return out;
}

// A data folder with two log files (one rotated), a compressed one, and a file the archive
// leaves out; a hosts file; and an account of a kind-2 backup with its four files.
struct DebugFixture {
    QString root = testenv::makeTempDir();
    QString logs = root + QStringLiteral("/ZemravoData/logs");
    QString hosts = root + QStringLiteral("/etc-hosts");
    QString backup = root + QStringLiteral("/backup/");
    QMap<QString, QByteArray> accountFiles; // entry name -> bytes

    DebugFixture()
    {
        testenv::writeFile(logs + QStringLiteral("/log.dat"), "today\n");
        testenv::writeFile(logs + QStringLiteral("/log.20240301-101010.dat"), "yesterday\n");
        // 3000 bytes, so the reported total must exceed 3000.
        testenv::writeFile(logs + QStringLiteral("/old.gz"), QByteArray(3000, 'z'));
        // Neither this file nor the subfolder file appears in the expected map, so the archive
        // must leave out other extensions and subfolders.
        testenv::writeFile(logs + QStringLiteral("/notes.txt"), "not packed");
        testenv::writeFile(logs + QStringLiteral("/sub/deep.dat"), "not packed either");
        testenv::writeFile(hosts, "127.0.0.1 localhost\n");
        for (const char *rel : {"/DB/MM.sqlite", "/mmsetting.archive", "/DB/WCDB_Contact.sqlite", "/fts/fts_message.db"}) {
            const QString relPath = QStringLiteral("Documents/") + kAccount + QLatin1String(rel);
            const QString file = BackupFilePath(backup, kDomain, relPath, 2);
            const QByteArray bytes = QByteArray("content of ") + rel;
            testenv::writeFile(file, bytes);
            // Keyed by bare file name, because the archive stores account files without their
            // two-character folder.
            accountFiles.insert(QFileInfo(file).fileName(), bytes);
        }
    }
    // Backup kind 2 matches the last argument given to BackupFilePath above.
    BugReportAccount account() const { return {kAccount, backup, 2}; }
};

TEST(BugReport, ArchiveNamesByMode)
{
    const QDateTime t(QDate(2024, 3, 7), QTime(9, 5, 4, 32));
    // The name is the prefix, "_Main" for mode 1, then month, day, hour, minute, second and
    // milliseconds: 03 07 09 05 04 032 gives "0307090504032".
    EXPECT_EQ(DebugArchivePath(1, QStringLiteral("/home/u/Desktop"), QStringLiteral("Vexorin"), t),
              QStringLiteral("/home/u/Desktop/Vexorin_Main0307090504032.debug"));
    // A trailing slash on the folder is not doubled; mode 2 uses "_WX".
    EXPECT_EQ(DebugArchivePath(2, QStringLiteral("/home/u/Desktop/"), QStringLiteral("Vexorin"), t),
              QStringLiteral("/home/u/Desktop/Vexorin_WX0307090504032.debug"));
    EXPECT_TRUE(DebugArchivePath(3, QStringLiteral("/d"), QStringLiteral("Vexorin"), t).isEmpty());
    // A millisecond apart: two archives.
    EXPECT_NE(DebugArchivePath(1, QStringLiteral("/d"), QStringLiteral("V"), t),
              DebugArchivePath(1, QStringLiteral("/d"), QStringLiteral("V"), t.addMSecs(1)));
}

TEST(BugReport, EntriesOfBothModesReadBackFromTheArchive)
{
    DebugFixture fx;
    const QMap<QString, QByteArray> common{{QStringLiteral("hosts"), "127.0.0.1 localhost\n"},
                                           {QStringLiteral("logs/log.dat"), "today\n"},
                                           {QStringLiteral("logs/log.20240301-101010.dat"), "yesterday\n"},
                                           {QStringLiteral("logs/old.gz"), QByteArray(3000, 'z')}};
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const QList<DebugEntry> entries = DebugEntries(mode, fx.account(), fx.hosts, fx.logs);
        const QString path = fx.root + QStringLiteral("/out%1.debug").arg(mode);
        // Starting at -1 shows whether the progress callback was ever called.
        qint64 total = -1, last = -1;
        const DebugArchiveResult r = WriteDebugArchive(path, entries, [&](qint64 t, qint64 done) {
            total = t;
            last = done;
        });
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        QMap<QString, QByteArray> expected = common;
        if (mode == 2) {
            // The account's files come first, under their bare 40-digit names (not "xx/...").
            ASSERT_EQ(entries.size(), 8);
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(entries[i].name.contains(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$"))))
                    << entries[i].name.toStdString();
            // The source's parent folder is named after the first two characters of the entry
            // name.
            EXPECT_EQ(entries[0].source.section(QLatin1Char('/'), -2, -2), entries[0].name.left(2));
            expected.insert(fx.accountFiles);
        }
        // Exact map equality, so an extra entry or a changed byte fails the check.
        EXPECT_EQ(readZip(path), expected);
        // The last progress report reaches the total.
        EXPECT_EQ(last, total);
        EXPECT_GT(total, 3000);
    }
}

TEST(BugReport, MissingFileFailsTheWholeArchiveAndNamesIt)
{
    DebugFixture fx;
    QList<DebugEntry> entries = DebugEntries(2, fx.account(), fx.hosts, fx.logs);
    QFile::remove(entries[3].source); // the full-text index is not in this backup
    const QString path = fx.root + QStringLiteral("/out.debug");
    const DebugArchiveResult r = WriteDebugArchive(path, entries);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(entries[3].source)) << r.error.toStdString();
    // Besides the missing archive, no partial or temporary file is left beside etc-hosts.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(QDir(fx.root).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("etc-hosts")});

    // An account id of another form gives no account files at all.
    EXPECT_TRUE(AccountDebugEntries({QStringLiteral("../x"), fx.backup, 2}).isEmpty());
}

// The window, over the fixture's folders.
struct PackerRun {
    DebugFixture fx;
    QString desktop = fx.root + QStringLiteral("/Desktop");
    QStringList revealed, failures;
    bool agree = true;
    int asked = 0;

    TbugReportForm::Services services()
    {
        TbugReportForm::Services s;
        // The lambdas capture this, so the PackerRun must outlive every form built from its
        // services.
        s.desktop = [this] { return desktop; };
        s.hostsFile = [this] { return fx.hosts; };
        s.logsFolder = [this] { return fx.logs; };
        s.reveal = [this](const QString &f) {
            revealed << f;
            return true;
        };
        // Counts each question, checks that it mentions the chat databases, and answers with
        // agree.
        s.confirm = [this](const QString &, const QString &text) {
            ++asked;
            EXPECT_TRUE(text.contains(QStringLiteral("聊天数据库")));
            return agree;
        };
        s.failure = [this](const QString &, const QString &text) { failures << text; };
        return s;
    }
    QStringList archives() const { return QDir(desktop).entryList(QDir::Files | QDir::Hidden); }
};

TEST(BugReportForm, PacksRevealsAndAsksBeforePackingChatDatabases)
{
    PackerRun run;
    {
        SCOPED_TRACE("mode 1: logs and hosts, revealed, nobody asked");
        TbugReportForm w(nullptr, run.services());
        // Tag selects the mode; mode 1 never asks for confirmation.
        w.Tag = 1;
        w.up_btn->click();
        ASSERT_EQ(run.revealed.size(), 1);
        EXPECT_EQ(run.asked, 0);
        EXPECT_TRUE(QFileInfo(run.revealed[0]).fileName().startsWith(QStringLiteral("Vexorin_Main")));
        EXPECT_EQ(readZip(run.revealed[0]).size(), 4);
        // After a successful pack the progress bar stands full and the button is enabled again.
        EXPECT_EQ(w.probar1->value(), w.probar1->maximum());
        EXPECT_TRUE(w.up_btn->isEnabled());
    }
    // One form handles the next three clicks, so a decline and a failure follow a success in the
    // same window.
    TbugReportForm w(nullptr, run.services());
    w.Tag = 2;
    w.w_wperid = kAccount;
    w.w_backpath = run.fx.backup;
    w.w_ManifestMode = 2;
    {
        SCOPED_TRACE("mode 2 declined: nothing packed");
        run.agree = false;
        w.up_btn->click();
        EXPECT_EQ(run.asked, 1);
        // Declining packs nothing: only the mode 1 archive is on the desktop.
        EXPECT_EQ(run.archives().size(), 1);
    }
    {
        SCOPED_TRACE("mode 2 agreed");
        run.agree = true;
        w.up_btn->click();
        ASSERT_EQ(run.revealed.size(), 2);
        EXPECT_TRUE(QFileInfo(run.revealed[1]).fileName().startsWith(QStringLiteral("Vexorin_WX")));
        EXPECT_EQ(readZip(run.revealed[1]).size(), 8);
    }
    {
        SCOPED_TRACE("a missing file is told, nothing is left or revealed");
        // Removing one account file makes the next pack fail.
        QFile::remove(BackupFilePath(run.fx.backup, kDomain, QStringLiteral("Documents/") + kAccount +
                                                                 QStringLiteral("/mmsetting.archive"), 2));
        w.up_btn->click();
        ASSERT_EQ(run.failures.size(), 1);
        EXPECT_TRUE(run.failures[0].contains(QStringLiteral("找不到文件："))) << run.failures[0].toStdString();
        EXPECT_EQ(run.revealed.size(), 2);
        // The failed archive is removed, and the progress bar is reset to zero.
        EXPECT_EQ(run.archives().size(), 2);
        EXPECT_EQ(w.probar1->value(), 0);
    }
}

} // namespace
