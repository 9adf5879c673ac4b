#pragma once
// A backup with one messaging account for the chat-page tests: the account's
// "MM.sqlite" (chat tables and friends) in a Manifest.db backup, and, when asked
// for, its recovered-message database in the backup's "Tmp/" folder. Also reads
// back the page calls that the builder returns.

#include "common/TextUtils.h"
#include "common/WorkFolder.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/MessagingDbBuilder.h"
#include "messaging/chat/ChatPageSource.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace chatpages {

inline const QString kOwner = QStringLiteral("wxid_owner");
inline QString OwnerUid() { return fixtures::Md5OfName(kOwner); }
inline constexpr qint64 kT0 = 1600000000; // 2020-09-13

// n text messages "<prefix>-1" .. "<prefix>-n", one second apart from t0 + 1.
inline QList<fixtures::ChatMessageRow> TextRows(int n, const QString &prefix, int des = 1, qint64 t0 = kT0)
{
    QList<fixtures::ChatMessageRow> rows;
    for (int i = 1; i <= n; ++i) {
        fixtures::ChatMessageRow r;
        r.createTime = t0 + i;
        r.message = prefix + QLatin1Char('-') + QString::number(i);
        r.des = des;
        rows << r;
    }
    return rows;
}

// One row of the recovery table.
struct RecRow
{
    QString uin;
    qint64 createTime = 0;
    QString message;
    int type = 1;
    int des = 8;
    qint64 localId = 0;
};

inline QList<RecRow> RecRows(int n, const QString &uin, const QString &prefix, qint64 t0 = kT0)
{
    QList<RecRow> rows;
    for (int i = 1; i <= n; ++i)
        rows << RecRow{uin, t0 + i, prefix + QLatin1Char('-') + QString::number(i), 1, 8, i};
    return rows;
}

class ChatBackup
{
public:
    fixtures::MmDbBuilder mm;
    QList<RecRow> recovered;
    bool withRecoveryDb = true;
    // Other files of the app's domain: relative path and bytes.
    QList<QPair<QString, QByteArray>> files;

    // Builds the backup; the account context points into it. False on failure.
    bool build()
    {
        const QString work = testenv::makeTempDir();
        const QString mmPath = work + QStringLiteral("/MM.sqlite");
        QString error;
        if (!mm.write(mmPath, &error))
            return fail(error);
        fixtures::BackupBuilder b(work);
        b.addFileFromPath(fixtures::kMessagingDomain,
                          QStringLiteral("Documents/%1/DB/MM.sqlite").arg(OwnerUid()), mmPath);
        for (const auto &[path, bytes] : std::as_const(files))
            b.addFile(fixtures::kMessagingDomain, path, bytes);
        backpath = b.build(2);
        if (backpath.isEmpty())
            return fail(b.errorString());
        account.backpath = backpath;
        account.manifestMode = 2;
        account.wuid = OwnerUid();
        account.wyid = kOwner;
        account.wname = QStringLiteral("我");
        account.wperIndex = 0;
        // The work folder is made (with our marker) before anything is put in it.
        const QString tmp = BackupWorkFolder(backpath);
        account.chatRecPath = tmp + QStringLiteral("Rec_Vexorin_Wechat_") + OwnerUid() + QStringLiteral("_v9.enc");
        account.contactDbMark = QStringLiteral("0|") + backpath
                                + BackupBuilder::storedPath(2, fixtures::kMessagingDomain,
                                                            QStringLiteral("Documents/%1/DB/MM.sqlite").arg(OwnerUid()));
        QDir().mkpath(tmp + QStringLiteral("headtmp"));
        return !withRecoveryDb || writeRecoveryDb(account.chatRecPath);
    }

    // The recovery database in the layout of the database module, with `recovered`.
    bool writeRecoveryDb(const QString &path)
    {
        TDM dm;
        DbConnection rec(QStringLiteral("UniRec"));
        QString error;
        if (!rec.open(path, &error) || !dm.CreatRecData(rec, 1))
            return fail(error);
        rec.startTransaction();
        for (const RecRow &r : std::as_const(recovered)) {
            if (rec.execute(QStringLiteral("insert into RecDatas(TableVer,MesLocalID,CreateTime,Message,Type,Des,uin,"
                                           "dec,rkind,mkey) values(99,?,?,?,?,?,?,1,2,?)"),
                            {r.localId, r.createTime, r.message, r.type, r.des, r.uin, MD5HexUtf8(r.message)}, &error)
                != DbConnection::Result::Ok)
                return fail(error);
        }
        rec.commit();
        rec.close();
        return true;
    }

