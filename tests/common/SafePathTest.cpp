#include "common/SafePath.h"

#include "common/Log.h"

#include <gtest/gtest.h>

TEST(SafePath, PieceForms)
{
    struct Case { const char *piece; PieceForm form; bool ok; };
    const Case cases[] = {
        {"1234567890", PieceForm::Digits, true},
        {"", PieceForm::Digits, false},
        {"12a", PieceForm::Digits, false},
        {"-1", PieceForm::Digits, false},
        {"123456789012345678901", PieceForm::Digits, false},
        {"0123456789abcdefABCDEF0123456789", PieceForm::Hex32, true},
        {"0123456789abcdef0123456789abcde", PieceForm::Hex32, false},
        {"0123456789abcdef0123456789abcdeg", PieceForm::Hex32, false},
        {"3d0d7e5fb2ce288813306e4d4636395e047a3d28", PieceForm::Hex40, true},
        {"3d0d7e5fb2ce288813306e4d4636395e047a3d2", PieceForm::Hex40, false},
        {"mp4", PieceForm::Extension, true},
        {"JPG", PieceForm::Extension, true},
        {"", PieceForm::Extension, false},
        {"j.pg", PieceForm::Extension, false},
        {"../x", PieceForm::Extension, false},
        {"zip-bak", PieceForm::Extension, false},
        {"聊天记录 2024 (1).html", PieceForm::FileName, true},
        {".hidden", PieceForm::FileName, true},
        {".", PieceForm::FileName, false},
        {"..", PieceForm::FileName, false},
        {"a/b", PieceForm::FileName, false},
        {"a\\b", PieceForm::FileName, false},
        {"a\nb", PieceForm::FileName, false},
        {"", PieceForm::FileName, false},
        {"abc/DB/MM.sqlite", PieceForm::RelativePath, true},
        {"abc", PieceForm::RelativePath, true},
        {"/etc/passwd", PieceForm::RelativePath, false},
        {"abc/../../etc", PieceForm::RelativePath, false},
        {"abc//DB", PieceForm::RelativePath, false},
        {"abc/", PieceForm::RelativePath, false},
        {"abc/./DB", PieceForm::RelativePath, false},
        {"abc\\..\\x", PieceForm::RelativePath, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.piece);
        EXPECT_EQ(IsSafePiece(QString::fromUtf8(c.piece), c.form), c.ok);
    }
}

TEST(SafePath, JoinStaysInsideTheFolder)
{
    EXPECT_EQ(SafeJoin(QStringLiteral("/data/back/"), QStringLiteral("12345"), PieceForm::Digits, QStringLiteral("mp4")),
              QStringLiteral("/data/back/12345.mp4"));
    EXPECT_EQ(SafeJoin(QStringLiteral("/data/back"), QStringLiteral("abc/DB/MM.sqlite"), PieceForm::RelativePath),
              QStringLiteral("/data/back/abc/DB/MM.sqlite"));
    EXPECT_EQ(SafeJoin(QStringLiteral("/data//back/Tmp/"), QStringLiteral("x"), PieceForm::FileName),
              QStringLiteral("/data/back/Tmp/x"));
    EXPECT_EQ(SafeJoin(QStringLiteral("/"), QStringLiteral("x"), PieceForm::FileName), QStringLiteral("/x"));
    const QString relative = SafeJoin(QStringLiteral("out"), QStringLiteral("x"), PieceForm::FileName);
    EXPECT_TRUE(relative.startsWith(QLatin1Char('/')) && relative.endsWith(QStringLiteral("/out/x")))
        << relative.toStdString();
}

TEST(SafePath, RefusedPieceIsLoggedAsWarningAndGivesEmptyPath)
{
    struct Case { const char *name; QString folder; QString piece; PieceForm form; QString ext; };
    const Case cases[] = {
        {"climbs out", QStringLiteral("/data/back"), QStringLiteral("../../etc/passwd"), PieceForm::RelativePath, {}},
        {"absolute name", QStringLiteral("/data/back"), QStringLiteral("/etc/passwd"), PieceForm::FileName, {}},
        {"bad extension", QStringLiteral("/data/back"), QStringLiteral("123"), PieceForm::Digits, QStringLiteral("/sh")},
        {"control character", QStringLiteral("/data/back"), QStringLiteral("a\x01" "b"), PieceForm::FileName, {}},
        {"no folder", QString(), QStringLiteral("x"), PieceForm::FileName, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int level = -1;
        QString text;
        SetLogSink([&](int l, const QString &t) { level = l; text = t; });
        const QString path = SafeJoin(c.folder, c.piece, c.form, c.ext);
        SetLogSink(nullptr);
        EXPECT_TRUE(path.isEmpty()) << path.toStdString();
        EXPECT_EQ(level, LogWarning);
        EXPECT_TRUE(text.startsWith(QStringLiteral("[SafePath]"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QChar(0x01))); // control characters are escaped in the log
    }
}
