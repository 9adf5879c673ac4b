// The contacts export: the ticked items become the rows of one workbook, read back here.

#include "messaging/contacts/ContactsExport.h"

#include "common/TextUtils.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"
#include "support/XlsxRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

QString item(const QString &yid, const QString &rname, const QString &wid)
{
    return QStringLiteral("<Yid>%1</Yid><uin></uin><Rname>%2</Rname><Wid>%3</Wid>").arg(yid, rname, wid);
}

} // namespace

TEST(ContactsExport, WritesOneRowPerTickedItemInListOrder)
{
    const QString folder = testenv::makeTempDir();
    const QStringList items{
        item(QStringLiteral("wxid_zhangsan"), UrlEncode(QStringLiteral("老同学 张三😊")), QStringLiteral("zs_1988")),
        item(QStringLiteral("wxid_a%2Bb"), UrlEncode(QStringLiteral("A&B")), QStringLiteral("a%2Bb")),
        // A name that does not decode is kept as sent; a missing tag gives an empty cell.
        QStringLiteral("<Yid>wxid_x</Yid><Rname>100%</Rname>"),
        QStringLiteral("<YID>wxid_case</YID><rname>Case</rname><WID>c</WID>"),
    };
    const QDateTime start(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    int announced = -1;
    const ContactsExportResult r =
        WriteContactsWorkbook(items.join(QLatin1Char(',')), folder, start, [&announced](int n) { announced = n; });
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    EXPECT_EQ(announced, 4);
    EXPECT_EQ(r.rows, 4);
    EXPECT_EQ(r.path, QDir(folder).filePath(QStringLiteral("ZvMuexportAddr_20240305070809045.xlsx")));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(r.path).fileName()});

    const QList<QStringList> rows = testxlsx::readWorkbook(r.path);
    const QList<QStringList> expected{
        {QStringLiteral("名称"), QStringLiteral("wxid"), QStringLiteral("微信号")},
        {QStringLiteral("老同学 张三😊"), QStringLiteral("wxid_zhangsan"), QStringLiteral("zs_1988")},
        {QStringLiteral("A&B"), QStringLiteral("wxid_a+b"), QStringLiteral("a%2Bb")},
        {QStringLiteral("100%"), QStringLiteral("wxid_x")},
        {QStringLiteral("Case"), QStringLiteral("wxid_case"), QStringLiteral("c")},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows.at(i), expected.at(i)) << "row " << i;

    // A second export a millisecond later is a second file beside the first.
    const ContactsExportResult second = WriteContactsWorkbook(items.first(), folder, start.addMSecs(1));
    ASSERT_TRUE(second.ok);
    EXPECT_NE(second.path, r.path);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST(ContactsExport, AFailedWriteLeavesNoWorkbookAndSaysWhy)
{
    const QString parent = testenv::makeTempDir();
    // The folder is a file: nothing can be written into it.
    const QString notAFolder = parent + QStringLiteral("/file");
    ASSERT_TRUE(testenv::writeFile(notAFolder, "x"));
    const ContactsExportResult r =
        WriteContactsWorkbook(QStringLiteral("<Yid>a</Yid>"), notAFolder, QDateTime::currentDateTime());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(QDir(parent).entryList(QDir::Files), QStringList{QStringLiteral("file")});

    // An existing file of the same name is never overwritten: the workbook gets a new name.
    const QString folder = testenv::makeTempDir();
    const QDateTime when(QDate(2024, 3, 5), QTime(7, 8, 9, 45));
    ASSERT_TRUE(testenv::writeFile(QDir(folder).filePath(ContactsWorkbookName(when)), "mine"));
    const ContactsExportResult clash = WriteContactsWorkbook(QStringLiteral("<Yid>a</Yid>"), folder, when);
    ASSERT_TRUE(clash.ok) << qPrintable(clash.error);
    EXPECT_EQ(clash.path, QDir(folder).filePath(QStringLiteral("ZvMuexportAddr_20240305070809045 (2).xlsx")));
    QFile kept(QDir(folder).filePath(ContactsWorkbookName(when)));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("mine"));
    EXPECT_EQ(testxlsx::readWorkbook(clash.path).size(), 2);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

// Texts the sheet's XML cannot hold as they are (U+FFFE, U+FFFF, control characters) or
// that read as its escapes come back from the workbook, read strictly, as sent.
TEST(ContactsExport, WorkbookCarriesEveryTextAsSent)
{
    const QString folder = testenv::makeTempDir();
    QStringList items;
    QList<QStringList> expected{{QStringLiteral("名称"), QStringLiteral("wxid"), QStringLiteral("微信号")}};
    for (const QString &text : testxlsx::hostileTexts()) {
        const QString yid = QStringLiteral("wxid_") + text;
        items << item(UrlEncode(yid), UrlEncode(text), text);
        expected << QStringList{text, yid, text};
    }
    const ContactsExportResult r = WriteContactsWorkbook(items.join(QLatin1Char(',')), folder, QDateTime::currentDateTime());
    ASSERT_TRUE(r.ok) << qPrintable(r.error);
    EXPECT_EQ(testxlsx::readWorkbook(r.path), expected);
}
