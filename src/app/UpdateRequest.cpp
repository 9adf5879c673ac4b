/*
 * Asks the update service for the latest version and the server settings. A msgpack request object
 * is turned into a JSON payload, enciphered into a URL, and tried on up to three base addresses.
 * The enciphered JSON reply is decoded into an UpdateReply. UpdateRequester runs this once after a
 * start delay, on a blocking worker job. The result goes back to the interface thread, which
 * either applies the reply (server settings, newer-version hook, ticker hook) or retries every 5
 * seconds until a reply arrives.
 */
#include "app/UpdateRequest.h"

#include "common/Log.h"
#include "common/StrCipher.h"
#include "common/WebFetch.h"
#include "common/Jobs.h"

#include <QJsonDocument>
#include <QPointer>
#include <QJsonObject>
#include <QJsonParseError>
#include <map>
#include <msgpack.hpp>
#include <string>

namespace {
using MsgMap = std::map<std::string, std::string>;

const char kAgentNoMember[] = "ap_AgentNo";
const char kMachineMember[] = "ap_g_sn";
const char kVersionMember[] = "ap_appver";

// The user agent and the marker that makes an answer a reply.
const QString kRequestAgent = QStringLiteral("NJZWBUW95900553");
const QString kReplyMarker = QStringLiteral("Resp");
const QString kFailureMarker = QStringLiteral("{@Error}");

int toIntOrZero(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}
}

// The three members are the agent number as decimal text, the machine id and the version text.
QByteArray BuildRequestObject(int agentNo, const QString &machineId)
{
    MsgMap m{{kAgentNoMember, QString::number(agentNo).toStdString()},
             {kMachineMember, machineId.toStdString()},
             {kVersionMember, kAppVerText.toStdString()}};
    msgpack::sbuffer buf;
    msgpack::pack(buf, m);
    return QByteArray(buf.data(), int(buf.size()));
}

// Unpacks the request object back into a string map. Bytes that are not a string map are logged
// and give "". Member values are inserted into the JSON without any escaping.
QString BuildPayload(const QByteArray &requestObject)
{
    MsgMap m;
    try {
        const msgpack::object_handle h = msgpack::unpack(requestObject.constData(), size_t(requestObject.size()));
        m = h.get().as<MsgMap>();
    } catch (const std::exception &e) {
        WriteLog(LogError, QStringLiteral("[Main][UPI_Strat][Payload]") + QString::fromUtf8(e.what()));
        return {};
    }
    // A member the map lacks reads as "", because operator[] inserts an empty string.
    const auto member = [&](const char *name) { return QString::fromStdString(m[name]); };
    return QStringLiteral("{\"p_aid\":\"") + member(kAgentNoMember) + QStringLiteral("\",\"p_appver\":\"")
         + member(kVersionMember) + QStringLiteral("\",\"p_gsn\":\"") + member(kMachineMember)
         + QStringLiteral("\"}");
}

// The base must end in a slash, as the path is appended directly.
QString RequestUrl(const QString &base, const QString &payload, const QString &key)
{
    return base + QStringLiteral("v2/update/upi.php?payload=") + AESEncryptStr(payload, key, true);
}

