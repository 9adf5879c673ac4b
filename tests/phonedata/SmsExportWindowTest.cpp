// The SMS side of the export window: the real SMS export run by the window.
#include "export/WexportFormTestSupport.h"
#include "fixtures/PhoneData.h"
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
