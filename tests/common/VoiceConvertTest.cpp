#include "common/VoiceConvert.h"
#include "fixtures/HostileFiles.h"
#include "fixtures/MediaFixture.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <QtConcurrent>

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_enc.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using testenv::readFile;
using testenv::writeTempFile;

namespace {

constexpr double kPi = 3.14159265358979323846;

QSet<QString> tempFiles()
{
    const QStringList names = QDir(VoiceTempDir()).entryList(QDir::Files | QDir::Hidden);
    return QSet<QString>(names.begin(), names.end());
}

QByteArray seededNoise(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = static_cast<char>(gen.bounded(256));
    return data;
}

// What a test needs to know of a WAV file made by the conversions.
struct WavInfo {
    bool valid = false;
    int sampleRate = 0;
    double durationMs = 0;
    double rms = 0;
};

WavInfo readWav(const QString &path)
{
    const QByteArray wav = readFile(path);
    WavInfo info;
    if (wav.size() < 44 || !wav.startsWith("RIFF") || wav.mid(8, 8) != "WAVEfmt ")
        return info;
    auto u32 = [&wav](int at) { return qFromLittleEndian<quint32>(wav.constData() + at); };
    const quint32 dataBytes = u32(40);
    if (qFromLittleEndian<quint16>(wav.constData() + 34) != 16 || 44 + qint64(dataBytes) != wav.size())
        return info;
    info.valid = true;
    info.sampleRate = int(u32(24));
    info.durationMs = 1000.0 * (dataBytes / 2) / info.sampleRate;
    double sum = 0;
    const auto *s = reinterpret_cast<const qint16 *>(wav.constData() + 44);
    for (quint32 i = 0; i < dataBytes / 2; ++i)
        sum += double(s[i]) * s[i];
    info.rms = dataBytes ? std::sqrt(sum / (dataBytes / 2)) : 0;
    return info;
}

// One second of a 440 Hz tone as AMR-NB 12.2 kbit/s frames, without the file header.
QByteArray amrTone()
{
    void *enc = Encoder_Interface_init(0);
    QByteArray out;
    short frame[160];
    unsigned char buf[64];
    for (int f = 0; f < 50; ++f) {
        for (int i = 0; i < 160; ++i)
            frame[i] = short(8000 * std::sin(2 * kPi * 440 * (f * 160 + i) / 8000.0));
        const int n = Encoder_Interface_Encode(enc, MR122, frame, buf, 0);
        out.append(reinterpret_cast<const char *>(buf), n);
    }
    Encoder_Interface_exit(enc);
    return out;
}

// One second of a 440 Hz tone encoded by silk-wasm as the app stores it
// (0x02, "#!SILK_V3", frames). Empty when Node.js or silk-wasm is missing.
QByteArray silkTone(QString *why)
{
    return fixtures::SilkVoiceNote(1000, 440.0, why);
}

// The decoder processes this test process has started (children running node).
QList<int> decoderChildren()
{
    QList<int> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid ...
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toInt() == int(getpid()) && rest.at(0) != "Z")
            pids << pid;
    }
    return pids;
}

} // namespace

TEST(AmrToWav, DecodesToneWithOrWithoutFileHeader)
{
    const QByteArray frames = amrTone();
    struct Case {
        const char *name;
        QByteArray data;
    } cases[] = {{"as the app stores it", frames}, {"with #!AMR header", QByteArray("#!AMR\n") + frames}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav = AmrToWav(writeTempFile(QStringLiteral("msg.aud"), c.data));
        ASSERT_TRUE(wav.startsWith(VoiceTempDir())) << wav.toStdString();
        const WavInfo info = readWav(wav);
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.sampleRate, 8000);
        EXPECT_NEAR(info.durationMs, 1000, 20);
        EXPECT_GT(info.rms, 1000); // the tone, not silence
    }
}

