#pragma once
// The module picker: the modal window that opens on a chosen source (backpath). Its left
// panel holds one button per module; a press creates that module's data window (through
// the factory table of Modules.cpp) and shows it in MainPanel. Closing the picker closes
// its data windows first, then clears the worker pool and backpath.
// User-interface thread only.

#include "app/Modules.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QStackedLayout;
class QTimer;
class QToolButton;

// The left panel's look: with the built-in agent number a plain colour, otherwise the
// reseller's colour and background picture.
struct IndexLeftBranding {
    int agentNo = 10000;
    int leftColor = 4208694;   // Windows colour value (red in the low byte)
    QString leftPicture;       // picture file; "" for none
};

class TIndexMainForm : public QWidget
{
    Q_OBJECT
    // Read by the data windows (IsModulePickerStretched): no dragging while stretched.
    Q_PROPERTY(bool stretched READ stretched)
public:
    static constexpr int kClientWidth = 1037;
    static constexpr int kClientHeight = 675;
    static constexpr int kLeftWidth = 92;
    static constexpr int kButtonHeight = 59;

    // mainWindow: the window the picker is centred on and whose title it changes; it owns
    // the picker. The picker registers itself as IndexMainForm before anything else.
    explicit TIndexMainForm(QWidget *mainWindow, DataWindowFactories factories = RegisteredDataWindows(),
                            const IndexLeftBranding &branding = IndexLeftBranding());
    ~TIndexMainForm() override;

    // Shows the picker modally; returns after it has closed (it is freed by then).
    void ShowModal();

    // The open data window of an instance name ("SMSForm"), or null.
    QWidget *dataWindow(const QString &name) const;
    QToolButton *moduleButton(int tag) const;
    bool stretched() const { return m_stretched; }
    // How long a close waits for the data windows before it gives up and shows the
    // picker again (a data window that refuses to close).
    void setCloseWait(int ms) { m_closeWaitMs = ms; }

    QWidget *Panel1 = nullptr;
    QWidget *MainPanel = nullptr;
    QWidget *syspanel = nullptr;
    QLabel *Image1 = nullptr;
    int sheight = 0;
    int stop = 0;

public slots:
    // The module buttons share this handler; the sender's "Tag" property selects the module.
    void wechatbtnClick();
    void ShowModule(int tag);
    void maxbtnClick();
    void minbtnClick();
    void closebtnClick();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormResize();
    bool FormCloseQuery();
    void FormClose();
    void MainPanelMouseDown(QMouseEvent *event);
    void buildLeftPanel();
    void buildSysPanel();
    QList<QWidget *> openDataWindows() const;
    void closeWaitExpired();

    QPointer<QWidget> m_mainWindow;
    DataWindowFactories m_factories;
    IndexLeftBranding m_branding;
    QHash<QString, QPointer<QWidget>> m_windows;   // instance name -> data window
    QList<QToolButton *> m_buttons;                // by Tag
    QToolButton *m_minbtn = nullptr;
    QToolButton *m_maxbtn = nullptr;
    QToolButton *m_closebtn = nullptr;
    QStackedLayout *m_stack = nullptr;
    QPixmap m_leftPicture;
    QTimer *m_closeWait = nullptr;
    QString m_ownTitle;          // the main window's title saved when the picker was first shown
    bool m_shownOnce = false;
    bool m_stretched = false;
    bool m_closing = false;      // a close is waiting for the data windows
    bool m_closed = false;
    int m_closeWaitMs = 10000;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

// Opens the picker on folder: brings an open picker to the front; otherwise creates it
// owned by mainWindow, sets backpath := folder and shows it modally (returns after it closed).
void OpenIndexMainForm(QWidget *mainWindow, const QString &folder,
                       DataWindowFactories factories = RegisteredDataWindows(),
                       const IndexLeftBranding &branding = IndexLeftBranding());

// Installs the opener that the source pages and the busy window use (OpenModulePicker).
void InstallModulePicker(QWidget *mainWindow);
