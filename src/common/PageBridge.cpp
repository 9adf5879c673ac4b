#include "common/PageBridge.h"

#include "common/Log.h"
#include "common/WebAddress.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>

namespace {
// Set by EndWaits.
std::atomic<bool> g_noWaits{false};
// How often a worker waiting for a page looks at g_noWaits.
constexpr int kEndLookMs = 50;

QMutex g_templateMutex;
QString g_templatePath;

// One RunJSWait caller waiting for its script's value.
struct Waiter {
    QMutex mutex;
    QWaitCondition cond;
    bool done = false;
    QVariant value;
    QEventLoop *loop = nullptr;   // set while a user-interface-thread caller waits in it

    void finish(const QVariant &v)
    {
        QMutexLocker lock(&mutex);
        if (done)
            return;
        done = true;
        value = v;
        cond.wakeAll();
        if (loop)
            QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
};

// Finishes its waiter with an empty value when the last copy goes, so a script that
// never runs (browser closed, bridge deleted, posted call discarded) releases its caller.
struct Ticket {
    std::shared_ptr<Waiter> waiter;
    ~Ticket()
    {
        if (waiter)
            waiter->finish(QVariant());
    }
};
}

QString TemplatePath()
{
    QMutexLocker lock(&g_templateMutex);
    if (g_templatePath.isEmpty())
        g_templatePath = QCoreApplication::applicationDirPath() + QStringLiteral("/template/");
    return g_templatePath;
}

void SetTemplatePath(const QString &folder)
{
    QMutexLocker lock(&g_templateMutex);
    g_templatePath = folder;
    if (!g_templatePath.isEmpty() && !g_templatePath.endsWith(QLatin1Char('/')))
        g_templatePath += QLatin1Char('/');
}

bool OpenDataLink(const QUrl &url)
{
    if (!IsWebAddress(url.toString(QUrl::FullyEncoded))) {
        WriteLog(LogWarning, QStringLiteral("[Page][OpenLink]refused: ") + url.toString().left(200));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

PageBridge::PageBridge(QObject *parent)
    : QObject(parent)
{
}

PageBridge::~PageBridge()
{
    // Waiting callers are released by their tickets when the queue goes.
    m_queue.clear();
}

void PageBridge::LoadPage(const QString &url)
{
    Op op;
    op.load = true;
    op.text = url;
    Post(std::move(op));
}

void PageBridge::RunJS(const QString &script)
{
    Op op;
    op.text = script;
    Post(std::move(op));
}

void PageBridge::RunJS(const QStringList &scripts)
{
    for (const QString &script : scripts)
        RunJS(script);
}

QVariant PageBridge::RunJSWait(const QString &script)
{
    if (g_noWaits.load()) {
        RunJS(script);
        return {};
    }
    auto waiter = std::make_shared<Waiter>();
    {
        auto ticket = std::make_shared<Ticket>();
        ticket->waiter = waiter;
        Op op;
        op.text = script;
        op.done = [ticket](const QVariant &v) { ticket->waiter->finish(v); };
        Post(std::move(op));
    }
    if (QThread::currentThread() == thread()) {
        QEventLoop loop;
        QMutexLocker lock(&waiter->mutex);
        if (!waiter->done) {
            waiter->loop = &loop;
            lock.unlock();
            loop.exec();
            lock.relock();
            waiter->loop = nullptr;
        }
        return waiter->value;
    }
    QMutexLocker lock(&waiter->mutex);
    while (!waiter->done && !g_noWaits.load())
        waiter->cond.wait(&waiter->mutex, kEndLookMs);
    return waiter->value;
}

void PageBridge::EndWaits()
{
    g_noWaits.store(true);
}

void PageBridge::Post(Op op)
{
    if (QThread::currentThread() == thread()) {
        Enqueue(std::move(op));
        return;
    }
    // Posted events to one object are delivered in the order posted, so calls from one
    // worker keep their order. If the bridge is gone before delivery, the op (and any
    // ticket in it) is destroyed with the event.
    QMetaObject::invokeMethod(this, [this, op]() mutable { Enqueue(std::move(op)); }, Qt::QueuedConnection);
}

void PageBridge::Enqueue(Op op)
{
    if (m_gone)
        return;   // the op's ticket (if any) releases its caller
    // The first page is requested at once, ahead of scripts issued before it: those
    // scripts are meant for that page.
    if (op.load && m_flag.load() == FlagNone && !std::any_of(m_queue.begin(), m_queue.end(), [](const Op &o) { return o.load; })) {
        m_queue.push_front(std::move(op));
    } else {
        m_queue.push_back(std::move(op));
    }
    Pump();
}

void PageBridge::Pump()
{
    if (m_pumping || !m_created)
        return;   // nothing reaches a browser that does not exist yet
    m_pumping = true;
    while (!m_gone && !m_queue.empty() && m_flag.load() != FlagLoading) {
        Op &front = m_queue.front();
        if (!front.load && m_flag.load() == FlagNone)
            break;   // scripts wait for the first page
        Op op = std::move(front);
        m_queue.pop_front();
        if (op.load) {
            m_flag.store(FlagLoading);
            const QUrl parsed(op.text);
            const QUrl url = parsed.scheme().size() > 1 ? parsed : QUrl::fromLocalFile(op.text);
            StartLoad(url);
        } else {
            Execute(op.text, std::move(op.done));
        }
    }
    m_pumping = false;
}

void PageBridge::ReceiveAlert(const QString &text)
{
    using namespace PageCommandPieces;
    const QString mark = QString::fromUtf16(kPieceMark);
    if (!text.startsWith(mark)) {
        if (!m_pieces.serial.isEmpty())
            DropPieces("a command came between its pieces");
        emit alertCommand(text);
        return;
    }
    // serial|index|count|text
    qsizetype at = mark.size();
    QString head[3];
    for (QString &field : head) {
        const qsizetype bar = text.indexOf(QLatin1Char('|'), at);
        if (bar < 0) {
            DropPieces("a piece without its header");
            return;
        }
        field = text.mid(at, bar - at);
        at = bar + 1;
    }
    bool indexOk = false;
    bool countOk = false;
    const int index = head[1].toInt(&indexOk);
    const int count = head[2].toInt(&countOk);
    if (!indexOk || !countOk || head[0].isEmpty() || count < 1 || index < 0 || index >= count) {
        DropPieces("a piece with a broken header");
        return;
    }
    if (index == 0) {
        if (!m_pieces.serial.isEmpty())
            DropPieces("a new command began before the last one ended");
        m_pieces.serial = head[0];
        m_pieces.count = count;
    } else if (head[0] != m_pieces.serial || count != m_pieces.count || index != m_pieces.next) {
        DropPieces("a piece out of order");
        return;
    }
    if (m_pieces.text.size() + (text.size() - at) > kMaxCommandChars) {
        DropPieces("a command too long");
        return;
    }
    m_pieces.text += QStringView(text).mid(at);
    m_pieces.next = index + 1;
    if (m_pieces.next < m_pieces.count)
        return;
    const QString command = std::move(m_pieces.text);
    m_pieces = {};
    emit alertCommand(command);
}

void PageBridge::DropPieces(const char *why)
{
    WriteLog(LogWarning, QStringLiteral("[Page][Command]pieces of a long command dropped (%1): %2 of %3 arrived")
                             .arg(QLatin1String(why))
                             .arg(m_pieces.next)
                             .arg(m_pieces.count));
    m_pieces = {};
}

void PageBridge::MarkCreated()
{
    if (m_created)
        return;
    m_created = true;
    Pump();
    emit created();
}

void PageBridge::LoadBegun()
{
    m_flag.store(FlagLoading);
}

void PageBridge::LoadEnded(bool ok)
{
    m_flag.store(FlagLoaded);
    Pump();
    emit loadingEnded(ok);
}

void PageBridge::BrowserGone()
{
    m_gone = true;
    std::deque<Op> dropped;
    dropped.swap(m_queue);   // destroyed here: waiting callers get an empty value
}

QMenu *PageBridge::BuildContextMenu(QWidget *parent)
{
    if (!m_copyMenu)
        return nullptr;
    const QString selected = SelectedText();
    if (selected.isEmpty())
        return nullptr;
    auto *menu = new QMenu(parent);
    QAction *copy = menu->addAction(QStringLiteral("复制"));
    copy->setData(7);
    connect(copy, &QAction::triggered, menu, [selected] { QGuiApplication::clipboard()->setText(selected); });
    return menu;
}
