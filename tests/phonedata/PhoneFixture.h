#pragma once
// The sample phone of fixtures/PhoneData.h in a backup, and the text of an exported file,
// for the phone-data tests.

#include "support/AutoLoadBridge.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/PhoneData.h"
#include "support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace phonefixture {

// A backup of the given kind holding the sample phone; "" (and a failed expectation)
// when it cannot be built.
inline QString SampleBackup(int kind = 2, const fixtures::SamplePhoneOptions &o = {})
{
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder b(dir);
    QString error;
    EXPECT_TRUE(fixtures::AddSamplePhone(b, dir + QStringLiteral("/work"), o, &error)) << error.toStdString();
    const QString folder = b.build(kind);
    EXPECT_FALSE(folder.isEmpty()) << b.errorString().toStdString();
    return folder;
}

// The format-0 thumbnail that the address-book pictures of a backup of that kind keep for
// the person of that ROWID, as the phone stored it; empty when there is none.
inline QByteArray StoredThumbnail(const QString &backpath, qint64 person, int kind = 2)
{
    const QByteArray path = QFile::encodeName(
        backpath + fixtures::BackupBuilder::storedPath(kind, fixtures::kHomeDomain, fixtures::kAddressBookImagesPath));
    sqlite3 *db = nullptr;
    QByteArray data;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "select data from ABThumbnailImage where format = 0 and record_id = ?", -1, &st, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, person);
            if (sqlite3_step(st) == SQLITE_ROW)
                data = QByteArray(static_cast<const char *>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return data;
}

// A text file an export wrote; *bom tells whether it began with the UTF-8 signature.
inline QString ReadText(const QString &path, bool *bom = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    if (bom)
        *bom = bytes.startsWith("\xEF\xBB\xBF");
    return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
}

} // namespace phonefixture
