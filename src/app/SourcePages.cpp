#include "app/SourcePages.h"

#include "app/IndexMainForm.h"
#include "backups/MainPageForm2.h"
#include "backups/MainPageForm3.h"
#include "common/Branding.h"
#include "common/BusyForm.h"
#include "common/ModulePicker.h"
#include "device/DriverForm.h"

TMainForm::PageFactories SourcePageFactories(TMainPageForm1::DeviceFactory device)
{
    TMainForm::PageFactories pages;
    pages[static_cast<int>(SourcePage::Device)] = [device](TMainForm *owner) -> QWidget * {
        TMainPageForm1::Services services;
        services.device = device;
        auto *page = new TMainPageForm1(owner, services);
        // The main window waits for its device page before it closes.
        ++owner->MainRegFormCc;
        QObject::connect(page, &TMainPageForm1::pageClosed, owner, [owner] {
            --owner->MainRegFormCc;
            QMetaObject::invokeMethod(owner, &QWidget::close, Qt::QueuedConnection);
        });
        return page;
    };
    return pages;
}

void InstallSourcePages(TMainForm *mainForm)
{
    mainForm->setPageFactory(SourcePage::ItunesBackups, [](TMainForm *owner) -> QWidget * {
        auto *page = new TMainPageForm2(owner);
        page->setHelpUrl(AppBranding().ItunesHelpUrl);
        return page;
    });
    // The archives page lists the archives on the volumes the device page archives to; its
    // "开始扫描" shows the device page, and a finished scan has it rebuild its list.
    mainForm->setPageFactory(SourcePage::Archives, [](TMainForm *owner) -> QWidget * {
        auto *page = new TMainPageForm3(owner);
        QObject::connect(page, &TMainPageForm3::startScan, owner, &TMainForm::phonebtnClick);
        return page;
    });
    mainForm->setArchivesRefresh([](QWidget *page) {
        if (auto *archives = qobject_cast<TMainPageForm3 *>(page))
            archives->refreshBtnClick();
    });
    InstallModulePicker(mainForm);
    // The sibling edition, when not installed here, is fetched from its own page.
    TMainForm::SiblingEdition sibling;
    sibling.showInstaller = [](TMainForm *owner) { OpenDriverForm(owner, 11); };
    mainForm->setSiblingEdition(std::move(sibling));

    // A scan that ends in the busy window opens the module picker on its new archive; the
    // device page watches the helper, answers its password questions and ends it.
    BusyWindowHooks busyHooks;
    busyHooks.openModulePicker = OpenModulePicker;
    if (auto *device = qobject_cast<TMainPageForm1 *>(mainForm->page(SourcePage::Device)))
        device->FillBusyHooks(busyHooks);
    SetBusyWindowHooks(std::move(busyHooks));
}
