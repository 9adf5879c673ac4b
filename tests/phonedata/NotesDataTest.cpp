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

// The real samples' folder: <source root>/../shared/samples/notes unless the build names
// another samples folder.
QString samplesFolder()
{
    return QDir::cleanPath(QStringLiteral(ZV_SAMPLES_DIR "/notes"));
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
    // A record without its text field is an empty note.
    const NoteText none = NewNoteText(fixtures::Gzip(fixtures::NoteStoreRecordWithoutText()));
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.text, QString());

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

    // A record cut inside its text: the lengths say more than is there, so no text at
    // all rather than bytes of unknown meaning.
    QByteArray record = fixtures::NoteStoreRecord(QStringLiteral("abcdef"));
    const qsizetype at = record.indexOf("abcdef");
    ASSERT_GT(at, 0);
    record = record.left(at + 3);   // the length still says 6
    EXPECT_EQ(NewNoteText(fixtures::Gzip(record)).text, QString());
}

TEST(NoteBodies, TextIsTakenWhereItStandsInTheRecord)
{
    using fixtures::ProtoField;
    const QString shortText = QStringLiteral("清单：牛奶、面包 🍞");
    const QString longText = QStringLiteral("第0行\n").repeated(3000);   // 24,000 bytes: a three-byte length
    struct Case {
        const char *name;
        QByteArray record;
        QString text;
    };
    const Case cases[] = {
        {"the phone's usual layout", fixtures::NoteStoreRecord(shortText), shortText},
        {"another layout: fields before the document, runs before the text", fixtures::NoteStoreRecordOtherLayout(shortText), shortText},
        {"another layout with a long text", fixtures::NoteStoreRecordOtherLayout(longText), longText},
        {"the text field repeated: the first counts",
         ProtoField(2, ProtoField(3, ProtoField(2, "first") + ProtoField(2, "second"))), QStringLiteral("first")},
        {"a note without text but runs holding 0x12 bytes",
         ProtoField(2, ProtoField(3, ProtoField(5, QByteArray::fromHex("1203414243")))), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NoteText note = NewNoteText(fixtures::Gzip(c.record));
        EXPECT_TRUE(note.ok);
        EXPECT_EQ(note.text, c.text);
        EXPECT_FALSE(note.text.contains(QChar(0xFFFD)));
    }
}

// Records whose varints or lengths lie (found by fuzzing the note reader): each is read
// within its bytes and shown as an empty note.
TEST(NoteBodies, LyingLengthsGiveAnEmptyNote)
{
    using fixtures::ProtoField;
    using fixtures::ProtoVarint;
    const auto inRecord = [](const QByteArray &note) { return ProtoField(2, QByteArray::fromHex("08001000") + ProtoField(3, note)); };
    struct Case {
        const char *name;
        QByteArray record;
    };
    const Case cases[] = {
        // The fuzzer's input: a text length with bit 63 set (once a signed overflow).
        {"text length with bit 63 set (bare document)", QByteArray::fromHex("080010001a011281818181 81ffff818103")},
        {"text length with bit 63 set", inRecord(QByteArray::fromHex("1281818181 81ffff818103") + "abc")},
        {"text length of 2^64 - 1", inRecord(QByteArray::fromHex("12") + ProtoVarint(~0ULL) + "abc")},
        {"text length one past the note", inRecord(QByteArray::fromHex("1204") + "abc")},
        {"varint of eleven bytes", inRecord(QByteArray::fromHex("12ffffffffffffffffffff01") + "abc")},
        {"varint cut by the end", inRecord(QByteArray::fromHex("12ff"))},
        {"note length past the document", ProtoField(2, QByteArray::fromHex("1a7f") + ProtoField(2, "abc"))},
        {"document length past the record", QByteArray::fromHex("127f") + ProtoField(3, ProtoField(2, "abc"))},
        {"a group before the text", inRecord(QByteArray::fromHex("1b") + ProtoField(2, "abc"))},
        {"field number 0 before the text", inRecord(QByteArray::fromHex("0200") + ProtoField(2, "abc"))},
        {"fixed64 cut by the end", inRecord(QByteArray::fromHex("0901020304"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const NoteText note = NewNoteText(fixtures::Gzip(c.record));
        EXPECT_TRUE(note.ok);
        EXPECT_EQ(note.text, QString());
        EXPECT_EQ(GetNoteText(BytesToHex(c.record)), QString());
    }
}

TEST(NoteBodies, OlderNotesHtmlBecomesLines)
{
    EXPECT_EQ(OldNoteText(QStringLiteral("a<br>b<br />c<div>d</div>")), QStringLiteral("a\r\nb\r\ncd"));
    EXPECT_EQ(OldNoteText(QStringLiteral("x<br/>y &amp; <BR>z")), QStringLiteral("x\r\ny &amp; z"));
    EXPECT_EQ(OldNoteText(QStringLiteral("<<br>>a<br/><br>b")), QStringLiteral("a\r\n\r\nb"));
    // A body as long as a backup's value may be, of line breaks and tags only: read in
    // one pass (removing one at a time takes hours).
    const QString body = QStringLiteral("<br><p>中</p><br />").repeated(1 << 20);
    EXPECT_EQ(OldNoteText(body), QStringLiteral("\r\n中\r\n").repeated(1 << 20));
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