UpdateReply DecodeReply(const QString &answer, const QString &key)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &err);
    QJsonObject obj;
    // Text that is not a JSON object is logged and leaves obj empty. Every field then reads "",
    // and the numbers read 0.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString why = err.error != QJsonParseError::NoError ? err.errorString()
                                                                  : QStringLiteral("not a JSON object");
        WriteLog(LogError, QStringLiteral("[Main][UPI_Strat][JSONCreate]") + why);
    } else {
        obj = doc.object();
    }
    // Every member is a cipher text; a missing member reads as "", which deciphers to "".
    const auto text = [&](const char *name) {
        const QString v = obj.value(QLatin1String(name)).toString();
        return v.isEmpty() ? QString() : AESDecryptStr(v, key, true);
    };
    UpdateReply r;
    // Numbers that are missing or not integers become 0, for example "12a" gives 0.
    r.q_AppVerCode = toIntOrZero(text("j_1"));
    r.q_AppExt = text("j_2");
    r.q_AppUpInfo = text("j_3");
    r.q_AppUpUrl = text("j_4");
    r.q_AppUpExe = text("j_14");
    r.q_AppUpType = toIntOrZero(text("j_5"));
    r.server.ServiceLink = text("j_13");
    r.server.ServiceQrMode = toIntOrZero(text("j_15"));
    r.server.ModuleSwitch = text("j_20");
    r.server.MinDriverVer = text("j_22");
    r.server.SiblingUrl = text("j_28");
    r.server.SiblingExe = text("j_29");
    r.server.SiblingKey = text("j_30");
    r.server.HotInfo = text("j_31");
    return r;
}

// Returns false and leaves *reply untouched when no answer carries the reply marker.
bool UPI_Strat(const QByteArray &requestObject, const QStringList &addresses, const QString &key,
               const TextGetter &get, UpdateReply *reply)
{
    const QString payload = BuildPayload(requestObject);
    QString answer;
    // Only the first three addresses are tried. The loop stops at the first answer without the
    // failure marker, so after three failures the last failing answer is the one checked below.
    for (const QString &base : addresses.mid(0, 3)) {
        answer = get(RequestUrl(base, payload, key));
        if (!answer.contains(kFailureMarker))
            break;
    }
    if (!answer.contains(kReplyMarker))
        return false;
    *reply = DecodeReply(answer, key);
    return true;
}

UpdateRequester::UpdateRequester(UpdateRequestConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
    if (!m_config.get) {
        // When the config brings no getter, the HTTP getter is used; a config with its own getter
        // replaces the network.
        m_config.get = [](const QString &url) { return HttpGetText(url, kReplyMarker, kRequestAgent, true); };
    }
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &UpdateRequester::Timer1Timer);
}

void UpdateRequester::start(int delayMs)
{
    // Only an idle requester starts. Calls while running or after a reply do nothing.
    if (m_state != State::Idle)
        return;
    m_state = State::Running;
    m_timer.setInterval(delayMs);
    m_timer.start();
}

void UpdateRequester::Timer1Timer()
{
    m_timer.stop();
    const QByteArray request = BuildRequestObject(m_config.agentNo, m_config.machineId);
    // The worker gets copies of the request and the config, and a QPointer, so it never touches
    // members of a requester that may be gone.
    const UpdateRequestConfig config = m_config;
    QPointer<UpdateRequester> self(this);
    PostBlockingJob(QStringLiteral("UPI_Strat"), [self, request, config](const QString &) {
        UpdateReply reply;
        const bool replied = UPI_Strat(request, config.addresses, config.key, config.get, &reply);
        // The worker blocks until apply or retry has run on the interface thread. A requester
        // deleted in between is skipped.
        RunOnUiThreadAndWait([&] {
            if (!self)
                return;
            if (replied)
                self->apply(reply);
            else
                self->retry();
        });
    });
}

void UpdateRequester::apply(const UpdateReply &reply)
{
    m_timer.stop();
    m_state = State::Applied;
    SetServerSettings(reply.server);
    // Only a strictly higher version code counts. Without a handler it is only logged.
    if (reply.q_AppVerCode > kAppVerCode) {
        if (onNewerVersion)
            onNewerVersion(reply);
        else
            WriteLog(LogHint, QStringLiteral("[Main][UPI_Strat]newer version ") + QString::number(reply.q_AppVerCode));
    }
    // HotInfo longer than two characters starts the ticker, when a handler is set.
    if (reply.server.HotInfo.size() > 2 && onStartTicker)
        onStartTicker();
}

void UpdateRequester::retry()
{
    // The timer repeats, but Timer1Timer stops it first, so each failure schedules exactly one new
    // try 5000 ms later.
    m_timer.setInterval(5000);
    m_timer.start();
}
