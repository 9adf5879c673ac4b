// The export's media copies and voice conversions take their sources only as plain files
// of the backup within their size cap: a link out of the backup, a FIFO or an oversized
// file is refused at once (never waited on, never read), whichever way the export asks.
#include "messaging/export/ExportMedia.h"

#include "common/VoiceConvert.h"
#include "fixtures/HostileFiles.h"
#include "fixtures/MediaFixture.h"
#include "support/TempHome.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using fixtures::Hostile;

namespace {

enum class Source { Plain, LinkOutside, Fifo, Oversized };

const char *nameOf(Source s)
{
    switch (s) {
    case Source::Plain: return "Plain";
    case Source::LinkOutside: return "LinkOutside";
    case Source::Fifo: return "Fifo";
    case Source::Oversized: return "Oversized";
    }
    return "?";
}

// Writes a sparse file of size bytes (no disk space is used).
bool sparseFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

// While it lives, no file of this process may grow past 64 MiB: a copy of an oversized
// file that was not refused ends the test program (SIGXFSZ) instead of filling the disk.
class FileSizeLimit
{
public:
    FileSizeLimit()
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        rlimit low = m_saved;
        low.rlim_cur = std::min<rlim_t>(m_saved.rlim_max, 64ull * 1024 * 1024);
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &low) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
    }

private:
    rlimit m_saved {};
    bool m_ok = false;
};

// A backup folder with one source of each kind, a file outside it that the link names,
// and a folder for the export.
struct Scene
{
    testenv::TempHome home;
    QString root = testenv::makeTempDir();
    QString backup = root + QStringLiteral("/backup");
    QString outside = root + QStringLiteral("/outside/secret");
    QString dest = root + QStringLiteral("/export");

    // The source of a kind, holding content when it is read (a link: its target does).
    QString source(Source kind, const QByteArray &content, qint64 cap)
    {
        const QString path = backup + QStringLiteral("/ab/") + QLatin1String(nameOf(kind));
        switch (kind) {
        case Source::Plain:
            EXPECT_TRUE(testenv::writeFile(path, content));
            break;
        case Source::LinkOutside:
            EXPECT_TRUE(testenv::writeFile(outside, content));
            EXPECT_TRUE(fixtures::PlantHostile(path, Hostile::LinkOutside, outside));
            break;
        case Source::Fifo:
            EXPECT_TRUE(fixtures::PlantHostile(path, Hostile::Fifo, outside));
            break;
        case Source::Oversized:
            EXPECT_TRUE(sparseFile(path, cap + 1));
            break;
        }
        return path;
    }
};

const Source kSources[] = {Source::Plain, Source::LinkOutside, Source::Fifo, Source::Oversized};

} // namespace

TEST(ExportMediaSources, CopiesAreMadeOnlyOfPlainFilesOfTheBackupWithinTheirCap)
{
    const QByteArray content("a picture or a video of the chat");
    for (const Source kind : kSources) {
        SCOPED_TRACE(nameOf(kind));
        Scene s;
        const QString source = s.source(kind, content, ReadCap::kVideo);
        const bool copied = kind == Source::Plain;
        const BackupFileIndex index(s.backup);
        const struct Way {
            const char *name;
            std::function<void(const QString &dest)> copy;
        } ways[] = {
            {"alone", [&](const QString &dest) { ExportMedia::CopyMediaFile(source, dest); }},
            {"with the backup's index", [&](const QString &dest) { ExportMedia::CopyMediaFile(source, dest, &index); }},
            {"compatible mode",
             [&](const QString &dest) {
                 ExportMedia media(2, 2, [](const QString &, const QString &) {}, s.backup);
                 EXPECT_EQ(media.fileExists(source), copied);
                 media.copyFile(source, dest);
                 media.waitForAll();
             }},
            {"quick mode",
             [&](const QString &dest) {
                 ExportMedia media(2, 1, [](const QString &, const QString &) {}, s.backup);
                 media.copyFile(source, dest);
                 media.waitForAll();
             }},
            {"quick mode, checked by the copy itself (as the pages ask)",
             [&](const QString &dest) {
                 ExportMedia media(2, 1, [](const QString &, const QString &) {}, s.backup);
                 EXPECT_EQ(media.copyExisting(source, dest), copied);
                 media.waitForAll();
             }},
        };
        for (const Way &way : ways) {
            SCOPED_TRACE(way.name);
            const QString dest = s.dest + QLatin1Char('/') + QLatin1String(way.name) + QStringLiteral("/file.dat");
            QDir().mkpath(QFileInfo(dest).absolutePath());
            FileSizeLimit limit;
            EXPECT_TRUE(fixtures::FinishesWithoutWaiting([&] { way.copy(dest); }, {source}));
            EXPECT_EQ(QFileInfo::exists(dest), copied);
            if (copied) {
                EXPECT_EQ(testenv::readFile(dest), content);
            }
            EXPECT_EQ(QDir(QFileInfo(dest).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), copied ? 1 : 0)
                << "no temporary file is left";
        }
    }
}

