// The data windows of the module picker, by instance name. Each data window adds one
// line here: its instance name (the ModuleDef::window values of ModuleTable.cpp) and a
// function that creates it owned by the picker. The picker keeps the one instance of
// each window, counts it in DataFormCc while it exists, and asks it to close when the
// picker closes; a data window that has closed asks the picker to close
// (ClosePickerAfterDataWindow in common/ModulePicker.h, or a queued close of its window()).
#include "app/Modules.h"

#include "app/BugReportForm.h"
#include "common/AppState.h"
#include "messaging/chat/WeChatForm.h"
#include "messaging/contacts/WeChatLXRForm.h"
#include "phonedata/CallHisForm.h"
#include "phonedata/MemoForm.h"
#include "phonedata/PhoneAddrForm.h"
#include "phonedata/SMSForm.h"

#include <QWidget>

DataWindowFactories RegisteredDataWindows()
{
    return DataWindowFactories{
        {QStringLiteral("WeChatForm"),
         [](QWidget *owner) -> QWidget * {
             auto *form = new TWeChatForm(owner, backpath);
             form->Hooks().openBugReport = [](QWidget *w, const QString &wuid, const QString &path, int mode) {
                 OpenMessagingBugReport(w, wuid, path, mode);
             };
             return form;
         }},
        {QStringLiteral("WeChatLXRForm"),
         [](QWidget *owner) -> QWidget * { return new TWeChatLXRForm(owner, backpath); }},
        {QStringLiteral("SMSForm"), [](QWidget *owner) -> QWidget * { return new TSMSForm(owner, backpath); }},
        {QStringLiteral("phoneAddrForm"), [](QWidget *owner) -> QWidget * { return new TphoneAddrForm(owner, backpath); }},
        {QStringLiteral("CallHisForm"), [](QWidget *owner) -> QWidget * { return new TCallHisForm(owner, backpath); }},
        {QStringLiteral("cMemoForm"), [](QWidget *owner) -> QWidget * { return new TcMemoForm(owner, backpath); }},
    };
}
