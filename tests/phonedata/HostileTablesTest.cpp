// Phone databases made to hold the program: a table the readers use replaced by a view
// that runs without end (or yields rows without end, or calls a function SQLite lacks),
// given a trigger, or one of its columns made a generated column (virtual or stored) or
// given a text longer than a backup's value may be. Each reader, as its window calls it,
// ends at once: a view or a generated column is never read and an overlong value never
// held, so the database reads as damaged; a trigger never fires on a read, so the
// database reads as before (real phones' sms.db and address books carry triggers of
// their own).
#include "phonedata/AddressBookData.h"
#include "phonedata/CallHistoryData.h"
#include "phonedata/NotesData.h"
#include "phonedata/PhoneFixture.h"
#include "phonedata/SmsData.h"

#include "data/TDM.h"
#include "fixtures/HostileFiles.h"

#include <functional>

using fixtures::HostileTable;
using namespace phonefixture;

namespace {

// A reader as its window runs it, on a fresh module: "failed", or "rows:" + what it read.
using Reader = std::function<QString(TDM &dm, const PhoneDbPaths &paths)>;

QString rowsOrFailed(bool ok, const QStringList &rows)
{
    return ok ? QStringLiteral("rows:") + QString::number(rows.size()) + QLatin1Char(':') + rows.join(QLatin1Char('\n'))
              : QStringLiteral("failed");
}

QString smsList(TDM &dm, const PhoneDbPaths &paths)
{
    if (!dm.DBConnect(dm.UniSMS, paths.sms))
        return QStringLiteral("failed");
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniSMS, paths);
    QStringList rows;
    const bool ok = ReadSmsList(dm, dm.UniSMS, book, rows);
    return rowsOrFailed(ok, rows);
}

QString smsPages(TDM &dm, const PhoneDbPaths &paths)
{
    if (!dm.DBConnect(dm.UniSMS, paths.sms))
        return QStringLiteral("failed");
    SmsPages pages;
    QList<SmsMessage> first, last;
    if (!pages.open(dm, dm.UniSMS, SmsMessageQuery({SmsThread::Handle, fixtures::SamplePhone::kZhangHandle}, {}))
        || !pages.read(dm, dm.UniSMS, 1, first) || !pages.read(dm, dm.UniSMS, SmsPageCount(pages.count()), last))
        return QStringLiteral("failed");
    QStringList rows;
    for (const SmsMessage &m : first + last)
        rows << SmsMessageJson(m);
    return rowsOrFailed(true, rows);
}

QString addressList(TDM &dm, const PhoneDbPaths &paths)
{
    if (!dm.DBConnect(dm.UniphoneAddr, paths.addressBook))
        return QStringLiteral("failed");
    QStringList rows;
    const bool ok = ReadAddressList(dm, dm.UniphoneAddr, paths.addressBookImages, rows);
    return rowsOrFailed(ok, rows);
}

QString callList(TDM &dm, const PhoneDbPaths &paths)
{
    if (!dm.DBConnect(dm.UniCallHis, paths.callHistory))
        return QStringLiteral("failed");
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniCallHis, paths);
    QStringList rows;
    const bool ok = ReadCallList(dm, dm.UniCallHis, book, rows);
    return rowsOrFailed(ok, rows);
}

Reader noteList(int kind)
{
    return [kind](TDM &dm, const PhoneDbPaths &paths) {
        if (!dm.DBConnect(dm.UniMemo, kind == 1 ? paths.notes : paths.noteStore))
            return QStringLiteral("failed");
        QStringList rows;
        const bool ok = ReadNoteList(dm, dm.UniMemo, kind, rows);
        return rowsOrFailed(ok, rows);
    };
}

struct Case
{
    const char *name;
    QString PhoneDbPaths::*file;   // the database whose table is replaced
    const char *table;
    const char *column;            // a column of it whose value the reader reads
    Reader read;
    // What the reader gives with the view in place: "failed", or "" for the rows of the
    // sound database without the ones the view stood for (checked as: not the sound result,
    // and the same for every other kind but the trigger).
    const char *damaged;
};

const Case kCases[] = {
    {"SmsListMessage", &PhoneDbPaths::sms, "message", "handle_id", smsList, "failed"},
    {"SmsListHandle", &PhoneDbPaths::sms, "handle", "id", smsList, "failed"},
    {"SmsPagesMessage", &PhoneDbPaths::sms, "message", "text", smsPages, "failed"},
    {"AddressBookPerson", &PhoneDbPaths::addressBook, "ABPerson", "First", addressList, "failed"},
    // The pictures are a database of their own: without them the persons list as before.
    {"AddressBookThumbnails", &PhoneDbPaths::addressBookImages, "ABThumbnailImage", "data", addressList, ""},
    {"CallHistory", &PhoneDbPaths::callHistory, "ZCALLRECORD", "ZADDRESS", callList, "failed"},
    {"OldNotes", &PhoneDbPaths::notes, "ZNOTE", "ZTITLE", noteList(1), "failed"},
    {"NewNotes", &PhoneDbPaths::noteStore, "ZICCLOUDSYNCINGOBJECT", "ZTITLE1", noteList(2), "failed"},
};

} // namespace

TEST(HostilePhoneTables, EachReaderEndsAtOnceAndReadsViewsGeneratedColumnsAndOverlongValuesAsDamage)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        QString sound, damaged;
        {
            TDM dm;
            const PhoneDbPaths paths = LocatePhoneDbs(SampleBackup());
            sound = c.read(dm, paths);
            ASSERT_TRUE(sound.startsWith(QStringLiteral("rows:"))) << sound.toStdString();
        }
        for (const HostileTable kind : fixtures::kHostileTables) {
            SCOPED_TRACE(fixtures::HostileTableName(kind));
            const PhoneDbPaths paths = LocatePhoneDbs(SampleBackup());
            QString error;
            ASSERT_TRUE(fixtures::PlantHostileTable(paths.*c.file, QString::fromLatin1(c.table), kind, &error,
                                                    QString::fromLatin1(c.column)))
                << error.toStdString();
            TDM dm;
            QString got;
            ASSERT_TRUE(fixtures::EndsInTime([&] { got = c.read(dm, paths); }, 10000));
            // Every kind but the trigger reads as the first view does: as damage.
            if (kind == HostileTable::Trigger)
                EXPECT_EQ(got, sound);
            else if (*c.damaged)
                EXPECT_EQ(got, QString::fromLatin1(c.damaged));
            else if (kind == HostileTable::EndlessView)
                EXPECT_NE(damaged = got, sound);
            else
                EXPECT_EQ(got, damaged);
        }
    }
}