    QString backpath;
    ChatAccountContext account;
    QString error;

private:
    using BackupBuilder = fixtures::BackupBuilder;
    bool fail(const QString &e)
    {
        error = e;
        return false;
    }
};

// The descriptor the left page sends for a chat.
inline QString Descriptor(const QString &yid, qint64 count, qint64 reccount, const QString &rname = {},
                          const QString &sex = QStringLiteral("1"))
{
    return QStringLiteral("<Yid>%1</Yid><Wid>%1</Wid><Rname>%2</Rname><count>%3</count><reccount>%4</reccount>"
                          "<sex>%5</sex>")
        .arg(yid, rname.isEmpty() ? UrlEncode(yid) : rname)
        .arg(count)
        .arg(reccount)
        .arg(sex);
}

// A page call as the page receives it: the function name and its text arguments
// (the JavaScript string literals read back).
struct PageCall
{
    QString name;
    QStringList args;
};

inline PageCall ReadCall(const QString &script)
{
    PageCall c;
    const qsizetype open = script.indexOf(QLatin1Char('('));
    c.name = script.left(open);
    qsizetype i = open + 1;
    while (i < script.size() && script.at(i) == QLatin1Char('"')) {
        QString arg;
        for (++i; i < script.size() && script.at(i) != QLatin1Char('"'); ++i) {
            QChar ch = script.at(i);
            if (ch == QLatin1Char('\\')) {
                const QChar e = script.at(++i);
                if (e == QLatin1Char('n')) ch = QLatin1Char('\n');
                else if (e == QLatin1Char('r')) ch = QLatin1Char('\r');
                else if (e == QLatin1Char('t')) ch = QLatin1Char('\t');
                else if (e == QLatin1Char('x')) { ch = QChar(script.mid(i + 1, 2).toUShort(nullptr, 16)); i += 2; }
                else if (e == QLatin1Char('u')) { ch = QChar(script.mid(i + 1, 4).toUShort(nullptr, 16)); i += 4; }
                else ch = e;
            }
            arg += ch;
        }
        c.args << arg;
        ++i; // closing quote
        if (i < script.size() && script.at(i) == QLatin1Char(','))
            ++i;
    }
    return c;
}

inline QStringList CallNames(const QStringList &scripts)
{
    QStringList names;
    for (const QString &s : scripts)
        names << ReadCall(s).name;
    return names;
}

// The JSON objects of the CreatChat calls, in order.
inline QList<QJsonObject> Rows(const QStringList &scripts)
{
    QList<QJsonObject> rows;
    for (const QString &s : scripts) {
        const PageCall c = ReadCall(s);
        if (c.name == QLatin1String("CreatChat"))
            rows << QJsonDocument::fromJson(c.args.value(0).toUtf8()).object();
    }
    return rows;
}

// What the page shows, call by call: "N:<note title>" for a note, the decoded message
// text for a row, the call name for anything else except clear/showloading/removeloading.
inline QStringList Shown(const QStringList &scripts)
{
    QStringList out;
    for (const QString &s : scripts) {
        const PageCall c = ReadCall(s);
        if (c.name == QLatin1String("CreatChat")) {
            const QJsonObject o = QJsonDocument::fromJson(c.args.value(0).toUtf8()).object();
            out << UrlDecode(o.value(QStringLiteral("Message")).toString());
        } else if (c.name == QLatin1String("showrecnote")) {
            out << QStringLiteral("N:") + GetMidText(c.args.value(0), QStringLiteral("<strong>"), QStringLiteral("</strong>"));
        } else if (c.name != QLatin1String("clear") && c.name != QLatin1String("showloading")
                   && c.name != QLatin1String("removeloading")) {
            out << c.name;
        }
    }
    return out;
}

