#pragma once
// The page bridge over Qt WebEngine: one QWebEngineView with a page that turns
// alert() into PageBridge::alertCommand (long commands in pieces, see PageBridge.h),
// shows only the "复制" context menu, and keeps link clicks from data inside the
// rules of OpenDataLink.

#include "common/PageBridge.h"

#include <QPointer>

class QWebEngineView;
class QWebEnginePage;

class WebPageBridge : public PageBridge
{
    Q_OBJECT
public:
    explicit WebPageBridge(QObject *parent = nullptr);
    ~WebPageBridge() override;

    // Creates the view inside `host` (filling it). Never refused.
    bool CreateBrowser(QWidget *host) override;
    void CloseBrowser() override;
    QString SelectedText() const override;

    // The view, owned by the host widget given to CreateBrowser (nullptr before or after).
    QWebEngineView *View() const;

    // Called by the page (user-interface thread) with each alert() text.
    void PageAlert(const QString &text) { ReceiveAlert(text); }

protected:
    void StartLoad(const QUrl &url) override;
    void Execute(const QString &script, ScriptDone done) override;

private:
    QPointer<QWebEngineView> m_view;
    QPointer<QWebEnginePage> m_page;
    QUrl m_ownLoad;   // the address of the program's last load
    bool m_closing = false;
};
