/*
 * Connects the main window's service and menu signals to the tips pop-up; the menu version gets
 * callbacks for about, help, bug report and debug info.
 */
#include "app/ShellMenus.h"

#include "app/AboutForm.h"
#include "app/BugReportForm.h"
#include "app/InfoMsgForm.h"
#include "app/MainForm.h"
#include "app/TipsForm.h"
#include "common/Branding.h"
#include "common/PageBridge.h"

#include <QToolButton>

void InstallShellMenus(TMainForm *mainForm)
{
    QObject::connect(mainForm, &TMainForm::kfbtnClicked, mainForm, [mainForm] {
        // Each button is found by the objectName that buildTitleBar gave it; renaming the button
        // would make findChild return null.
        OpenTipsForm(mainForm, mainForm->findChild<QToolButton *>(QStringLiteral("kfbtn")), 1);
    });
    QObject::connect(mainForm, &TMainForm::morebtnClicked, mainForm, [mainForm] {
        TTipsForm::Actions menu;
        menu.about = [mainForm] { memu_aboutClick(mainForm); };
        menu.help = [] { OpenDataLink(QUrl(AppBranding().HelpUrl)); };
        menu.bugReport = [mainForm] { menu_bugClick(mainForm); };
        menu.debugInfo = [mainForm] { OpenDebugWindow(mainForm); };
        OpenTipsForm(mainForm, mainForm->findChild<QToolButton *>(QStringLiteral("morebtn")), 2, menu);
    });
}