TEST(AmrToWav, MissingOrCorruptFileGivesStatusAndNoWav)
{
    const QSet<QString> before = tempFiles();
    QByteArray noise = seededNoise(2000, 7);
    noise[0] = '\xFF'; // padding bits set: not a frame header
    struct Case {
        const char *name;
        QString file;
        QString status;
    } cases[] = {
        {"missing", QStringLiteral("/nonexistent/msg.aud"), kAmrNoFile},
        {"folder", testenv::makeTempDir(), kAmrNoFile},
        {"empty", writeTempFile("e.aud", QByteArray()), kAmrDecodeFailed},
        {"header only", writeTempFile("h.aud", "#!AMR\n"), kAmrDecodeFailed},
        {"noise", writeTempFile("n.aud", noise), kAmrDecodeFailed},
        {"wideband file", writeTempFile("w.aud", QByteArray("#!AMR-WB\n") + seededNoise(500, 3)), kAmrDecodeFailed},
        {"good frames then a reserved type", writeTempFile("r.aud", amrTone() + QByteArray::fromHex("6000")), kAmrDecodeFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AmrToWav(c.file), c.status);
    }
    EXPECT_EQ(tempFiles(), before);
}

TEST(VoiceNoteToWav, APipeOrDeviceIsNotWaitedForNorRead)
{
    for (const fixtures::Hostile kind : {fixtures::Hostile::Fifo, fixtures::Hostile::DevZero}) {
        SCOPED_TRACE(fixtures::HostileName(kind));
        const QString file = testenv::makeTempDir() + QStringLiteral("/msg.aud");
        ASSERT_TRUE(fixtures::PlantHostile(file, kind, {}));
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(VoiceNoteToWav(file), kAmrNoFile);
        EXPECT_LT(t.elapsed(), 2000);
    }
}

TEST(AmrToWav, CallsAtTheSameTimeGetFilesOfTheirOwn)
{
    const QString file = writeTempFile(QStringLiteral("msg.aud"), amrTone());
    const QList<QString> wavs = QtConcurrent::blockingMapped(QList<int>(16, 0), [&file](int) { return AmrToWav(file); });
    EXPECT_EQ(QSet<QString>(wavs.begin(), wavs.end()).size(), 16);
    for (const QString &wav : wavs)
        EXPECT_NEAR(readWav(wav).durationMs, 1000, 20) << wav.toStdString();
}

TEST(SilkToWav, DecodesToneWhateverTheFirstByte)
{
    QString why;
    const QByteArray tone = silkTone(&why);
    if (tone.isEmpty() && why.startsWith(QStringLiteral("node is not")))
        GTEST_SKIP() << why.toStdString();
    ASSERT_FALSE(tone.isEmpty()) << why.toStdString();
    ASSERT_EQ(tone.mid(1, 9), QByteArray("#!SILK_V3"));
    for (char first : {'\x02', '\x00', '\xFF'}) {
        SCOPED_TRACE(int(static_cast<unsigned char>(first)));
        QByteArray data = tone;
        data[0] = first;
        const QString wav = SilkToWav(writeTempFile(QStringLiteral("msg.aud"), data));
        ASSERT_TRUE(wav.startsWith(VoiceTempDir())) << wav.toStdString();
        const WavInfo info = readWav(wav);
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.sampleRate, 24000);
        EXPECT_NEAR(info.durationMs, 1000, 20);
        EXPECT_GT(info.rms, 1000);
        EXPECT_TRUE(QDir(VoiceTempDir()).entryList({QStringLiteral("*.silk")}).isEmpty());
    }
}

