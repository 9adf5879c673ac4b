#pragma once
// One run of the deleted-message recovery (RecData.h): the run's state, its own
// connections and the steps. Private to RecData.cpp and RecDataShow.cpp.
//
// Threads: one object per run, used by the one worker thread that runs it.

#include "data/DbConnection.h"
#include "messaging/recovery/RecData.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class TDM;

class RecDataRun
{
public:
    RecDataRun(const RecDataInput &input, const RecDataHooks &hooks, TDM &dm);
    ~RecDataRun();
    RecDataRun(const RecDataRun &) = delete;
    RecDataRun &operator=(const RecDataRun &) = delete;

    RecDataResult RecData();

private:
    // One entry of the user list: whether the chat database still holds the
    // conversation's chat table, and the user name.
    struct User
    {
        bool hasChatTable = false;
        QString name;
    };

    bool OpenAccountDatabases();
    RecDataResult ShowExisting();
    bool ScanContacts();
    // The full-text steps; false when the run was interrupted. sessionStep is cleared
    // when the index file exists but cannot be opened (the session step is then skipped).
    bool FullTextSteps(bool &sessionStep);
    bool SessionStep();
    // Writes the queue to RecDatas in one transaction and empties it; n is the step of
    // the progress text. False when the transaction could not be written.
    bool UpdateData(int n);
    // Queues the live rows of one user id of the full-text index (current user: user).
    void GetFtsMsg(const User &user, const QVariant &usernameid, const QString &tableid);
    // Removes duplicates (fresh run), moves the finished file into place and presents
    // the recovered groups on the friend list.
    bool SysShowRec();
    void PresentGroups();
    // cacheFolder: the account's picture cache (SafeJoin(HeadTmpFolder, uid)).
    void ShowGroup(qint64 count, const QString &uName, const QString &uin, const QString &sname,
                   const QString &logo, const QString &cacheFolder);
    bool FinishFile();
    void DiscardFile();

    void progress(const QString &text) const;
    bool cancelled();
    // The local ids and times of the rows of a conversation's chat table.
    QSet<QString> liveMessageKeys(const QString &user);

    RecDataInput m_in;
    RecDataHooks m_hooks;
    TDM &m_dm;
    RecDataResult m_result;

    // Own connections: the backup's databases (evidence, read-only) and the run's file.
    DbConnection m_mm{QStringLiteral("UniMM"), DbConnection::Access::Evidence};
    DbConnection m_contact{QStringLiteral("UniContact"), DbConnection::Access::Evidence};
    DbConnection m_fts{QStringLiteral("UniFSDB"), DbConnection::Access::Evidence};
    DbConnection m_manifest{QStringLiteral("UniManifest"), DbConnection::Access::Evidence};
    DbConnection m_rec{QStringLiteral("UniRec"), DbConnection::Access::Work};

    QString m_recPath;        // the recovery database (ChatRecPath)
    QString m_partPath;       // the file a fresh run writes
    QString m_ftsPath;
    bool m_contactDb = false; // the account has "WCDB_Contact.sqlite"
    bool m_loaded = false;    // the recovery database existed: shown, not scanned
    bool m_cancelled = false;
    bool m_writeFailed = false;
    int m_fdbtype = 0;
    QList<User> m_users;      // contact query order (user names descending)
    std::vector<RecoveredRow> m_queue;
};
