#include "common/VoiceConvert.h"

#include "common/Log.h"
#include "common/SafeFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <opencore-amrnb/interf_dec.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const QByteArray kAmrHeader("#!AMR\n");
constexpr int kAmrSampleRate = 8000;
constexpr int kAmrFrameSamples = 160; // 20 ms
constexpr int kNodeStartMs = 10000;
constexpr int kNodeRunMs = 60000;

// "yyyymmddhhmmsszzz" plus a counter, so calls in the same millisecond differ.
QString uniqueStamp()
{
    static std::atomic<unsigned> counter{0};
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")) + QLatin1Char('_')
           + QString::number(counter.fetch_add(1));
}

QByteArray wavHeader(int sampleRate, quint32 dataBytes)
{
    QByteArray h;
    auto u32 = [&h](quint32 v) { for (int i = 0; i < 4; ++i) h.append(char((v >> (8 * i)) & 0xFF)); };
    auto u16 = [&h](quint16 v) { h.append(char(v & 0xFF)); h.append(char(v >> 8)); };
    h.append("RIFF");
    u32(36 + dataBytes);
    h.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(quint32(sampleRate));
    u32(quint32(sampleRate) * 2);
    u16(2);
    u16(16);
    h.append("data");
    u32(dataBytes);
    return h;
}

// Decodes AMR-NB storage-format frames (no file header) into 16-bit samples. Fails
// on a frame header with its padding bits set or a reserved frame type, and when no
// whole frame is present; a frame cut short at the very end is dropped.
bool decodeAmrFrames(const QByteArray &frames, QByteArray *pcm)
{
    // Payload bytes after the one-byte frame header, by frame type.
    static const int kPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
    const auto *p = reinterpret_cast<const unsigned char *>(frames.constData());
    const qsizetype size = frames.size();
    qsizetype pos = 0;
    std::vector<short> out;
    void *state = Decoder_Interface_init();
    if (!state)
        return false;
    bool ok = true;
    short samples[kAmrFrameSamples];
    while (pos < size) {
        const unsigned char header = p[pos];
        const int type = (header >> 3) & 0x0F;
        if ((header & 0x83) != 0 || (type >= 12 && type <= 14)) {
            ok = false;
            break;
        }
        if (pos + 1 + kPayload[type] > size)
            break;
        Decoder_Interface_Decode(state, p + pos, samples, 0);
        out.insert(out.end(), samples, samples + kAmrFrameSamples);
        pos += 1 + kPayload[type];
    }
    Decoder_Interface_exit(state);
    if (!ok || out.empty())
        return false;
    pcm->resize(qsizetype(out.size() * sizeof(short)));
    // WAV samples are little-endian, as is every machine this runs on.
    std::memcpy(pcm->data(), out.data(), size_t(pcm->size()));
    return true;
}

bool writeWav(const QString &path, int sampleRate, const QByteArray &pcm)
{
    return WriteFileAtomic(path, wavHeader(sampleRate, quint32(pcm.size())) + pcm);
}

QString nodeProgram()
{
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
    return node;
}

} // namespace

QString VoiceTempDir()
{
    // Created on first use; QTemporaryDir makes it readable by the user only and
    // removes it, with every WAV left in it, when the program ends.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/Vexorin-voice-XXXXXX"));
    return dir.isValid() ? dir.path() + QLatin1Char('/') : QString();
}

QString SilkModulesDir()
{
    const QDir exeDir(QCoreApplication::applicationDirPath());
    for (const char *rel : {"node_modules", "../node_modules", "../../node_modules"}) {
        const QString modules = QDir::cleanPath(exeDir.absoluteFilePath(QLatin1String(rel)));
        if (QFileInfo::exists(modules + QStringLiteral("/silk-wasm/package.json")))
            return modules;
    }
    return {};
}

QString AmrToWav(const QString &file)
{
    if (!QFileInfo(file).isFile())
        return QLatin1String(kAmrNoFile);
    // A voice note of a backup: a regular file inside its folder, never a FIFO or device.
    const QString dir = VoiceTempDir();
    QByteArray data;
    if (dir.isEmpty() || !ReadBackupFile(file, ReadCap::kVoice, data))
        return QLatin1String(kAmrNoData);
    // The app stores AMR without the file header; a file that has it is taken as it is.
    if (data.startsWith(kAmrHeader))
        data.remove(0, kAmrHeader.size());

    QByteArray pcm;
    if (!decodeAmrFrames(data, &pcm))
        return QLatin1String(kAmrDecodeFailed);
    const QString wav = dir + uniqueStamp() + QStringLiteral(".wav");
    if (!writeWav(wav, kAmrSampleRate, pcm))
        return QLatin1String(kAmrDecodeFailed);
    return wav;
}

int SilkDecode(const QString &input, const QString &output)
{
    const QString node = nodeProgram();
    const QString script = QCoreApplication::applicationDirPath() + QStringLiteral("/silk2wav.mjs");
    const QString modules = SilkModulesDir();
    if (node.isEmpty() || !QFileInfo::exists(script) || modules.isEmpty())
        return kSilkDecodeMissing;

    QProcess proc;
    proc.setProgram(node);
    proc.setArguments({script, modules, input, output});
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start();
    if (!proc.waitForStarted(kNodeStartMs))
        return kSilkDecodeMissing;
    if (!proc.waitForFinished(kNodeRunMs)) {
        proc.kill();
        proc.waitForFinished(kNodeStartMs);
    }
    const int code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    if (code == 0 && QFileInfo(output).isFile())
        return kSilkDecodeOk;
    QFile::remove(output);
    if (code == 3)
        return kSilkDecodeMissing;
    WriteLog(LogWarning, QStringLiteral("[COMM][SilkDecode]")
                             + QString::fromUtf8(proc.readAllStandardError()).trimmed());
    return kSilkDecodeFailed;
}

QString SilkToWav(const QString &file)
{
    if (!QFileInfo(file).isFile())
        return QLatin1String(kSilkFailed);
    const QString dir = VoiceTempDir();
    QByteArray data;
    if (dir.isEmpty() || !ReadBackupFile(file, ReadCap::kVoice, data) || data.isEmpty())
        return QLatin1String(kSilkFailed);
    // The app puts one byte before "#!SILK_V3"; silk-wasm wants it to be 0x02.
    data[0] = '\x02';

    const QString stamp = uniqueStamp();
    const QString silk = dir + stamp + QStringLiteral(".silk");
    const QString wav = dir + stamp + QStringLiteral(".wav");
    {
        QSaveFile out(silk);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
            return QLatin1String(kSilkFailed);
    }
    const int rc = SilkDecode(silk, wav);
    QFile::remove(silk);
    if (rc == kSilkDecodeMissing)
        return QLatin1String(kSilkNoDecoder);
    if (rc != kSilkDecodeOk)
        return QLatin1String(kSilkFailed);
    return wav;
}

bool IsSilkVoiceNote(const QByteArray &head)
{
    return head.size() >= 10 && head.mid(1, 9) == "#!SILK_V3";
}

QString VoiceNoteToWav(const QString &file)
{
    QFile in(file);
    const QByteArray head = in.open(QIODevice::ReadOnly) ? in.read(10) : QByteArray();
    in.close();
    return IsSilkVoiceNote(head) ? SilkToWav(file) : AmrToWav(file);
}
