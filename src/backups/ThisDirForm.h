#pragma once
// The old-edition archives window ("旧版软件归档"), opened from the archives page: the
// folders an older edition of the program left under Documents/"WxRecList" (plain copies
// of the messaging app's "Documents" folder), each with open and delete, and a button that
// opens such a folder anywhere on disk (remembered in the setting RecentOldPath).
// Modal; user-interface thread only.

#include "common/SkinDialog.h"

#include <QPointer>
#include <QString>
#include <functional>

class BackupTableView;

// Whether folder holds a messaging-app data folder: a file "Ksid" or a file
// "LocalInfo.lst" directly in it.
bool IsOldEditionFolder(const QString &folder);

// The folder that holds the old edition's archives: GetDocDir() + "WxRecList".
QString OldEditionRoot();

class ThisDirForm : public SkinDialog
{
    Q_OBJECT
public:
    // What the window reaches outside itself; an empty member takes the program's default.
    struct Services {
        std::function<QString()> root;   // OldEditionRoot
        // The folder picker: title, start folder; "" when cancelled (SelectDir).
        std::function<QString(QWidget *owner, const QString &title, const QString &start)> chooseFolder;
        std::function<void(const QString &folder)> openPicker;   // OpenModulePicker
        std::function<void(const QString &title, const QString &text)> notice;  // yellow box
        std::function<bool(const QString &title, const QString &text)> confirm; // yellow confirmation
    };

    explicit ThisDirForm(QWidget *owner, Services services = {});
    ~ThisDirForm() override;

    BackupTableView *hisBackupTableView = nullptr;

    // Lists the folders under the old edition's root (run when shown and after a delete).
    void ShowHisData();
    // Opens the module picker on folder (ending in "/") when it is a messaging-app folder,
    // else tells the user.
    void OpenHisDir(const QString &folder);

public slots:
    void OpenBtnClick(int row);
    void DelBtnClick(int row);
    void CustomDirBtnClick();

private:
    Services m_services;
};

// The open window, or null.
extern QPointer<ThisDirForm> thisDirForm;
// Brings an open window to the front, else shows a new one modally over owner.
void OpenThisDirForm(QWidget *owner, ThisDirForm::Services services = {});
