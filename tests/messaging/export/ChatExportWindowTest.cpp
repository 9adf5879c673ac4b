// The chat side of the export window: the real chat export run by the window.
#include "export/WexportFormTestSupport.h"
#include "messaging/export/ChatExport.h"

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
