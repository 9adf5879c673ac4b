#include "common/VoiceConvert.h"

#include "common/Log.h"
#include "common/SafeFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWaitCondition>

#include <opencore-amrnb/interf_dec.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray kAmrHeader("#!AMR\n");
constexpr int kAmrSampleRate = 8000;
constexpr int kAmrFrameSamples = 160; // 20 ms
constexpr int kNodeStartMs = 10000;
constexpr int kNodeRunMs = 60000;
// Decoding is all CPU work (WebAssembly), about 55 MB a process: one per core, up to
// the export's copy threads.
constexpr int kMaxSilkServers = 8;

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

enum class AmrResult { Ok, Failed, TooLong };

// Decodes AMR-NB storage-format frames (no file header) into 16-bit samples. Fails
// on a frame header with its padding bits set or a reserved frame type, and when no
// whole frame is present; a frame cut short at the very end is dropped. Stops with
// TooLong at the first frame past maxFrames (an empty frame is one byte and still
// 20 ms of samples, so the input's size says nothing of the output's).
AmrResult decodeAmrFrames(const QByteArray &frames, qint64 maxFrames, QByteArray *pcm)
{
    // Payload bytes after the one-byte frame header, by frame type.
    static const int kPayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
    const auto *p = reinterpret_cast<const unsigned char *>(frames.constData());
    const qsizetype size = frames.size();
    qsizetype pos = 0;
    std::vector<short> out;
    void *state = Decoder_Interface_init();
    if (!state)
        return AmrResult::Failed;
    AmrResult result = AmrResult::Ok;
    short samples[kAmrFrameSamples];
    while (pos < size) {
        const unsigned char header = p[pos];
        const int type = (header >> 3) & 0x0F;
        if ((header & 0x83) != 0 || (type >= 12 && type <= 14)) {
            result = AmrResult::Failed;
            break;
        }
        if (pos + 1 + kPayload[type] > size)
            break;
        if (qint64(out.size() / kAmrFrameSamples) >= maxFrames) {
            result = AmrResult::TooLong;
            break;
        }
        Decoder_Interface_Decode(state, p + pos, samples, 0);
        out.insert(out.end(), samples, samples + kAmrFrameSamples);
        pos += 1 + kPayload[type];
    }
    Decoder_Interface_exit(state);
    if (result != AmrResult::Ok)
        return result;
    if (out.empty())
        return AmrResult::Failed;
    pcm->resize(qsizetype(out.size() * sizeof(short)));
    // WAV samples are little-endian, as is every machine this runs on.
    std::memcpy(pcm->data(), out.data(), size_t(pcm->size()));
    return AmrResult::Ok;
}

QString nodeProgram()
{
    QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        node = QStandardPaths::findExecutable(QStringLiteral("nodejs"));
    return node;
}

// ---- SILK decoder processes ---------------------------------------------------------------
//
// Starting Node.js and loading silk-wasm costs far more than decoding a note, so the
// decoder runs as a few long-lived processes ("silk2wav.mjs --serve"), each fed one
// note at a time over a socket: a request line {"in","out"}, an answer line
// {"code","error"}. A process ends by itself after a minute without work; one found
// ended when it is handed a note is replaced once.

// One serving process and our end of its socket (its stdin and stdout).
class SilkServer
{
public:
    ~SilkServer() { stop(); }

    static std::unique_ptr<SilkServer> start(const QString &node, const QString &script, const QString &modules)
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return nullptr;
        const QByteArray program = QFile::encodeName(node), scriptArg = QFile::encodeName(script),
                         serve("--serve"), modulesArg = QFile::encodeName(modules);
        char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(scriptArg.constData()),
                        const_cast<char *>(serve.constData()), const_cast<char *>(modulesArg.constData()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, sv[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(sv[1]);
        if (rc != 0) {
            ::close(sv[0]);
            return nullptr;
        }
        auto server = std::unique_ptr<SilkServer>(new SilkServer);
        server->m_pid = pid;
        server->m_fd = sv[0];
        return server;
    }

    // Sends one request and waits up to timeoutMs for its answer; false when the
    // process cannot be reached, ends or does not answer in time (it is then stopped).
    bool ask(const QByteArray &request, int timeoutMs, QByteArray *answer)
    {
        if (!sendAll(request) || !readLine(timeoutMs, answer)) {
            stop();
            return false;
        }
        return true;
    }

private:
    SilkServer() = default;

    bool sendAll(const QByteArray &data)
    {
        const char *p = data.constData();
        qsizetype left = data.size();
        while (left > 0) {
            const ssize_t n = ::send(m_fd, p, size_t(left), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            left -= n;
        }
        return true;
    }

    bool readLine(int timeoutMs, QByteArray *line)
    {
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                *line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                return true;
            }
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::max<qint64>(0, deadline.remainingTime())));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buffer.append(chunk, n);
        }
    }

    void stop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
    }

