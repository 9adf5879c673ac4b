// The data windows of the module picker, by instance name. Each data window adds one
// line here: its instance name and a function that creates it owned by the picker, e.g.
//     {QStringLiteral("SMSForm"), [](QWidget *owner) -> QWidget * { return new TSMSForm(owner); }},
// The instance names are the ModuleDef::window values of ModuleTable.cpp. The picker keeps
// the one instance of each window and asks it to close when the picker closes; the window
// counts itself with DataFormOpened / DataFormClosed (common/ModulePicker.h).
#include "app/Modules.h"

#include <QWidget>

DataWindowFactories RegisteredDataWindows()
{
    return DataWindowFactories{
    };
}
