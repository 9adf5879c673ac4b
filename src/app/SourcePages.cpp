#include "app/SourcePages.h"

#include "app/IndexMainForm.h"
#include "app/MainForm.h"
#include "backups/MainPageForm2.h"

void InstallSourcePages(TMainForm *mainForm)
{
    mainForm->setPageFactory(SourcePage::ItunesBackups, [](TMainForm *owner) -> QWidget * {
        return new TMainPageForm2(owner);
    });
    InstallModulePicker(mainForm);
}
