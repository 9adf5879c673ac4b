// Chat export of one long generated chat (texts with a realistic share of pictures,
// AMR voice notes, stickers and system messages) to paged HTML with its media, and
// to an XLSX workbook. Prints messages per second and the peak memory of each export
// (the peak is reset after the chat has been generated).
// Usage: bench_export [messages (default 200000)] [copy mode 1 quick | 2 compatible (default 1)]
#include "fixtures/ScaleGenerator.h"
#include "messaging/export/ChatExport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Peak resident memory of the process in KiB since the last reset (VmHWM).
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts a new peak from the current resident size.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

qint64 folderBytes(const QString &folder, int *files)
{
    qint64 total = 0;
    *files = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        total += it.nextFileInfo().size();
        ++*files;
    }
    return total;
}

bool runOnce(const char *label, const fixtures::ChatScaleResult &chat, const fixtures::ChatScaleSpec &spec, int format,
             int copyMode, const QString &out)
{
    ChatExportRequest r;
    r.options.format = format;
    r.options.copyMode = copyMode;
    r.options.backpath = chat.folder;
    r.options.manifestMode = spec.kind;
    r.options.accountId = spec.account;
    r.options.downloader = [](const QString &, const QString &) {};
    r.descriptors = {chat.descriptor};
    r.folder = out;
    r.stamp = QStringLiteral("20240101000000000");

    resetPeak();
    const long before = peakKiB();
    QElapsedTimer clock;
    clock.start();
    const ChatExportJobResult result = RunChatExport(r);
    const double secs = double(clock.nsecsElapsed()) / 1e9;
    const long peak = peakKiB();
    int files = 0;
    const qint64 bytes = folderBytes(out, &files);
    const qint64 messages = result.chats.isEmpty() ? 0 : result.chats.first().messages;
    std::printf("%s: %lld messages in %.2f s = %.0f messages/s; %d files, %.1f MB written; "
                "peak RSS %.1f MB (%.1f MB before the export)%s\n",
                label, static_cast<long long>(messages), secs, messages / secs, files, bytes / 1e6, peak / 1024.0,
                before / 1024.0, result.ok() ? "" : "  FAILED");
    return result.ok() && messages == spec.messages;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fixtures::ChatScaleSpec spec;
    spec.messages = argc > 1 ? QByteArray(argv[1]).toInt() : 200000;
    const int copyMode = argc > 2 ? QByteArray(argv[2]).toInt() : 1;

    QTemporaryDir parent;
    QElapsedTimer clock;
    clock.start();
    const fixtures::ChatScaleResult chat = fixtures::generateChatBackup(spec, parent.path());
    if (chat.folder.isEmpty()) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(chat.error));
        return 1;
    }
    std::printf("generated a chat of %d messages (%d pictures, %d voice notes, %d stickers) in %.1f s\n",
                spec.messages, chat.pictures, chat.voices, chat.stickers, clock.elapsed() / 1000.0);

    bool ok = true;
    {
        QTemporaryDir out;
        ok = runOnce(copyMode == 1 ? "HTML (quick copies)" : "HTML (compatible copies)", chat, spec, 0, copyMode,
                     out.path()) && ok;
    }
    {
        QTemporaryDir out;
        ok = runOnce("XLSX", chat, spec, 1, copyMode, out.path()) && ok;
    }
    return ok ? 0 : 1;
}
