/*
 * Shows a file in the desktop's file manager, first through the FileManager1 ShowItems call on the
 * session bus and, when that gets no proper reply, by opening the file's folder with the default
 * handler.
 */
#include "platform/FileReveal.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#ifdef ZV_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace platform {
namespace {

bool showItemsOnBus(const QString &fileUrl)
{
#ifdef ZV_HAVE_QTDBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URLs and a startup id; the empty string sends no startup id.
    call << QStringList{fileUrl} << QString();
    // A file manager that is started for the call answers within a few seconds.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    // Only a real reply counts; an error reply or the 5-second timeout makes the caller fall back
    // to opening the folder.
    return reply.type() == QDBusMessage::ReplyMessage;
#else
    Q_UNUSED(fileUrl);
    return false;
#endif
}

} // namespace

bool revealInFileManager(const QString &file)
{
    const QFileInfo info(file);
    if (showItemsOnBus(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)))
        return true;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

} // namespace platform