// n rows "<prefix>-<i>", their times running in runs of `run` equal seconds; stored
// in the order given by `stride` (1: time order; else i * stride mod n, which shuffles
// a run across the table when stride and n are coprime).
inline QList<fixtures::ChatMessageRow> LiveRows(int n, const QString &prefix, int run, int stride, qint64 t0 = kT0)
{
    QList<fixtures::ChatMessageRow> rows;
    for (int k = 0; k < n; ++k) {
        const int i = int((qint64(k) * stride) % n);
        fixtures::ChatMessageRow r;
        r.createTime = t0 + i / run;
        r.message = prefix + QLatin1Char('-') + QString::number(i);
        r.des = i % 2;
        rows << r;
    }
    return rows;
}

inline QList<RecRow> RecoveredRows(int n, const QString &uin, const QString &prefix, int run, int stride, qint64 t0 = kT0)
{
    QList<RecRow> rows;
    for (int k = 0; k < n; ++k) {
        const int i = int((qint64(k) * stride) % n);
        rows << RecRow{uin, t0 + i / run, prefix + QLatin1Char('-') + QString::number(i), 1, 8, i};
    }
    return rows;
}

// The messages of every row that the chat's query (state.chatSql) gives for a page
// when it skips the earlier rows, as the pages did before they sought their rows.
inline QStringList OffsetPage(DbConnection &db, const ChatPagingState &state, const QString &yid, int page)
{
    const QString sql = state.chatSql + QStringLiteral(" limit 350 offset ") + QString::number((page - 1) * 350);
    const QString uin = yid.startsWith(QLatin1String("UnKnow_")) ? yid.section(QLatin1Char('_'), 1)
                                                                   : MD5Hex(yid);
    QVariant value;
    if (state.fiteTime.startsWith(QLatin1Char('1')))
        value = state.fiteTime.mid(1).toLongLong();
    else if (state.fiteTime.startsWith(QLatin1Char('2')))
        value = QLatin1Char('%') + state.fiteTime.mid(1) + QLatin1Char('%');
    QVariantList params;
    if (sql.contains(QLatin1String("?2")))
        params = {uin, value};
    else if (sql.contains(QLatin1String("?1")))
        params = {uin};
    DataSet ds;
    QString error;
    EXPECT_EQ(db.query(sql, params, &ds, &error), DbConnection::Result::Ok) << error.toStdString();
    QStringList out;
    for (int i = 0; i < ds.recordCount(); ++i)
        out << ds.text(i, QStringLiteral("MessageCut"));
    return out;
}

// The decoded message texts of a page's rows, in order.
inline QStringList Messages(const ChatPageResult &r)
{
    QStringList out;
    for (const QJsonObject &o : Rows(r.scripts))
        out << UrlDecode(o.value(QStringLiteral("Message")).toString());
    return out;
}

// Counts the rows that SQLite hands out on every connection opened while it lives (a
// statement log of the work the pages make SQLite do). Rows that tell of a database's
// tables, not of the rows the pages read, are left out: those of SQLite's own reads of a
// schema (when a connection first uses a database or attaches one; SQLite keeps no SQL
// text for the statements it runs meanwhile), of the connection's check of the file
// when it opens (a count over the schema table) and of its look for generated columns
// (the schema table, each table's columns).
class RowCounter
{
public:
    RowCounter() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&RowCounter::install)); }
    ~RowCounter() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&RowCounter::install)); }
    qint64 rows() const { return s_rows.load(); }

private:
    static int count(unsigned type, void *, void *statement, void *)
    {
        if (type == SQLITE_TRACE_ROW && !overSchema(static_cast<sqlite3_stmt *>(statement)))
            ++s_rows;
        return 0;
    }
    static bool overSchema(sqlite3_stmt *statement)
    {
        const char *sql = sqlite3_sql(statement);
        return !sql || std::strstr(sql, "sqlite_master") || std::strstr(sql, "table_xinfo");
    }
    static int install(sqlite3 *db, const char **, const sqlite3_api_routines *)
    {
        sqlite3_trace_v2(db, SQLITE_TRACE_ROW, &RowCounter::count, nullptr);
        return SQLITE_OK;
    }
    static inline std::atomic<qint64> s_rows{0};
};

} // namespace chatpages
