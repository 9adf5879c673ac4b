// Writes the seed corpora of the fuzz targets, made from the test fixtures: a small
// backup of an older phone (Manifest.mbdb) with two messaging accounts and the phone's
// databases, whose files, blobs and message texts are taken apart by kind, the phone's
// databases whole (some merged into one file), plus the full-text index the recovery
// tests use, cut into pages.
//
// Usage: fuzz_seeds <folder>   writes <folder>/<target>/<name> (the folder is emptied first)

#include "fixtures/BackupBuilder.h"
#include "fixtures/ChatAccount.h"
#include "fixtures/ContactsAccount.h"
#include "fixtures/FtsFixtures.h"
#include "fixtures/HostileFiles.h"
#include "fixtures/MbdbWriter.h"
#include "fixtures/MediaFixture.h"
#include "fixtures/MessagingDbBuilder.h"
#include "fixtures/PhoneData.h"
#include "fixtures/PlistFixture.h"
#include "phonedata/NotesData.h"
#include "support/TestEnv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>

using namespace fixtures;

namespace {

// Seeds per target at most: the corpora stay small enough for the short runs.
constexpr int kMaxSeeds = 80;

class Corpora
{
public:
    explicit Corpora(const QString &root) : m_root(root) {}

    void add(const QString &target, const QString &name, const QByteArray &bytes)
    {
        if (m_count.value(target) >= kMaxSeeds)
            return;
        const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12);
        if (m_seen.contains(target + QString::fromLatin1(hash)))
            return;
        m_seen.insert(target + QString::fromLatin1(hash));
        QDir().mkpath(m_root + QLatin1Char('/') + target);
        QFile f(m_root + QLatin1Char('/') + target + QLatin1Char('/') + name + QLatin1Char('-')
                + QString::fromLatin1(hash));
        if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size())
            m_count[target] += 1;
    }
    void report() const
    {
        for (auto it = m_count.begin(); it != m_count.end(); ++it)
            std::printf("%-16s %d seeds\n", qPrintable(it.key()), it.value());
    }

private:
    QString m_root;
    QHash<QString, int> m_count;
    QSet<QString> m_seen;
};

QByteArray one(quint8 b) { return QByteArray(1, char(b)); }

// Every text or blob value of a database, by column name, to the target that reads it.
void harvestDatabase(Corpora &out, const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
    }
    QStringList tables;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'table'", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    for (const QString &table : tables) {
        const QByteArray sql = "select * from \"" + QString(table).replace(QLatin1Char('"'), QStringLiteral("\"\"")).toUtf8() + '"';
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            continue;
        }
        int row = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const QString column = QString::fromUtf8(sqlite3_column_name(st, c));
                const int type = sqlite3_column_type(st, c);
                if (type != SQLITE_BLOB && type != SQLITE_TEXT)
                    continue;
                const QByteArray value(static_cast<const char *>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
                const QString name = table.left(24) + QLatin1Char('-') + column;
                if (column.startsWith(QLatin1String("dbContact"))) {
                    out.add(QStringLiteral("contact_blob"), name, value);
                } else if (column == QLatin1String("attributedBody")) {
                    out.add(QStringLiteral("sms_body"), name, value);
                } else if (column == QLatin1String("ZDATA")) {
                    out.add(QStringLiteral("note_body"), name, one(1) + value);
                    const NoteInflate inflated = InflateNoteData(value);
                    if (inflated.ok)
                        out.add(QStringLiteral("note_body"), name + QStringLiteral("-record"), one(0) + inflated.data);
                } else if (column == QLatin1String("Message") || column == QLatin1String("ConStrRes2")) {
                    if (value.contains('<') || value.contains('%'))
                        out.add(QStringLiteral("message_xml"), name, one(row % 2) + value);
                }
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// The backup's files by what they hold.
void harvestFolder(Corpora &out, const QString &folder)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = f.readAll();
        const QString name = it.fileName().left(24);
        if (bytes.startsWith("SQLite format 3"))
            harvestDatabase(out, path);
        else if (bytes.startsWith("mbdb"))
            out.add(QStringLiteral("mbdb"), name, bytes);
        else if (bytes.startsWith("bplist") || bytes.startsWith("<?xml"))
            out.add(QStringLiteral("plist"), name, bytes);
        else if (path.contains(QLatin1String("/session/data/")))
            out.add(QStringLiteral("session_file"), name, bytes);
    }
}

