#include "app/SourcePages.h"

#include "app/IndexMainForm.h"
#include "app/MainForm.h"
#include "backups/MainPageForm2.h"
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/ModulePicker.h"

void InstallSourcePages(TMainForm *mainForm)
{
    mainForm->setPageFactory(SourcePage::ItunesBackups, [](TMainForm *owner) -> QWidget * {
        auto *page = new TMainPageForm2(owner);
        page->setHelpUrl(AppBranding().ItunesHelpUrl);
        return page;
    });
    InstallModulePicker(mainForm);

    // A scan that ends in the busy window opens the module picker on its new archive.
    BusyWindowHooks busyHooks;
    busyHooks.openModulePicker = OpenModulePicker;
    SetBusyWindowHooks(std::move(busyHooks));
}
