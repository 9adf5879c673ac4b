// The chat side of the export window: the real chat export run by the window.
#include "export/WexportFormTestSupport.h"
#include "messaging/export/ChatExport.h"
#include "messaging/export/ChatExportFixture.h"

#include <QFileInfo>
#include <QRadioButton>

using namespace wexporttest;

TEST_F(WexportFormTest, TheRealExportWritesWhereTheQuestionPoints)
{
    const QString backup = MakeBackup();
    TWexportForm *f = OpenForm(1, Descriptor("wxid_alice", "alice", "Alice", 1), backup);
    f->setChatExport(ChatExportWindowSide()); // the real export
    f->excelrb->setChecked(true);
    pickerAnswer = outFolder;
    BoxSeen box;
    WhenBoxOpens(&box, QStringLiteral("MlSkinButton2"));
    f->MlSkinButton1Click();
    EXPECT_EQ(box.title, QStringLiteral("成功！"));
    ASSERT_EQ(opened.size(), 1);
    const QString workbook = opened.first().section('|', 0, 0);
    EXPECT_TRUE(workbook.startsWith(outFolder + "/Alice_")) << workbook.toStdString();
    EXPECT_TRUE(workbook.endsWith(".xlsx"));
    EXPECT_TRUE(QFileInfo(workbook).isFile());
    EXPECT_EQ(opened.first().section('|', 1), QStringLiteral("1")); // shown selected in its folder
}

// Closing the window while a chat is written to its workbook cancels the export: nothing
// is left in the chosen folder (no workbook, whole or in part, under any name) and no
// question follows.
TEST_F(WexportFormTest, ACancelledWorkbookExportLeavesNothing)
{
    const exportfixture::Fixture chats = exportfixture::Build(12, {3000});
    TWexportForm *f = OpenForm(1, exportfixture::Descriptor(QStringLiteral("size3000"), QStringLiteral("长"), 3000),
                               chats.backpath);
    ChatExportSide side = ChatExportWindowSide();
    side.job = ClosedDuring(side.job, 1000);
    f->setChatExport(side);
    ExpectCancelledWorkbookExportLeavesNothing(f);
}