TEST(ExportMediaSources, VoiceNotesAreConvertedOnlyFromPlainFilesOfTheBackupWithinTheirCap)
{
    const QByteArray note = fixtures::AmrVoiceNote(400);
    for (const Source kind : kSources) {
        SCOPED_TRACE(nameOf(kind));
        Scene s;
        const QString source = s.source(kind, note, ReadCap::kVoice);
        const bool converted = kind == Source::Plain;
        const struct Way {
            const char *name;
            std::function<void(const QString &dest)> convert;
        } ways[] = {
            {"alone", [&](const QString &dest) { ExportMedia::ConvertVoiceNote(source, dest); }},
            {"compatible mode",
             [&](const QString &dest) {
                 ExportMedia media(2, 2, [](const QString &, const QString &) {}, s.backup);
                 media.convertVoice(source, dest);
                 media.waitForAll();
             }},
            {"quick mode, checked by the conversion itself (as the pages ask)",
             [&](const QString &dest) {
                 ExportMedia media(2, 1, [](const QString &, const QString &) {}, s.backup);
                 // A file too large for a voice note is still a file the page shows.
                 EXPECT_EQ(media.convertExisting(source, dest), converted || kind == Source::Oversized);
                 media.waitForAll();
             }},
        };
        for (const Way &way : ways) {
            SCOPED_TRACE(way.name);
            const QString dest = s.dest + QLatin1Char('/') + QLatin1String(way.name) + QStringLiteral("/voice.wav");
            QDir().mkpath(QFileInfo(dest).absolutePath());
            EXPECT_TRUE(fixtures::FinishesWithoutWaiting([&] { way.convert(dest); }, {source}));
            EXPECT_EQ(QFileInfo::exists(dest), converted);
            if (converted) {
                EXPECT_TRUE(testenv::readFile(dest).startsWith("RIFF"));
            }
        }
    }
}

// The export decodes a note up to kMaxVoiceNoteMs, as the player does: a longer one (a
// crafted note of empty frames) is not converted, and leaves nothing behind.
TEST(ExportMediaSources, VoiceNotesLongerThanTheCapAreNotConverted)
{
    const qint64 capFrames = kMaxVoiceNoteMs / 20;
    // Empty AMR frames (one header byte, 20 ms each) and empty SILK packets (a zero length).
    const auto amr = [](qint64 frames) { return QByteArray(qsizetype(frames), '\x7C'); };
    const auto silk = [](qint64 packets) {
        return QByteArray("\x02#!SILK_V3", 10) + QByteArray(qsizetype(2 * packets), '\0');
    };
    const struct {
        const char *name;
        QByteArray note;
        bool converted;
    } cases[] = {
        {"AMR of exactly the cap", amr(capFrames), true},
        {"AMR one frame longer", amr(capFrames + 1), false},
        {"SILK one packet longer", silk(capFrames + 1), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const QString source = s.backup + QStringLiteral("/ab/note");
        ASSERT_TRUE(testenv::writeFile(source, c.note));
        const QStringList temp = QDir(VoiceTempDir()).entryList(QDir::Files);
        const struct Way {
            const char *name;
            std::function<void(const QString &dest)> convert;
        } ways[] = {
            {"alone", [&](const QString &dest) { ExportMedia::ConvertVoiceNote(source, dest); }},
            {"quick mode",
             [&](const QString &dest) {
                 ExportMedia media(2, 1, [](const QString &, const QString &) {}, s.backup);
                 EXPECT_TRUE(media.convertExisting(source, dest));
                 media.waitForAll();
             }},
        };
        for (const Way &way : ways) {
            SCOPED_TRACE(way.name);
            const QString dest = s.dest + QLatin1Char('/') + QLatin1String(way.name) + QStringLiteral("/voice.wav");
            QDir().mkpath(QFileInfo(dest).absolutePath());
            way.convert(dest);
            EXPECT_EQ(QFileInfo::exists(dest), c.converted);
            EXPECT_EQ(QDir(QFileInfo(dest).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), c.converted ? 1 : 0);
        }
        EXPECT_EQ(QDir(VoiceTempDir()).entryList(QDir::Files), temp);
    }
}