// A serving process keeps one decoder for all its notes (silk-wasm's own decode makes a
// new one per note): it writes what the one-note command, which uses silk-wasm's decode,
// writes, also for notes that come after one that broke its decoder.
TEST(SilkToWav, ServingProcessWritesWhatTheOneNoteCommandWrites)
{
    QString why;
    const QByteArray longTone = fixtures::SilkVoiceNote(3000, 523.25, &why);
    if (longTone.isEmpty() && why.startsWith(QStringLiteral("node is not")))
        GTEST_SKIP() << why.toStdString();
    ASSERT_FALSE(longTone.isEmpty()) << why.toStdString();
    const QByteArray shortTone = silkTone(&why);
    ASSERT_FALSE(shortTone.isEmpty()) << why.toStdString();
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    const QString script = QCoreApplication::applicationDirPath() + QStringLiteral("/silk2wav.mjs");
    const QString dir = testenv::makeTempDir() + QLatin1Char('/');
    testenv::writeFile(dir + QStringLiteral("long.silk"), longTone);
    testenv::writeFile(dir + QStringLiteral("short.silk"), shortTone);
    testenv::writeFile(dir + QStringLiteral("broken.silk"), QByteArray("\x02#!SILK_V3") + seededNoise(3000, 11));
    testenv::writeFile(dir + QStringLiteral("other.silk"), seededNoise(3000, 5));

    QHash<QString, QByteArray> expected;
    for (const QString &name : {QStringLiteral("long"), QStringLiteral("short")}) {
        QProcess one;
        one.start(node, {script, SilkModulesDir(), dir + name + QStringLiteral(".silk"), dir + name + QStringLiteral(".wav")});
        ASSERT_TRUE(one.waitForFinished(60000));
        ASSERT_EQ(one.exitCode(), 0) << one.readAllStandardError().toStdString();
        ASSERT_TRUE(readWav(dir + name + QStringLiteral(".wav")).valid);
        expected.insert(name, readFile(dir + name + QStringLiteral(".wav")));
    }

    // Good notes of two kinds, in turn with notes that do not decode (one breaks the
    // decoder, one is no SILK at all).
    const QStringList notes = {QStringLiteral("long"), QStringLiteral("broken"), QStringLiteral("short"),
                               QStringLiteral("long"), QStringLiteral("other"), QStringLiteral("short"),
                               QStringLiteral("broken"), QStringLiteral("long")};
    QByteArray requests;
    for (int i = 0; i < notes.size(); ++i)
        requests += QJsonDocument(QJsonObject{{QStringLiteral("in"), dir + notes.at(i) + QStringLiteral(".silk")},
                                              {QStringLiteral("out"), dir + QStringLiteral("served%1.wav").arg(i)}})
                        .toJson(QJsonDocument::Compact)
                    + '\n';
    QProcess served;
    served.start(node, {script, QStringLiteral("--serve"), SilkModulesDir()});
    ASSERT_TRUE(served.waitForStarted());
    served.write(requests);
    served.closeWriteChannel();
    ASSERT_TRUE(served.waitForFinished(60000));
    const QList<QByteArray> answers = served.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(answers.size(), notes.size());
    for (int i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(i).arg(notes.at(i)).toStdString());
        const int code = QJsonDocument::fromJson(answers.at(i)).object().value(QStringLiteral("code")).toInt(-1);
        const QString wav = dir + QStringLiteral("served%1.wav").arg(i);
        if (expected.contains(notes.at(i))) {
            EXPECT_EQ(code, 0);
            EXPECT_TRUE(readFile(wav) == expected.value(notes.at(i)));
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_FALSE(QFileInfo::exists(wav));
        }
    }
}

TEST(SilkToWav, CorruptOrMissingFileGivesFailureAndNoWav)
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        GTEST_SKIP() << "node is not installed";
    const QSet<QString> before = tempFiles();
    struct Case {
        const char *name;
        QString file;
    } cases[] = {
        {"missing", QStringLiteral("/nonexistent/msg.aud")},
        {"empty", writeTempFile("e.aud", QByteArray())},
        {"header then noise", writeTempFile("n.aud", QByteArray("\x02#!SILK_V3") + seededNoise(3000, 11))},
        {"not silk at all", writeTempFile("t.aud", seededNoise(3000, 5))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SilkToWav(c.file), QString::fromLatin1(kSilkFailed));
    }
    EXPECT_EQ(tempFiles(), before);
}

