/*
 * Tests the update check. A request object is turned into a compact JSON payload, enciphered with
 * the shared key into a URL for each address, and UPI_Strat tries the addresses in order until one
 * answers. The injected TextGetter decides every answer: either a reply built by replyWith or a
 * string beginning with {@Error}, which counts as a failed address. DecodeReply deciphers each
 * reply member into UpdateReply. UpdateRequester runs the same cycle from its timer and calls
 * onNewerVersion or onStartTicker from the decoded reply.
 */
#include "app/UpdateRequest.h"
#include "common/Log.h"
#include "common/StrCipher.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

namespace {
// The test and the code under test must use the same key, since it both enciphers the test's
// replies and deciphers the request URLs.
const QString kKey = QStringLiteral("Rpw#K8ncXzue7Lg5");
const QStringList kAddresses = {QStringLiteral("https://a.test/"), QStringLiteral("https://b.test/"),
                                QStringLiteral("https://c.test/")};

// A reply as the service writes it: every member enciphered.
QString replyWith(const QMap<QString, QString> &members)
{
    // Resp stays in the clear, and only the members passed in are enciphered, with the same flag
    // that the URL check below deciphers with.
    QJsonObject o{{QStringLiteral("Resp"), QStringLiteral("1")}};
    for (auto it = members.begin(); it != members.end(); ++it)
        o.insert(it.key(), AESEncryptStr(it.value(), kKey, true));
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
}

TEST(UpdateRequest, PayloadCarriesTheThreeMembersInOrder)
{
    const QString payload = BuildPayload(BuildRequestObject(123, QStringLiteral("abc")));
    // Members come out in key order with string values. p_appver 12073031 matches the about box's
    // 1.20.7303.1 with its dots dropped.
    EXPECT_EQ(payload, QStringLiteral("{\"p_aid\":\"123\",\"p_appver\":\"12073031\",\"p_gsn\":\"abc\"}"));
    const QString url = RequestUrl(kAddresses[0], payload, kKey);
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://a.test/v2/update/upi.php?payload=")));
    // The text after the = sign is the enciphered payload, and deciphering it with the key must
    // give the exact payload back.
    EXPECT_EQ(AESDecryptStr(url.section(QLatin1Char('='), 1), kKey, true), payload);
}

TEST(UpdateRequest, FirstAddressFailsSecondAnswersExactlyTwoRequests)
{
    QStringList asked;
    const TextGetter get = [&](const QString &url) {
        asked << url;
        // The first call fails with the {@Error} prefix, and every later call answers with version
        // 5.
        return asked.size() == 1 ? QStringLiteral("{@Error}Connection refused") : replyWith({{"j_1", "5"}});
    };
    UpdateReply reply;
    EXPECT_TRUE(UPI_Strat(BuildRequestObject(10000, "m"), kAddresses, kKey, get, &reply));
    // UPI_Strat stops at the first address that answers, so the third address is never asked.
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].startsWith(kAddresses[1]));
    EXPECT_EQ(reply.q_AppVerCode, 5);
}

TEST(UpdateRequest, AllAddressesFailingIsNoReply)
{
    int calls = 0;
    UpdateReply reply;
    EXPECT_FALSE(UPI_Strat(BuildRequestObject(10000, "m"), kAddresses, kKey,
                           [&](const QString &) { ++calls; return QStringLiteral("{@Error}timeout"); }, &reply));
    // Every address is tried exactly once, and then the call gives up.
    EXPECT_EQ(calls, 3);
}

TEST(UpdateRequest, ReplyMembersDecodeAndMissingOnesAreEmpty)
{
    const UpdateReply r = DecodeReply(replyWith({{"j_1", "12073032"}, {"j_5", "x"}, {"j_31", "ab"},
                                                 {"j_13", "https://svc"}, {"j_15", "2"}}), kKey);
    EXPECT_EQ(r.q_AppVerCode, 12073032);
    // j_5 holds x, which does not parse as an integer, so q_AppUpType stays 0.
    EXPECT_EQ(r.q_AppUpType, 0);  // not an integer
    EXPECT_EQ(r.server.HotInfo, QStringLiteral("ab"));
    EXPECT_EQ(r.server.ServiceLink, QStringLiteral("https://svc"));
    EXPECT_EQ(r.server.ServiceQrMode, 2);
    // Members absent from the reply read as empty strings.
    EXPECT_TRUE(r.server.ModuleSwitch.isEmpty());
    EXPECT_TRUE(r.server.SiblingExe.isEmpty());
}

TEST(UpdateRequest, ReplyThatIsNotJsonIsLoggedAndReadsEmpty)
{
    QStringList lines;
    SetLogSink([&](int, const QString &t) { lines << t; });
    const UpdateReply r = DecodeReply(QStringLiteral("Resp but not json"), kKey);
    SetLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1);
    // A non-JSON reply yields one log line with these tags, and the reply decodes to all defaults.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[Main][UPI_Strat][JSONCreate]")));
    EXPECT_EQ(r.q_AppVerCode, 0);
    EXPECT_TRUE(r.server.SiblingUrl.isEmpty());
}

// One reply for the requester: the version and ticker text it carries, and which callbacks should
// fire.
struct VersionCase {
    const char *name;
    const char *version;
    const char *hotInfo;
    bool opensUpdate;
    bool startsTicker;
};

// Test listings show a case by its name.
static void PrintTo(const VersionCase &c, std::ostream *os) { *os << c.name; }

class UpdateApply : public ::testing::TestWithParam<VersionCase> {};

TEST_P(UpdateApply, NewerVersionAndTickerFollowTheReply)
{
    const VersionCase c = GetParam();
    UpdateRequestConfig config;
    config.addresses = kAddresses;
    config.key = kKey;
    // Every address gets the same reply, so the first request already answers.
    config.get = [&](const QString &) { return replyWith({{"j_1", c.version}, {"j_31", c.hotInfo}}); };
    UpdateRequester requester(config);
    bool opened = false, ticker = false;
    requester.onNewerVersion = [&](const UpdateReply &) { opened = true; };
    requester.onStartTicker = [&] { ticker = true; };
    requester.start(0);
    // The reply is applied through the event loop, so events are pumped until a callback fires,
    // for at most 200 rounds.
    for (int i = 0; i < 200 && !opened && !ticker; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // Give the apply step time to finish when nothing is expected to happen.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    EXPECT_EQ(opened, c.opensUpdate);
    EXPECT_EQ(ticker, c.startsTicker);
    EXPECT_FALSE(requester.timer()->isActive());  // a reply ends the requests
}

// 12073031 equals the running version, and 12073032 is newer. Version 1 is older, so those two
// cases test only the ticker, which starts for the three-character text a@1 but not for the
// two-character ab.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateApply, ::testing::Values(
    VersionCase{"SameVersionOpensNothing", "12073031", "", false, false},
    VersionCase{"NextVersionOpensUpdate", "12073032", "", true, false},
    VersionCase{"TwoCharacterTickerDoesNotStart", "1", "ab", false, false},
    VersionCase{"ThreeCharacterTickerStarts", "1", "a@1", false, true}),
    [](const ::testing::TestParamInfo<VersionCase> &i) { return std::string(i.param.name); });