// The pages of a full-text index: leaf table pages for the carver (one seed per layout
// flag set), index pages with their live records for the id map.
void harvestFtsPages(Corpora &out, const FtsDb &db, int fdbtype)
{
    QFile f(db.path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray file = f.readAll();
    int pageSize = qFromBigEndian<quint16>(file.constData() + 16);
    if (pageSize == 1)
        pageSize = 65536;
    for (qsizetype at = 0; at + pageSize <= file.size(); at += pageSize) {
        const qsizetype header = at == 0 ? 100 : 0;
        const QByteArray page = file.mid(at, pageSize);
        const quint8 kind = quint8(page.at(header));
        const QString name = QStringLiteral("fdb%1-page%2").arg(fdbtype).arg(at / pageSize + 1);
        if (kind == 0x0D && header == 0) {
            out.add(QStringLiteral("leaf_page"), name, one(quint8(fdbtype | 4 | 8)) + page);
            out.add(QStringLiteral("leaf_page"), name + QStringLiteral("-plain"), one(quint8(fdbtype)) + page);
        } else if (kind == 0x0A) {
            // An index leaf cell is the payload size (a varint) and the record: the live
            // record starts after the varint.
            const int cells = qFromBigEndian<quint16>(page.constData() + header + 3);
            QByteArray live;
            int taken = 0;
            for (int i = 0; i < cells && taken < 15; ++i) {
                const int cell = qFromBigEndian<quint16>(page.constData() + header + 8 + 2 * i);
                int p = cell;
                while (p < pageSize && (quint8(page.at(p)) & 0x80))
                    ++p;
                if (p + 1 >= pageSize)
                    continue;
                live += char((p + 1) >> 8);
                live += char((p + 1) & 0xFF);
                ++taken;
            }
            out.add(QStringLiteral("fts_id_map"), name, one(quint8(taken)) + live + page);
        }
    }
}

// The first column of every row of a query, as text.
QStringList column(sqlite3 *db, const char *sql)
{
    QStringList values;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return values;
}

// One database file holding the tables of several, for the targets that read one file as
// every database a window opens: a copy of the first file, then each other file's tables
// and indexes made by its own statements (a full-text table makes its shadow tables) and
// filled from it. A table the copy has already keeps its rows. "" on failure.
QByteArray mergedDatabase(const QString &out, const QStringList &files)
{
    QFile::remove(out);
    if (files.isEmpty() || !QFile::copy(files.first(), out))
        return {};
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(out.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    const auto exec = [db](const QString &sql) {
        return sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    for (const QString &file : files.mid(1)) {
        QString quoted = file;
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        ok = ok && exec(QStringLiteral("ATTACH DATABASE '%1' AS src").arg(quoted));
        // A statement whose name the copy has already fails and is left out.
        const char *schema = "select sql from src.sqlite_master where sql is not null and name not like 'sqlite_%' "
                             "order by type = 'index', rowid";
        for (const QString &sql : column(db, schema))
            exec(sql);
        for (QString table : column(db, "select name from src.sqlite_master where type = 'table' and name not like "
                                        "'sqlite_%' and sql not like 'CREATE VIRTUAL%'"))
            ok = ok && exec(QStringLiteral("INSERT OR IGNORE INTO main.\"%1\" SELECT * FROM src.\"%1\"")
                                .arg(table.replace(QLatin1Char('"'), QStringLiteral("\"\""))));
        ok = ok && exec(QStringLiteral("DETACH DATABASE src"));
    }
    sqlite3_close(db);
    return ok ? testenv::readFile(out) : QByteArray();
}

QByteArray tone(int frames, int channels, int bits)
{
    QByteArray pcm;
    for (int i = 0; i < frames * channels; ++i) {
        const double v = std::sin(i * 0.07);
        if (bits == 8) {
            pcm += char(quint8(128 + v * 100));
        } else {
            const qint16 s = qint16(v * 12000);
            pcm += char(s & 0xFF);
            pcm += char((s >> 8) & 0xFF);
        }
    }
    return pcm;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    QDir(root).removeRecursively();
    Corpora out(root);
    QTemporaryDir work;

    // An older phone's backup (its file list in Manifest.mbdb) and the same as a plain app
    // folder, where the session files lie under their own paths.
    BackupBuilder backup(work.filePath(QStringLiteral("backups")));
    AddSampleAccount(backup, work.filePath(QStringLiteral("chat")), SampleAccountOptions{.withContactDb = true});
    ContactsAccountOptions contacts;
    contacts.userName = QStringLiteral("wxid_contacts02");
    AddContactsAccount(backup, work.filePath(QStringLiteral("contacts")), contacts);
    AddSamplePhone(backup, work.filePath(QStringLiteral("phone")));
    for (int kind : {1, 3}) {
        const QString folder = backup.build(kind);
        if (folder.isEmpty()) {
            std::fprintf(stderr, "fuzz_seeds: %s\n", qPrintable(backup.errorString()));
            return 1;
        }
        harvestFolder(out, folder);
    }

    // The phone's databases whole, for the targets that read a database as its window does.
    // A target reads one file as every database its window opens, so some seeds merge the
    // databases a window reads together.
    const auto phoneDb = [&work](const QString &folder, const char *name) {
        return work.filePath(folder) + QLatin1Char('/') + QLatin1String(name);
    };
    const QString phone = QStringLiteral("phone");
    const QString book = phoneDb(phone, "AddressBook.sqlitedb");
    const QString images = phoneDb(phone, "AddressBookImages.sqlitedb");
    // An address book whose full-text table has no phone column: the lists go without names.
    BackupBuilder other(work.filePath(QStringLiteral("other")));
    SamplePhoneOptions noPhoneColumn;
    noPhoneColumn.sms = noPhoneColumn.calls = noPhoneColumn.notes = noPhoneColumn.noteStore = false;
    noPhoneColumn.addressBookPhoneColumn = false;
    AddSamplePhone(other, work.filePath(QStringLiteral("phone-no-column")), noPhoneColumn);
    const QString bookNoColumn = phoneDb(QStringLiteral("phone-no-column"), "AddressBook.sqlitedb");
    struct PhoneSeed
    {
        const char *target;
        const char *name;
        QStringList files;
    };
    const PhoneSeed phoneSeeds[] = {
        {"sms_db", "sms", {phoneDb(phone, "sms.db")}},
        {"sms_db", "sms-address-book", {phoneDb(phone, "sms.db"), book, images}},
        {"address_book_db", "address-book", {book}},
        {"address_book_db", "address-book-images", {book, images}},
        {"address_book_db", "address-book-no-phone-column", {bookNoColumn, images}},
        {"call_history_db", "calls", {phoneDb(phone, "CallHistory.storedata")}},
        {"call_history_db", "calls-address-book", {phoneDb(phone, "CallHistory.storedata"), book, images}},
        {"notes_db", "notes", {phoneDb(phone, "notes.sqlite")}},
        {"notes_db", "note-store", {phoneDb(phone, "NoteStore.sqlite")}},
        {"notes_db", "notes-note-store", {phoneDb(phone, "notes.sqlite"), phoneDb(phone, "NoteStore.sqlite")}},
    };
    for (const PhoneSeed &seed : phoneSeeds) {
        const QString merged = work.filePath(QLatin1String(seed.name) + QStringLiteral(".db"));
        const QByteArray bytes =
            seed.files.size() == 1 ? testenv::readFile(seed.files.first()) : mergedDatabase(merged, seed.files);
        if (bytes.isEmpty()) {
            std::fprintf(stderr, "fuzz_seeds: no database for the seed %s\n", seed.name);
            return 1;
        }
        out.add(QLatin1String(seed.target), QLatin1String(seed.name), bytes);
    }
    // Databases made to hold a reader: a table it reads made a view that runs without end,
    // yields rows without end or calls a function SQLite lacks, given a trigger, or one of
    // its columns made a generated column; for two of them also a value longer than a
    // backup's value may be (16 MB seeds, so only these).
    struct HostileSeed
    {
        const char *target;
        QStringList files;   // merged into one database, as the readers' seeds are
        const char *table;
        const char *column;
        bool overCap = false;
    };
    const QString sms = phoneDb(phone, "sms.db");
    const QString calls = phoneDb(phone, "CallHistory.storedata");
    const QString notes = phoneDb(phone, "notes.sqlite");
    const QString noteStore = phoneDb(phone, "NoteStore.sqlite");
    const HostileSeed hostileSeeds[] = {
        {"sms_db", {sms}, "message", "text", true},
        {"sms_db", {sms}, "handle", "id"},
        {"sms_db", {sms}, "chat", "chat_identifier"},
        {"sms_db", {sms}, "chat_message_join", "chat_id"},
        {"address_book_db", {book}, "ABPerson", "First"},
        {"address_book_db", {book}, "ABMultiValue", "value"},
        {"address_book_db", {book, images}, "ABThumbnailImage", "data"},
        {"call_history_db", {calls}, "ZCALLRECORD", "ZADDRESS"},
        {"notes_db", {notes}, "ZNOTE", "ZTITLE"},
        {"notes_db", {notes}, "ZNOTEBODY", "ZCONTENT", true},
        {"notes_db", {noteStore}, "ZICCLOUDSYNCINGOBJECT", "ZTITLE1"},
    };
    for (const HostileSeed &seed : hostileSeeds) {
        for (const HostileTable kind : kHostileTables) {
            if (kind == HostileTable::OverCapValue && !seed.overCap)
                continue;
            const QString name = QStringLiteral("%1-%2").arg(QLatin1String(seed.table), QLatin1String(HostileTableName(kind)));
            const QString copy = work.filePath(name + QStringLiteral(".db"));
            QString error;
            if (mergedDatabase(copy, seed.files).isEmpty()
                || !PlantHostileTable(copy, QLatin1String(seed.table), kind, &error, QLatin1String(seed.column))) {
                std::fprintf(stderr, "fuzz_seeds: no hostile seed %s: %s\n", qPrintable(name), qPrintable(error));
                return 1;
            }
            out.add(QLatin1String(seed.target), name, testenv::readFile(copy));
        }
    }

    // Shapes the sample backup does not have.
    out.add(QStringLiteral("contact_blob"), QStringLiteral("profile-signature-first"),
            ProfileBlob(ContactProfileFields{2, QStringLiteral("CN"), QStringLiteral("Zhejiang"),
                                             QStringLiteral("Hangzhou"), QStringLiteral("签名"), true}));
    out.add(QStringLiteral("contact_blob"), QStringLiteral("remark-long"),
            RemarkBlob(QString(200, QChar(0x6797)), QStringLiteral("备注"), QStringLiteral("alias")));
    out.add(QStringLiteral("contact_blob"), QStringLiteral("head-image"),
            HeadImageBlob(QStringLiteral("http://wx.qlogo.cn/mmhead/abc/132"), QStringLiteral("http://wx.qlogo.cn/mmhead/abc/0")));
    SessionFileContent marker;
    marker.user = QStringLiteral("wxid_stranger");
    marker.displayName = QStringLiteral("陌生人");
    marker.wid = QStringLiteral("stranger_id");
    marker.nameMarker = true;
    marker.picturePath = QStringLiteral("wx.qlogo.cn/mmhead/xyz");
    marker.sender = QStringLiteral("wxid_stranger");
    marker.message = QStringLiteral("<msg><appmsg><title>卡片</title></appmsg></msg>");
    out.add(QStringLiteral("session_file"), QStringLiteral("marker-card"), MakeSessionFile(marker));
    marker.nameMarker = false;
    marker.senderAfter05 = false;
    marker.messageAfterEmpty = false;
    marker.message = QStringLiteral("晚上见");
    out.add(QStringLiteral("session_file"), QStringLiteral("plain"), MakeSessionFile(marker));

    MbdbRecord cut;
    cut.domain = QByteArray("AppDomain-com.tencent.xin");
    cut.path = QByteArray("Documents/0123456789abcdef0123456789abcdef");
    cut.mode = MbdbRecord::kDirectory;
    cut.properties = {{QByteArray("name"), std::nullopt}};
    const QByteArray mbdb = MbdbWriter::build({cut, cut});
    out.add(QStringLiteral("mbdb"), QStringLiteral("cut-short"), mbdb.left(mbdb.size() - 7));

    out.add(QStringLiteral("plist"), QStringLiteral("keyed-archive"),
            plistBinary(QVariantMap{{QStringLiteral("$objects"), QVariantList{QStringLiteral("$null"), plistUid(1)}},
                                    {QStringLiteral("when"), QDateTime::fromSecsSinceEpoch(1500000000)}}));
    out.add(QStringLiteral("plist"), QStringLiteral("xml-nested"),
            plistXml(QVariantMap{{QStringLiteral("Product Version"), QStringLiteral("9.3.5")},
                                 {QStringLiteral("list"), QVariantList{1, 2.5, true, QByteArray("\x01\x02")}}}));

    out.add(QStringLiteral("note_body"), QStringLiteral("record"), one(0) + NoteStoreRecord(QStringLiteral("第一行\n第二行")));
    out.add(QStringLiteral("note_body"), QStringLiteral("record-without-text"), one(0) + NoteStoreRecordWithoutText());
    out.add(QStringLiteral("note_body"), QStringLiteral("zlib"), one(1) + qCompress(NoteStoreRecord(QStringLiteral("zlib"))).mid(4));
    out.add(QStringLiteral("sms_body"), QStringLiteral("long"), AttributedBody(QString(300, QLatin1Char('x'))));
    out.add(QStringLiteral("sms_body"), QStringLiteral("emoji"), AttributedBody(QStringLiteral("好的 👍")));

    for (int bits : {8, 16})
        for (int channels : {1, 2})
            out.add(QStringLiteral("wav"), QStringLiteral("tone-%1bit-%2ch").arg(bits).arg(channels),
                    WavBytes(bits == 8 ? 8000 : 16000, channels, bits, tone(200, channels, bits)));

    // The recovery tests' full-text index in each layout, small and with interior pages.
    for (int fdbtype : {1, 2, 3}) {
        for (int messages : {42, 300}) {
            const FtsDb db = MakeFtsDatabase(work.filePath(QStringLiteral("fts%1-%2.db").arg(fdbtype).arg(messages)),
                                             SmallFtsPlan(fdbtype, messages));
            if (!db.ok) {
                std::fprintf(stderr, "fuzz_seeds: %s\n", qPrintable(db.error));
                return 1;
            }
            harvestFtsPages(out, db, fdbtype);
        }
    }

    out.report();
    return 0;
}