// Run in a child process (a death test): decoder processes that other tests of this
// program started keep serving notes after PATH changes, so only a process that has
// started none shows what a machine without Node.js does.
TEST(SilkToWav, MissingNodeGivesMissingDecoderStatusAndLeavesNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto withoutNode = [] {
        qputenv("PATH", "/nonexistent");
        const QSet<QString> before = tempFiles();
        const QString result = SilkToWav(writeTempFile("m.aud", QByteArray("\x02#!SILK_V3") + seededNoise(100, 1)));
        const int rc = SilkDecode(QStringLiteral("/nonexistent/in.silk"), QStringLiteral("/nonexistent/out.wav"));
        const QSet<QString> after = tempFiles();
        // The parent sees only the exit code and this line.
        std::fprintf(stderr, "result=%s rc=%d files %s\n", qPrintable(result), rc,
                     after == before ? "unchanged" : "changed");
        std::_Exit(result == QLatin1String(kSilkNoDecoder) && rc == kSilkDecodeMissing && after == before ? 0 : 1);
    };
    EXPECT_EXIT(withoutNode(), ::testing::ExitedWithCode(0), "");
}

TEST(SilkToWav, NotesShareAFewDecoderProcessesThatOutliveFailuresAndEnding)
{
    QString why;
    const QByteArray tone = silkTone(&why);
    if (tone.isEmpty() && why.startsWith(QStringLiteral("node is not")))
        GTEST_SKIP() << why.toStdString();
    ASSERT_FALSE(tone.isEmpty()) << why.toStdString();
    const QString good = writeTempFile(QStringLiteral("good.aud"), tone);
    const QString bad = writeTempFile(QStringLiteral("bad.aud"), QByteArray("\x02#!SILK_V3") + seededNoise(3000, 11));

    // 24 notes at once, every third one corrupt: each good one decodes, each bad one
    // fails without a WAV, and a few processes (one per core, at most 8) serve them all.
    const QList<QString> results = QtConcurrent::blockingMapped(QList<int>(24, 0), [&](int) {
        static std::atomic<int> n{0};
        return SilkToWav(n++ % 3 == 2 ? bad : good);
    });
    int decoded = 0;
    for (const QString &r : results) {
        if (r == QLatin1String(kSilkFailed))
            continue;
        ++decoded;
        EXPECT_NEAR(readWav(r).durationMs, 1000, 20) << r.toStdString();
    }
    EXPECT_EQ(decoded, 16);
    const QList<int> servers = decoderChildren();
    EXPECT_GE(servers.size(), 1);
    EXPECT_LE(servers.size(), std::min(QThread::idealThreadCount(), 8));

    // Processes that ended between notes (as they do after a minute idle) are replaced.
    for (int pid : servers)
        ::kill(pid, SIGKILL);
    const QString wav = SilkToWav(good);
    ASSERT_TRUE(wav.startsWith(VoiceTempDir())) << wav.toStdString();
    EXPECT_NEAR(readWav(wav).durationMs, 1000, 20);
    EXPECT_TRUE(QDir(VoiceTempDir()).entryList({QStringLiteral("*.silk")}).isEmpty());
}

// ---- Notes longer than any real one -------------------------------------------------------

namespace {

// n empty AMR frames (frame type 15, "no data": one header byte, 20 ms of samples each).
QByteArray emptyAmrFrames(qint64 n)
{
    return QByteArray(qsizetype(n), '\x7C');
}

// n empty SILK packets (a zero length: a lost 20 ms frame the decoder fills in).
QByteArray emptySilkPackets(qint64 n)
{
    return QByteArray("\x02#!SILK_V3", 10) + QByteArray(qsizetype(2 * n), '\0');
}

} // namespace

