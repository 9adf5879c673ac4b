#pragma once
// The database module: the one shared object through which the program reads
// SQLite files (the backup's manifest, the messaging app's databases, the
// phone's databases) and writes its own recovery databases.
//
// It owns one named connection per database kind (DbConnection: evidence
// connections open read-only and immutable, the two work connections open
// read-write). Its operations log failures with their "[DataM][...]" tag and
// show the red error box only when the caller asks.
//
// Threads: every operation may be called from any thread; each runs under its
// connection's lock. The error box is always shown on the interface thread
// (see SetErrorBoxHook). Values that come from a backup, a page or the user
// reach SQL only as bound parameters (the params lists below).

#include "data/DataSet.h"
#include "data/DbConnection.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

class QWidget;

class TDM
{
public:
    // Shows a one-button message box: title, text, button label, owner, colour
    // style (1 = red). Installed by the application (the message boxes live
    // above this layer); until then no box is shown. Always called on the
    // interface thread.
    using ErrorBoxHook = std::function<void(const QString &title, const QString &text,
                                            const QString &button, QWidget *owner, int style)>;

    TDM();
    ~TDM();
    TDM(const TDM &) = delete;
    TDM &operator=(const TDM &) = delete;

    // The named connections, one per database kind.
    DbConnection UniManifest{QStringLiteral("UniManifest")};   // the backup's "Manifest.db"
    DbConnection UniMM{QStringLiteral("UniMM")};               // an account's "MM.sqlite"
    DbConnection UniContact{QStringLiteral("UniContact")};     // an account's "WCDB_Contact.sqlite"
    DbConnection UniRec{QStringLiteral("UniRec")};             // a recovery database in "Tmp/" (work)
    DbConnection UniFSDB{QStringLiteral("UniFSDB")};           // an account's full-text index
    DbConnection UniSMS{QStringLiteral("UniSMS")};             // "sms.db"
    DbConnection UniphoneAddr{QStringLiteral("UniphoneAddr")}; // "AddressBook.sqlitedb"
    DbConnection UniPerInfo{QStringLiteral("UniPerInfo")};     // the contact source of ContactDbMark
    DbConnection UniCallHis{QStringLiteral("UniCallHis")};     // "CallHistory.storedata"
    DbConnection UniMemo{QStringLiteral("UniMemo")};           // "notes.sqlite"
    DbConnection UniMemoNew{QStringLiteral("UniMemoNew")};     // "NoteStore.sqlite"
    DbConnection UniSession{QStringLiteral("UniSession")};     // opened by no operation (work)

    // The named connection, nullptr for an unknown name.
    DbConnection *connection(const QString &name);

    void SetErrorBoxHook(ErrorBoxHook hook);

    // "1|" + contact database path, or "0|" + chat database path: which contact
    // source GetPerInfo reads. Set by the messaging windows when an account opens.
    void SetContactDbMark(const QString &mark);
    QString ContactDbMark() const;

    // Connects UniC to DBPath (closing whatever it had open). False on failure,
    // after logging "[DataM][DBConnect][<name>]..." and, when showErr, the box.
    bool DBConnect(DbConnection &UniC, const QString &DBPath, QWidget *AOwner = nullptr, bool showErr = false);

    // Runs the query asql with params bound into jq1 (cleared first). False at
    // once, silently, when UniC is not connected. Errors are logged
    // "[DataM][GetDs]..." except those about a missing table; the box (when
    // showErr) is shown for every error.
    bool GetDs(DbConnection &UniC, const QString &asql, const QVariantList &params, DataSet &jq1,
               QWidget *AOwner = nullptr, bool showErr = false);

    // Runs asql as a statement (see DbConnection::execute). As GetDs, but every
    // error is logged ("[DataM][ExeDs]"), missing tables included.
    bool ExeDs(DbConnection &UniC, const QString &asql, const QVariantList &params,
               QWidget *AOwner = nullptr, bool showErr = false);

    // The field fieldname of the query's first row as text ("" when no row, on
    // error, or when not connected). Errors logged "[DataM][GetData]..." except
    // missing tables.
    QString GetData(DbConnection &UniC, const QString &asql, const QVariantList &params,
                    const QString &fieldname, QWidget *AOwner = nullptr, bool showErr = false);
    // GetData read as a decimal integer; 0 when it is not one.
    int GetDataI(DbConnection &UniC, const QString &asql, const QVariantList &params,
                 const QString &fieldname, QWidget *AOwner = nullptr, bool showErr = false);

    // Creates the recovery table RecDatas in its layout for mode 1 (recovered
    // messages) or mode 2 (recovered contacts); nothing when UniC is not
    // connected or the mode is another. Errors are logged, never shown.
    bool CreatRecData(DbConnection &UniC, int mode);

    // The messaging accounts of a "Manifest.db" backup: appends the account
    // folder ids (32 hex digits) to uidlist. UniC is connected and closed here.
    // True when an id was added.
    bool GetUIDlist(DbConnection &UniC, const QString &DBPath, QStringList &uidlist, QWidget *AOwner = nullptr);

    // The session data files of account uidds: appends each file's relative path
    // below "Documents/" + uidds (beginning "/session/data/") to uidlist. UniC is
    // connected and closed here; a failed connection always shows the box.
    bool GetSessionlist(DbConnection &UniC, const QString &DBPath, const QString &uidds, QStringList &uidlist,
                        QWidget *AOwner = nullptr, bool showErr = false);

    // A contact's display name (mode 1: remark, nickname or yID; mode 3: remark
    // or nickname) or avatar address (mode 2), read on UniPerInfo, which the
    // caller has connected to the source named by ContactDbMark.
    QString GetPerInfo(const QString &yID, int mode);

    // The error box: title "错误!", button "知道了", red. Shown on the interface
    // thread; a worker waits until it is closed, so the interface thread must be
    // handling events meanwhile (a job group's waiting loop does). A thread that
    // holds a connection (DbConnection::Hold) queues the box instead of waiting,
    // so the interface never waits on a connection while the worker waits on it.
    void ShowErrorBox(QWidget *AOwner, const QString &text);

private:
    // Logs (unless log is false) and shows the box (when show) for one failure.
    void report(const QString &logText, bool log, bool show, QWidget *owner, const QString &boxText);

    mutable QMutex m_lock; // guards the two values below
    ErrorBoxHook m_boxHook;
    QString m_contactDbMark;
};

// The program's one database module, created at start-up right after the main
// window; nullptr before that.
extern TDM *DM;
