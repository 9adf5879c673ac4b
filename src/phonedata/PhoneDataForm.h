#pragma once
// The frame the four phone-data windows share (SMS, address book, call history,
// notes): on the left the search edit, the tick-all box and the export button above
// the list page; on the right the header panel above the content page.
//
// It loads the list page when the list browser exists and runs the window's loader in
// a busy-window job group; it hides the left panel and shows the window's empty state
// when the loader finds no data; it sends the search text, tick-all and export
// requests to the list page and dispatches the page's commands ("0" + item: show it,
// "1" + items: export them); it puts the content page's copy command on the
// clipboard; and, for the address book, call history and notes, it asks for the
// export folder and runs the window's export routine in a busy-window job group.
//
// Threads: widgets, page commands and exports' set-up run on the user-interface
// thread. Loader() and ExportRoutine() run on a worker of the job groups; they reach
// widgets only through RunOnUiThreadAndWait / PostToUiThread and pages through
// RunJS / RunJSWait.

#include "common/BrowserForm.h"
#include "phonedata/PhoneDb.h"

#include <QDateTime>
#include <QStringList>
#include <functional>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class TDM;

// What a phone-data window does outside itself; every hook has a working default, tests
// replace them.
struct PhoneDataHooks
{
    // A one-button message box: title, text, button, style (MsgBoxStyle).
    std::function<void(const QString &title, const QString &text, const QString &button, int style)> infoBox;
    // The export folder: starts at startFolder; "" when cancelled.
    std::function<QString(QWidget *owner, const QString &startFolder)> chooseFolder;
    // The clipboard (plain text).
    std::function<void(const QString &text)> setClipboard;
    // The time that names an export (local time).
    std::function<QDateTime()> now;
};

// The outcome of an export routine: what could not be written (one entry per item, in
// the words the user sees) and an error that stopped it all.
struct PhoneExportResult
{
    int written = 0;
    QStringList notWritten;
    QString error;
    bool ok() const { return notWritten.isEmpty() && error.isEmpty(); }
};

class PhoneDataForm : public BrowserForm
{
    Q_OBJECT
public:
    // What tells the four windows apart.
    struct Kind
    {
        QString tag;          // log tag and window name ("SMS", "phoneAddr", "CallHis", "cMemo")
        int pageCmdMsg;
        QString listPage;
        QString contentPage;
        int busyKind;         // of the loader
        QString noDataCall;   // "nosms()" ...
        QString searchHint;   // "查找姓名、手机号" / "查找标题"
        QString title;        // Label1 of the header panel ("" for the SMS window)
    };

    PhoneDataForm(const Kind &kind, QWidget *owner, const QString &backpath, TDM *dm, BridgeFactory bridges);
    ~PhoneDataForm() override;

    PhoneDataHooks &Hooks() { return m_hooks; }
    // The databases of the last load (the content and export operations use them).
    PhoneDbPaths Paths() const;
    const QString &Backpath() const { return m_backpath; }
    // True while one of the window's job groups runs.
    bool Busy() const { return m_busy; }

    // Busy kind of the exports.
    static constexpr int kExportBusyKind = 8;

protected:
    // The worker side of the load (Paths() already set). Sends the list rows with
    // SendListCalls and ends with NoData() when there is nothing to show.
    virtual void Loader() = 0;
    // List command "0": show one entry in the content page.
    virtual void ShowItem(const QString &item) = 0;
    // List command "1" with a non-empty list. Default: the export launch (folder, then
    // ExportRoutine in a busy-window group).
    virtual void ExportItems(const QString &list);
    // The export folder for a chosen folder ("/" appended; the notes make a sub-folder).
    virtual QString ExportDestination(const QString &chosenFolder) const;
    // The stamp of an export's names: hooks' now() as "yyyyMMddhhmmsszzz".
    QString ExportStamp() const;
    // Worker: writes the items into dest. Default: nothing.
    virtual PhoneExportResult ExportRoutine(const QStringList &items, const QString &dest);

    // Worker: the no-data path: hide the left panel, then the no-data call on the content page.
    void NoData();
    // Worker: sends page calls to the list page, many to a script, in order; returns when
    // the page has run them.
    void SendListCalls(const QStringList &calls);
    // Shows or hides the header panel (user-interface thread).
    void SetHeaderShown(bool shown);
    QWidget *PickerWindow() const;
    TDM &Dm() const { return *m_dm; }
    void ShowBox(const QString &title, const QString &text, int style);
    // Sets the busy window's third progress bar (user-interface thread; nothing without one).
    static void SetExportProgress(int position, int maximum);
    // Worker: item `done` of `count` is written; the bar follows every 50 items.
    static void ReportExportProgress(int done, int count);

    QFrame *SerPanelWidget() const { return m_SerPanel; }
    QVBoxLayout *RightLayout() const { return m_right; }

    void BrowserCreatedMsg(int browser) override;
    void JsDialogMsg(int browser, const QString &command) override;
    bool FormCloseQuery() override;
    void FormClose() override;
    // Closes the window's database connections (FormClose).
    virtual void CloseConnections() = 0;

private:
    void BuildLayout();
    void HandleListCommand(const QString &command);
    void HandleContentCommand(const QString &command);
    void RunLoader();

    Kind m_kind;
    QString m_backpath;
    TDM *m_dm;
    PhoneDataHooks m_hooks;
    PhoneDbPaths m_paths;          // written by the loader while the interface waits
    bool m_busy = false;

    QFrame *m_LeftPanel = nullptr;
    QFrame *m_Panel2 = nullptr;
    QLineEdit *m_MlSkinSearchEdit1 = nullptr;
    QAction *m_searchClear = nullptr;
    QCheckBox *m_AllCheckBox = nullptr;
    QPushButton *m_muExportBtn = nullptr;
    QFrame *m_SerPanel = nullptr;
    QLabel *m_Label1 = nullptr;
    QVBoxLayout *m_right = nullptr;
};

// Windows colour values of the phone-data windows as style-sheet colours.
QString PhoneWinColor(int value);
