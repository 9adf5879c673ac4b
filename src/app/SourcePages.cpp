#include "app/SourcePages.h"

#include "app/IndexMainForm.h"
#include "app/MainForm.h"
#include "backups/MainPageForm2.h"
#include "common/Branding.h"

void InstallSourcePages(TMainForm *mainForm)
{
    mainForm->setPageFactory(SourcePage::ItunesBackups, [](TMainForm *owner) -> QWidget * {
        auto *page = new TMainPageForm2(owner);
        page->setHelpUrl(AppBranding().ItunesHelpUrl);
        return page;
    });
    InstallModulePicker(mainForm);
}
