#pragma once
// The update and policy request: shortly after start the program asks its maker's
// service for the newest version and the server settings (module switches, ticker, ...).
//
// The decoding is plain functions (testable without a network); `UpdateRequester` runs
// the request on the worker pool, tries the service addresses in order, and applies the
// reply or retries every 5 seconds on the user-interface thread.

#include "common/ServerSettings.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

// The version code of this build.
inline constexpr int kAppVerCode = 12073031;
inline const QString kAppVerText = QStringLiteral("12073031");

// The values of one reply: the q_ values belong to this request only; `server` becomes
// the process-wide server settings.
struct UpdateReply {
    int q_AppVerCode = 0;
    QString q_AppExt;
    QString q_AppUpInfo;
    QString q_AppUpUrl;
    QString q_AppUpExe;
    int q_AppUpType = 0;
    ServerSettings server;
};

// The request object, MessagePack with the text members "ap_AgentNo", "ap_g_sn", "ap_appver".
QByteArray BuildRequestObject(int agentNo, const QString &machineId);
// The payload {"p_aid":..,"p_appver":..,"p_gsn":..} from the request object, joined as text
// (the values go in unescaped, as the service expects). Empty when the object is unreadable.
QString BuildPayload(const QByteArray &requestObject);
// base + "v2/update/upi.php?payload=" + the enciphered payload.
QString RequestUrl(const QString &base, const QString &payload, const QString &key);
// Deciphers and converts the reply's members. A text that is not a JSON object is logged
// ("[Main][UPI_Strat][JSONCreate]...") and read as an empty object.
UpdateReply DecodeReply(const QString &answer, const QString &key);

// One round over the service addresses, on a worker thread: GETs each address in order
// until an answer is not a failure. Returns true and fills reply when that answer holds
// "Resp". `get` is the HTTP text fetch (HttpGetText in the program).
using TextGetter = std::function<QString(const QString &url)>;
bool UPI_Strat(const QByteArray &requestObject, const QStringList &addresses, const QString &key,
               const TextGetter &get, UpdateReply *reply);

struct UpdateRequestConfig {
    QStringList addresses;  // service addresses, each ending in "/", tried in order
    QString key;            // the cipher key of payload and reply
    int agentNo = 10000;
    QString machineId;
    TextGetter get;         // HTTP fetch; the program's HttpGetText when empty
};

// Drives the request from the user-interface thread (`Timer1` of the main window).
class UpdateRequester : public QObject {
    Q_OBJECT
public:
    explicit UpdateRequester(UpdateRequestConfig config, QObject *parent = nullptr);

    // A newer version than this build: the update window opens (called on the UI thread;
    // the request's worker waits until it returns).
    std::function<void(const UpdateReply &)> onNewerVersion;
    // The ticker has items (HotInfo longer than 2 characters).
    std::function<void()> onStartTicker;

    // Starts the first request after delayMs. Only the first call counts: once started,
    // the requests go on by themselves until a reply has been applied, and after that no
    // request is made again in this run (the main window calls this on every show).
    void start(int delayMs = 10);
    QTimer *timer() { return &m_timer; }
    // A reply has been applied.
    bool applied() const { return m_state == State::Applied; }

private:
    void Timer1Timer();
    void apply(const UpdateReply &reply);
    void retry();

    enum class State { Idle, Running, Applied };
    UpdateRequestConfig m_config;
    QTimer m_timer;
    State m_state = State::Idle;
};