public:
    bool alive() const { return m_fd >= 0; }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    QByteArray m_buffer;
};

// The serving processes: at most kMaxSilkServers, started as notes need them.
class SilkServers
{
public:
    // A waiting process, or none when the caller may start one (fresh is then true).
    std::unique_ptr<SilkServer> take()
    {
        QMutexLocker lock(&m_lock);
        while (m_idle.empty() && m_running >= m_max)
            m_free.wait(&m_lock);
        if (!m_idle.empty()) {
            auto server = std::move(m_idle.back());
            m_idle.pop_back();
            return server;
        }
        ++m_running;
        return nullptr;
    }

    // Gives back what take() handed out (or what was started in its place); null or a
    // stopped process frees its place.
    void give(std::unique_ptr<SilkServer> server)
    {
        QMutexLocker lock(&m_lock);
        if (server && server->alive())
            m_idle.push_back(std::move(server));
        else
            --m_running;
        m_free.wakeOne();
    }

private:
    QMutex m_lock;
    QWaitCondition m_free;
    std::vector<std::unique_ptr<SilkServer>> m_idle;
    int m_running = 0;
    const int m_max = std::clamp(QThread::idealThreadCount(), 1, kMaxSilkServers);
};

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

QString AmrNoteToWav(QByteArray note, QByteArray *wav, int maxMs, const QString &name)
{
    // The app stores AMR without the file header; a file that has it is taken as it is.
    if (note.startsWith(kAmrHeader))
        note.remove(0, kAmrHeader.size());
    QByteArray pcm;
    const AmrResult decoded = decodeAmrFrames(note, std::max(0, maxMs) / 20, &pcm);
    if (decoded == AmrResult::TooLong) {
        WriteLog(LogWarning, QStringLiteral("[COMM][AmrToWav]longer than %1 ms, not decoded: ").arg(maxMs) + name);
        return QLatin1String(kVoiceTooLong);
    }
    if (decoded != AmrResult::Ok)
        return QLatin1String(kAmrDecodeFailed);
    *wav = wavHeader(kAmrSampleRate, quint32(pcm.size())) + pcm;
    return {};
}

QString AmrToWav(const QString &file, int maxMs)
{
    if (!QFileInfo(file).isFile())
        return QLatin1String(kAmrNoFile);
    // A voice note of a backup: a regular file inside its folder, never a FIFO or device.
    const QString dir = VoiceTempDir();
    QByteArray data;
    if (dir.isEmpty() || !ReadBackupFile(file, ReadCap::kVoice, data))
        return QLatin1String(kAmrNoData);
    QByteArray wavData;
    const QString code = AmrNoteToWav(std::move(data), &wavData, maxMs, file);
    if (!code.isEmpty())
        return code;
    const QString wav = dir + uniqueStamp() + QStringLiteral(".wav");
    if (!WriteFileAtomic(wav, wavData))
        return QLatin1String(kAmrDecodeFailed);
    return wav;
}

