#pragma once
// Finding the program's top-level windows and answering its folder dialog, as a user
// does, in tests and benchmarks that walk the real windows.

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QWidget>

// The visible top-level window of that object name, or nullptr.
inline QWidget *VisibleTopLevel(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// Types the folder's whole path into the dialog's name box and accepts, as its button
// does. False when the dialog has no name box.
inline bool ChooseFolder(QFileDialog *dialog, const QString &folder)
{
    auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
    if (!name)
        return false;
    name->setText(folder);
    static_cast<QDialog *>(dialog)->accept();
    return true;
}
