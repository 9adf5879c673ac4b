/*
 * Stands in for a browser: every load and script that reaches it is appended, in order, to one
 * call list; creation and closing are delivered later from the event loop, and scripts are
 * answered at once.
 */
#include "common/RecordingPageBridge.h"

RecordingPageBridge::RecordingPageBridge(QObject *parent)
    : PageBridge(parent)
{
}

QStringList RecordingPageBridge::Scripts() const
{
    QStringList out;
    for (const Call &c : m_calls)
        if (!c.load)
            out << c.text;
    return out;
}

QStringList RecordingPageBridge::Loads() const
{
    QStringList out;
    for (const Call &c : m_calls)
        if (c.load)
            out << c.text;
    return out;
}

bool RecordingPageBridge::CreateBrowser(QWidget *)
{
    ++m_createRequests;
    // Each refused call still counts as a request; refusals count down to zero.
    if (m_refusals > 0) {
        --m_refusals;
        return false;
    }
    // Queued, so created() follows only after CreateBrowser has returned.
    QMetaObject::invokeMethod(this, [this] { MarkCreated(); }, Qt::QueuedConnection);
    return true;
}

void RecordingPageBridge::CloseBrowser()
{
    // A second close does nothing, so closing() and closed() come once.
    if (m_closing)
        return;
    m_closing = true;
    BrowserGone();
    QMetaObject::invokeMethod(this, [this] {
        emit closing();
        // Queued from inside the first, so closed() always comes after closing().
        QMetaObject::invokeMethod(this, [this] { emit closed(); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void RecordingPageBridge::StartLoad(const QUrl &url)
{
    m_calls.append({ true, url.isLocalFile() ? url.toLocalFile() : url.toString() });
}

void RecordingPageBridge::Execute(const QString &script, ScriptDone done)
{
    m_calls.append({ false, script });
    // Answered at once, with an empty value unless a result function was set.
    if (done)
        done(m_result ? m_result(script) : QVariant());
}
