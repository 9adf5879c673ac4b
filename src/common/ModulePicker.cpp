/*
 * Keeps the installed opener in a file-local std::function and forwards OpenModulePicker to it.
 * The two other calls only read or post to IndexMainForm, which is a QPointer, so they find
 * nothing once the picker window has been deleted.
 */
#include "common/ModulePicker.h"

#include "common/Log.h"

#include <QMetaObject>

QPointer<QWidget> IndexMainForm;

namespace {
ModulePickerOpener g_opener;
}

void SetModulePickerOpener(ModulePickerOpener opener)
{
    g_opener = std::move(opener);
}

void OpenModulePicker(const QString &folder)
{
    if (!g_opener) {
        WriteLog(LogWarning, QStringLiteral("[IndexMain][Open]no module picker installed"));
        return;
    }
    QString path = folder;
    // An empty folder stays empty; "/data" becomes "/data/", while "/data/" is left as it is.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // A copy: the opener runs a modal loop during which it could be replaced.
    const ModulePickerOpener opener = g_opener;
    opener(path);
}

bool IsModulePickerStretched()
{
    return IndexMainForm && IndexMainForm->property("stretched").toBool();
}

void ClosePickerAfterDataWindow()
{
    if (IndexMainForm)
        QMetaObject::invokeMethod(IndexMainForm.data(), "close", Qt::QueuedConnection);
}
