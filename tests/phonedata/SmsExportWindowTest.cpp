// The SMS side of the export window: the real SMS export run by the window.
#include "data/DbConnection.h"
#include "export/WexportFormTestSupport.h"
#include "fixtures/PhoneData.h"
#include "fixtures/SqliteFixture.h"
#include "phonedata/SmsExport.h"

using namespace wexporttest;

// Closing the window while a thread is written to its workbook cancels the export:
// nothing is left in the chosen folder (no workbook, whole or in part, under any name)
// and no question follows.
TEST_F(WexportFormTest, ACancelledSmsWorkbookExportLeavesNothing)
{
    fixtures::PhoneScaleSpec spec;
    spec.messages = 3000;
    spec.conversations = 1;
    spec.largest = 3000;
    spec.persons = 1;
    spec.calls = 1;
    spec.notes = 2;
    const fixtures::PhoneScaleResult phone = fixtures::generatePhoneBackup(spec, dir);
    ASSERT_FALSE(phone.folder.isEmpty()) << phone.error.toStdString();
    TWexportForm *f = OpenForm(1, QStringLiteral("<Wid>%1</Wid><Yid>10086</Yid><Rname>long</Rname>").arg(phone.largestHandle),
                               phone.folder, WexportSms);
    f->setSmsExportJob(ClosedDuring(RunSmsExport, 1000));
    ExpectCancelledWorkbookExportLeavesNothing(f);
}

// A thread whose statement fails partway (its 500th message cannot be read: its text is
// longer than a backup's value may be) fails, and the workbook begun for it is left
// nowhere: neither under its own name nor under the in-progress one.
TEST_F(WexportFormTest, ASmsWorkbookExportThatFailsPartwayLeavesNothing)
{
    const QString db = dir + QStringLiteral("/sms.db");
    {
        fixtures::SqliteFile sms(db);
        sms.exec(QStringLiteral(
            "create table handle (ROWID integer primary key, id text, service text);"
            "create table chat_message_join (chat_id integer, message_id integer);"
            "create table message (ROWID integer primary key, guid text, text text, handle_id integer, "
            "attributedBody blob, date integer, is_from_me integer);"
            "insert into handle values (1, '10086', 'SMS');"
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000) "
            "insert into message (ROWID, guid, text, handle_id, date, is_from_me) "
            "select i, 'G' || i, case when i = 500 then printf('%.*c', %1, 'x') else 'message ' || i end, 1, "
            "700000000 + i * 60, i % 2 from n;")
                     .arg(kMaxBackupValueBytes + 1));
        ASSERT_TRUE(sms.ok()) << sms.error().toStdString();
    }
    fixtures::BackupBuilder builder(dir);
    builder.addFileFromPath(fixtures::kHomeDomain, fixtures::kSmsDbPath, db);
    const QString backup = builder.build(2);
    ASSERT_FALSE(backup.isEmpty()) << builder.errorString().toStdString();
    TWexportForm *f = OpenForm(1, QStringLiteral("<Wid>1</Wid><Yid>10086</Yid><Rname>broken</Rname>"), backup,
                               WexportSms);
    f->setSmsExportJob(RunSmsExport);
    ExpectFailedWorkbookExportLeavesNothing(f);
}