int SilkDecode(const QString &input, const QString &output, int maxMs)
{
    static SilkServers servers;
    const QByteArray request =
        QJsonDocument(QJsonObject{{QStringLiteral("in"), input}, {QStringLiteral("out"), output},
                                  {QStringLiteral("maxMs"), std::max(0, maxMs)}})
            .toJson(QJsonDocument::Compact)
        + '\n';
    std::unique_ptr<SilkServer> server = servers.take();
    QByteArray answer;
    bool answered = false;
    bool missing = false;
    // A waiting process may have ended meanwhile (idle): the note then goes to a new one.
    for (bool fresh = false; !answered && !fresh;) {
        if (!server) {
            fresh = true;
            const QString node = nodeProgram();
            const QString script = QCoreApplication::applicationDirPath() + QStringLiteral("/silk2wav.mjs");
            const QString modules = SilkModulesDir();
            if (!node.isEmpty() && QFileInfo::exists(script) && !modules.isEmpty())
                server = SilkServer::start(node, script, modules);
            if (!server) {
                missing = true;
                break;
            }
        }
        answered = server->ask(request, fresh ? kNodeStartMs + kNodeRunMs : kNodeRunMs, &answer);
        if (!answered)
            server.reset();
    }
    const QJsonObject reply = QJsonDocument::fromJson(answer).object();
    const int code = answered ? reply.value(QStringLiteral("code")).toInt(-1) : -1;
    if (code == 3)
        server.reset(); // cannot decode anything: a later note tries a new one
    servers.give(std::move(server));

    if (code == 0 && QFileInfo(output).isFile())
        return kSilkDecodeOk;
    QFile::remove(output);
    if (missing || code == 3)
        return kSilkDecodeMissing;
    if (code == 4)
        return kSilkDecodeTooLong;
    WriteLog(LogWarning, QStringLiteral("[COMM][SilkDecode]")
                             + (answered ? reply.value(QStringLiteral("error")).toString()
                                         : QStringLiteral("the decoder did not answer")));
    return kSilkDecodeFailed;
}

qint64 SilkPacketCount(const QByteArray &note)
{
    const auto *p = reinterpret_cast<const unsigned char *>(note.constData());
    const qsizetype size = note.size();
    qint64 count = 0;
    for (qsizetype pos = 10; pos + 2 <= size; ++count) {
        const qint16 length = qint16(quint16(p[pos]) | quint16(p[pos + 1]) << 8);
        if (length < 0)
            break;
        pos += 2 + length;
    }
    return count;
}

QString SilkToWav(const QString &file, int maxMs)
{
    if (!QFileInfo(file).isFile())
        return QLatin1String(kSilkFailed);
    QByteArray data;
    if (!ReadBackupFile(file, ReadCap::kVoice, data))
        return QLatin1String(kSilkFailed);
    return SilkNoteToWav(std::move(data), maxMs, file);
}

QString SilkNoteToWav(QByteArray data, int maxMs, const QString &name)
{
    const QString dir = VoiceTempDir();
    if (dir.isEmpty() || data.isEmpty())
        return QLatin1String(kSilkFailed);
    // Every packet is at least one 20 ms frame (an empty one is a lost frame the decoder
    // fills in), so the count bounds the audio from below before anything is decoded.
    if (SilkPacketCount(data) > std::max(0, maxMs) / 20) {
        WriteLog(LogWarning, QStringLiteral("[COMM][SilkToWav]longer than %1 ms, not decoded: ").arg(maxMs) + name);
        return QLatin1String(kVoiceTooLong);
    }
    // The app puts one byte before "#!SILK_V3"; silk-wasm wants it to be 0x02.
    data[0] = '\x02';

    const QString stamp = uniqueStamp();
    const QString silk = dir + stamp + QStringLiteral(".silk");
    const QString wav = dir + stamp + QStringLiteral(".wav");
    // A scratch copy for the decoder, removed below: written like the WAVs, without a sync.
    if (!WriteFileAtomic(silk, data))
        return QLatin1String(kSilkFailed);
    const int rc = SilkDecode(silk, wav, maxMs);
    QFile::remove(silk);
    if (rc == kSilkDecodeMissing)
        return QLatin1String(kSilkNoDecoder);
    if (rc == kSilkDecodeTooLong)
        return QLatin1String(kVoiceTooLong);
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
    // The head is read only from a regular file: opening a pipe would wait for ever.
    QFile in;
    const QByteArray head = OpenBackupFile(file, ReadCap::kVoice, in) ? in.read(10) : QByteArray();
    in.close();
    return IsSilkVoiceNote(head) ? SilkToWav(file) : AmrToWav(file);
}
