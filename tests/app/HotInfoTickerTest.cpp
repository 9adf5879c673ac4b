/*
 * Table-driven tests for the hot-info ticker. Each case feeds an item string to start(), calls
 * tick() a few times and checks the text, colour, link cursor, next wait and running flag left by
 * every tick. A separate test checks that stepping onto an empty item drops the link, and
 * IsWebAddress is checked on its own for the rule that decides the hand cursor.
 */
#include "app/HotInfoTicker.h"
#include "common/WebAddress.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
// What one tick leaves behind.
struct Shown {
    // Expected state after one tick: intervalMs is the wait before the next tick, and running says
    // whether another tick is scheduled.
    const char *text;
    quint32 color;
    bool hand;
    int intervalMs;
    bool running;
};

struct TickerCase {
    const char *name;
    const char *hotInfo;
    std::vector<Shown> ticks;
};

// Test listings show a case by its name.
void PrintTo(const TickerCase &c, std::ostream *os) { *os << c.name; }

// Items are split at '|' into text@seconds@colour@address. The first tick shows item 1 when there
// is one, and later ticks wrap round: the first case shows B, A, B. The wait is seconds × 1000 (3
// gives 3000 ms), and an unparsable number gives 1000 ms. Colour 0 or an unparsable colour keeps
// the previous colour, which starts at 6710886.
const TickerCase kCases[] = {
    {"TwoItemsStartWithSecondAndColourCarriesOver",
     "A@5@255@https://news.example.com/a|B@3@0@",
     {{"B", 6710886, false, 3000, true},
      {"A", 255, true, 5000, true},
      {"B", 255, false, 3000, true}}}, // B keeps the red of A: its colour is 0
    {"ZeroSecondItemIsShownAndStopsTheTicker",
     "A@2@0@|B@0@0@",
     {{"B", 6710886, false, 0, false}}},
    {"SingleItemWithoutBarShowsOnceAndStops",
     "Only@10@0@",
     {{"Only", 6710886, false, 10000, false}}},
    {"LeadingBarGivesEmptyFirstItemThatOnlyShortensTheWait",
     "|B@3@0@",
     {{"B", 6710886, false, 3000, true},
      {"B", 6710886, false, 50, true},
      {"B", 6710886, false, 3000, true}}},
    {"ItemWithoutAtSignChangesNothing",
     "X@4@0@|plain text",
     {{"", 6710886, false, 500, true},
      {"X", 6710886, false, 4000, true},
      {"X", 6710886, false, 4000, true}}},
    {"BadSecondsAndColourTakeDefaults",
     "T@soon@red@http://x.example/|U",
     {{"", 6710886, false, 50, true}, // item 1 "U" has one character: 50 ms
      {"T", 6710886, true, 1000, true}}},
    {"OnlyWebAddressesGetTheHandCursor",
     "F@2@0@file:///etc/passwd|J@2@0@javascript:alert('http')|H@2@0@ftp://http.example/",
     {{"J", 6710886, false, 2000, true},
      {"H", 6710886, false, 2000, true},
      {"F", 6710886, false, 2000, true}}},
};

class HotInfoTickerTable : public ::testing::TestWithParam<TickerCase> {};
}

TEST_P(HotInfoTickerTable, ShowsItemsInOrder)
{
    const TickerCase &c = GetParam();
    HotInfoTicker t;
    t.start(QString::fromUtf8(c.hotInfo));
    EXPECT_TRUE(t.state().running);
    EXPECT_EQ(t.state().intervalMs, 500); // first tick after 500 ms
    for (size_t i = 0; i < c.ticks.size(); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        t.tick();
        const Shown &e = c.ticks[i];
        EXPECT_EQ(t.state().text, QString::fromUtf8(e.text));
        EXPECT_EQ(t.state().color, e.color);
        EXPECT_EQ(t.state().linkCursor, e.hand);
        // The cursor shown and hasLink() must agree after every tick, so a click acts exactly
        // where the hand appears.
        EXPECT_EQ(t.state().linkCursor, t.hasLink());
        EXPECT_EQ(t.state().intervalMs, e.intervalMs);
        EXPECT_EQ(t.state().running, e.running);
    }
}

INSTANTIATE_TEST_SUITE_P(HotInfo, HotInfoTickerTable, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HotInfoTicker, EmptyItemClearsTheLinkSoAClickOpensNothing)
{
    HotInfoTicker t;
    t.start("|A@5@0@https://a.example/");
    t.tick();
    EXPECT_EQ(t.url(), QStringLiteral("https://a.example/"));
    EXPECT_TRUE(t.hasLink());
    t.tick(); // the empty item 0
    EXPECT_EQ(t.index(), 0);
    EXPECT_TRUE(t.url().isEmpty());
    EXPECT_FALSE(t.hasLink());
}

TEST(WebAddress, AcceptsOnlyAbsoluteHttpAndHttps)
{
    struct Case { const char *address; bool ok; } cases[] = {
        {"http://example.com/", true}, {"HTTPS://example.com/a?b=1", true},
        {"file:///etc/passwd", false}, {"javascript:alert('http')", false},
        {"ftp://example.com/", false}, {"www.example.com/http", false},
        {"http:///nohost", false}, {"", false}, {"zvapp://http", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsWebAddress(QString::fromUtf8(c.address)), c.ok);
    }
}
