#pragma once
// The module picker as the lower layers see it. The picker itself (a window of the
// application layer) installs the opener when the program starts; the source pages, the
// busy window and the data windows reach it only through these calls. The picker counts
// its data windows itself (DataFormCc): a data window need not.
// User-interface thread only.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

// Opens the picker on a source folder: brings an open picker to the front, otherwise sets
// backpath := folder and shows a new picker modally.
using ModulePickerOpener = std::function<void(const QString &folder)>;
void SetModulePickerOpener(ModulePickerOpener opener);

// Runs the installed opener. folder ends in "/" (one is added when missing). Returns when
// the picker has closed again, or at once when a picker was already open. Without an
// opener it only writes a log line.
void OpenModulePicker(const QString &folder);

// The open picker, or null. Set by the picker for its lifetime.
extern QPointer<QWidget> IndexMainForm;

// True while the open picker is stretched to the work area's height: the data windows do
// not drag it then.
bool IsModulePickerStretched();

// A data window that has closed asks the picker to close too: posted, so that it runs
// after the window's own close; the picker then closes the remaining data windows first.
void ClosePickerAfterDataWindow();
