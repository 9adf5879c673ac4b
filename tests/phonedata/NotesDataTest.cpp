// Note bodies: the real gzip bodies of ../shared/samples/notes, bodies that are cut
// short, locked or too large, the older notes' HTML, and the list titles.
#include "phonedata/NotesData.h"

#include "common/TextUtils.h"
#include "fixtures/PhoneData.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// The samples folder beside the project's root: <source root>/../shared/samples/notes.
QString samplesFolder()
{
    return QDir::cleanPath(QStringLiteral(ZV_SOURCE_ROOT "/../shared/samples/notes"));
}

} // namespace

TEST(NoteBodies, RealBodiesDecodeToTheTextThePhoneShowed)
{
    const QString folder = samplesFolder();
    if (!QDir(folder).exists())
        GTEST_SKIP() << "no real note samples at " << folder.toStdString();
    struct Case {
        const char *file;
        QString begins;
        QString ends;
    };
    const Case cases[] = {
        {"simple_note_protobuf_gzipped.bin", QStringLiteral("Title"), QStringLiteral("Title")},
        {"emoji_formatting_1_gzipped.bin", QStringLiteral("Emojis and formatting\n\n🚀1🚀2🕹️3"), {}},
        {"wide_characters_gzipped.bin", QStringLiteral("但他還是希望\n體驗看法覺得很大"), QString(QChar(0xFFFC)) + QStringLiteral("\n")},
        {"html_gzipped.bin", QStringLiteral("Things that mess HTML up\t\n\n<HTML>"), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QFile f(folder + QLatin1Char('/') + QLatin1String(c.file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const NoteText note = NewNoteText(f.readAll());
        ASSERT_TRUE(note.ok) << note.error.toStdString();
        EXPECT_TRUE(note.text.startsWith(c.begins)) << note.text.left(60).toStdString();
        if (!c.ends.isEmpty()) {
            EXPECT_TRUE(note.text.endsWith(c.ends));
        }
        EXPECT_FALSE(note.text.contains(QChar(0xFFFD)));   // nothing cut inside a character
    }
}

TEST(NoteBodies, BodiesThatCannotBeShownWhole)
{
    const QString text = QStringLiteral("会议记录\n1. 预算 🗓️");
    EXPECT_EQ(NewNoteText(fixtures::NoteStoreBody(text)).text, text);
    // A zlib stream (not gzip) is read too.
    EXPECT_EQ(NewNoteText(qCompress(fixtures::NoteStoreRecord(text)).mid(4)).text, text);
    // A record without its text field.
    EXPECT_EQ(NewNoteText(fixtures::Gzip(fixtures::NoteStoreRecordWithoutText())).text, QStringLiteral("No Expected."));

    // A stream cut short, enciphered bytes and an empty body do not inflate.
    QByteArray cut = fixtures::NoteStoreBody(text);
    cut.chop(cut.size() / 2);
    for (const QByteArray &bad : {cut, QByteArray(300, '\x5a'), QByteArray()}) {
        const NoteText note = NewNoteText(bad);
        EXPECT_FALSE(note.ok);
        EXPECT_FALSE(note.error.isEmpty());
        EXPECT_TRUE(note.text.isEmpty());
    }

    // Inflating is capped.
    const QByteArray big = fixtures::Gzip(QByteArray(1 << 20, 'a'));
    EXPECT_TRUE(InflateNoteData(big).ok);
    const NoteInflate capped = InflateNoteData(big, 4096);
    EXPECT_FALSE(capped.ok);
    EXPECT_TRUE(capped.data.isEmpty());

    // A record whose text length runs past its end gives what is there, no more.
    QByteArray record = fixtures::NoteStoreRecord(QStringLiteral("abcdef"));
    const qsizetype at = record.indexOf("abcdef");
    ASSERT_GT(at, 0);
    record = record.left(at + 3);   // the length still says 6
    EXPECT_EQ(NewNoteText(fixtures::Gzip(record)).text, QStringLiteral("abc"));
}

TEST(NoteBodies, OlderNotesHtmlBecomesLines)
{
    EXPECT_EQ(OldNoteText(QStringLiteral("a<br>b<br />c<div>d</div>")), QStringLiteral("a\r\nb\r\ncd"));
    EXPECT_EQ(OldNoteText(QStringLiteral("x<br/>y &amp; <BR>z")), QStringLiteral("x\r\ny &amp; z"));
}

TEST(NoteTitles, CutAt24BytesOfTheCodePageKeepingWholeCharacters)
{
    EXPECT_EQ(NoteListTitle(QString(30, QChar(0x5907))), QString(12, QChar(0x5907)) + QStringLiteral("..."));
    EXPECT_EQ(NoteListTitle(QStringLiteral("short")), QStringLiteral("short"));
    EXPECT_EQ(NoteListTitle(QString(24, QLatin1Char('a'))), QString(24, QLatin1Char('a')));
    // 23 ASCII bytes, then a double-byte character that would take bytes 24 and 25.
    EXPECT_EQ(NoteListTitle(QString(23, QLatin1Char('a')) + QStringLiteral("备x")),
              QString(23, QLatin1Char('a')) + QStringLiteral("..."));
    // Emoji stay emoji (not "?"), counted as their two stand-in bytes.
    EXPECT_EQ(NoteListTitle(QStringLiteral("旧的 😀")), QStringLiteral("旧的 😀"));
    EXPECT_EQ(NoteListTitle(QStringLiteral("😀").repeated(13)), QStringLiteral("😀").repeated(12) + QStringLiteral("..."));
}
