#pragma once
// A backup holding the contacts fixture account (fixtures/ContactsAccount.h), for the
// contacts tests.

#include "common/WorkFolder.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/ContactsAccount.h"
#include "fixtures/MessagingDbBuilder.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QString>

namespace contactstest {

struct Backup
{
    QString backpath;                 // ends with "/"
    fixtures::ContactsAccount account;
    QString error;
};

inline Backup MakeBackup(int kind = 2, const fixtures::ContactsAccountOptions &o = {}, bool secondAccount = false)
{
    Backup b;
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder builder(dir);
    b.account = fixtures::AddContactsAccount(builder, dir + QStringLiteral("/work"), o);
    if (secondAccount) {
        fixtures::ContactsAccountOptions second = o;
        second.userName = QStringLiteral("wxid_second88");
        second.nickname = QStringLiteral("第二个帐号");
        fixtures::AddContactsAccount(builder, dir + QStringLiteral("/work2"), second);
    }
    b.backpath = builder.build(kind);
    if (b.backpath.isEmpty())
        b.error = builder.errorString();
    return b;
}

// The download cache file of a contact's picture (in the backup's work folder, made
// here when missing).
inline QString CacheFile(const Backup &b, const QString &userName)
{
    return BackupWorkFolder(b.backpath) + QStringLiteral("headtmp/") + b.account.uid + QLatin1Char('/')
        + fixtures::Md5OfName(userName);
}

} // namespace contactstest