// A note is decoded up to kMaxVoiceNoteMs (three minutes, three times the app's longest
// note); a longer one (a crafted note of empty frames turns 2 MiB into 640 MB of WAV) is
// refused at once with kVoiceTooLong and leaves no file.
TEST(VoiceNoteToWav, ANoteLongerThanTheCapIsRefusedQuicklyAndLeavesNoFile)
{
    const qint64 capFrames = kMaxVoiceNoteMs / 20;
    const struct {
        const char *name;
        QByteArray data;
        bool decodes;
    } cases[] = {
        {"AMR of exactly three minutes", emptyAmrFrames(capFrames), true},
        {"AMR one frame longer", emptyAmrFrames(capFrames + 1), false},
        {"AMR of 2 MiB empty frames (11 hours)", emptyAmrFrames(2 * 1024 * 1024), false},
        {"AMR of 31 MiB empty frames, under the read cap", emptyAmrFrames(31 * 1024 * 1024), false},
        {"SILK one packet longer", emptySilkPackets(capFrames + 1), false},
        {"SILK of 2 MiB empty packets", emptySilkPackets(1024 * 1024), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = writeTempFile(QStringLiteral("long.aud"), c.data);
        const QSet<QString> before = tempFiles();
        QElapsedTimer t;
        t.start();
        const QString result = VoiceNoteToWav(file);
        if (c.decodes) {
            ASSERT_TRUE(result.startsWith(VoiceTempDir())) << result.toStdString();
            EXPECT_NEAR(readWav(result).durationMs, kMaxVoiceNoteMs, 1);
            QFile::remove(result);
        } else {
            EXPECT_EQ(result, QString::fromLatin1(kVoiceTooLong));
            EXPECT_LT(t.elapsed(), 3000);
        }
        EXPECT_EQ(tempFiles(), before);
    }
}

TEST(SilkToWav, ATightCapRefusesARealNoteBeforeAndInsideTheDecoder)
{
    QString why;
    const QByteArray tone = fixtures::SilkVoiceNote(3000, 440.0, &why);
    if (tone.isEmpty() && why.startsWith(QStringLiteral("node is not")))
        GTEST_SKIP() << why.toStdString();
    ASSERT_FALSE(tone.isEmpty()) << why.toStdString();
    // The app's notes carry one 20 ms frame a packet: the count is the length.
    EXPECT_EQ(SilkPacketCount(tone), 150);
    const QString file = writeTempFile(QStringLiteral("tone.aud"), tone);
    const QSet<QString> before = tempFiles();
    EXPECT_EQ(SilkToWav(file, 2000), QString::fromLatin1(kVoiceTooLong));
    const QString wav = SilkToWav(file, 3000);
    ASSERT_TRUE(wav.startsWith(VoiceTempDir())) << wav.toStdString();
    QFile::remove(wav);
    EXPECT_EQ(tempFiles(), before);

    // The decoder process checks the length of what it decoded too (a packet may hold
    // several frames): a request with a lower cap gets code 4 and nothing is written.
    const QString dir = testenv::makeTempDir() + QLatin1Char('/');
    testenv::writeFile(dir + QStringLiteral("tone.silk"), tone);
    QByteArray requests;
    for (int maxMs : {1000, 3000})
        requests += QJsonDocument(QJsonObject{{QStringLiteral("in"), dir + QStringLiteral("tone.silk")},
                                              {QStringLiteral("out"), dir + QStringLiteral("%1.wav").arg(maxMs)},
                                              {QStringLiteral("maxMs"), maxMs}})
                        .toJson(QJsonDocument::Compact)
                    + '\n';
    QProcess served;
    served.start(QStandardPaths::findExecutable(QStringLiteral("node")),
                 {QCoreApplication::applicationDirPath() + QStringLiteral("/silk2wav.mjs"), QStringLiteral("--serve"),
                  SilkModulesDir()});
    ASSERT_TRUE(served.waitForStarted());
    served.write(requests);
    served.closeWriteChannel();
    ASSERT_TRUE(served.waitForFinished(60000));
    const QList<QByteArray> answers = served.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(answers.at(0)).object().value(QStringLiteral("code")).toInt(), 4);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("1000.wav")));
    EXPECT_EQ(QJsonDocument::fromJson(answers.at(1)).object().value(QStringLiteral("code")).toInt(), 0);
    EXPECT_TRUE(readWav(dir + QStringLiteral("3000.wav")).valid);
}
