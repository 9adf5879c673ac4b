// What every exported page shares: page counting and the pager.
#include "export/ExportPages.h"

#include <gtest/gtest.h>

TEST(ExportPages, PageCountAndPager)
{
    // A page holds up to 1000 rows: 1000 gives one page, 1001 two, 2001 three, and zero rows still
    // make one page.
    const struct { qint64 rows; int pages; } counts[] = {{0, 1}, {1, 1}, {1000, 1}, {1001, 2}, {2000, 2}, {2001, 3}};
    for (const auto &c : counts) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(ExportPageCount(c.rows), c.pages);
    }
    // A single page gets no pager; the current page is a span, other pages are links to
    // "<n>.html", and the third argument adds the "nob" class.
    EXPECT_EQ(ExportPager(1, 1, false), QString());
    EXPECT_EQ(ExportPager(1, 2, false),
              QStringLiteral("<table width=\"100%\" id=\"mytab\" border=\"0\" class=\"t1\"><tr><td class=\"page\">"
                             "<span class=\"current\">1</span><a href=\"2.html\">2</a></td></tr></table>"));
    EXPECT_EQ(ExportPager(2, 2, true),
              QStringLiteral("<table width=\"100%\" id=\"mytab\" border=\"0\" class=\"t1\"><tr><td class=\"page nob\">"
                             "<a href=\"1.html\">1</a><span class=\"current\">2</span></td></tr></table>"));
}
