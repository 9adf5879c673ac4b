#pragma once
// A stand-in browser for tests of window logic: it records the loads and scripts
// that reach it, in order, and lets the test play the browser's role (creation,
// end of loading, alert() commands, selection, close).

#include "common/PageBridge.h"

#include <QList>

class RecordingPageBridge : public PageBridge
{
    Q_OBJECT
public:
    struct Call {
        bool load = false;   // true: a page load (text = address); false: a script
        QString text;
    };

    explicit RecordingPageBridge(QObject *parent = nullptr);

    // What reached the browser, in order.
    const QList<Call> &Calls() const { return m_calls; }
    QStringList Scripts() const;
    QStringList Loads() const;

    // The next `n` CreateBrowser calls are refused.
    void RefuseCreate(int n) { m_refusals = n; }
    int CreateRequests() const { return m_createRequests; }
    // Value that RunJSWait callers receive for a script (default: empty).
    void SetScriptResult(std::function<QVariant(const QString &)> fn) { m_result = std::move(fn); }
    void SetSelection(const QString &text) { m_selection = text; }

    // Playing the browser:
    void FinishLoad(bool ok = true) { LoadEnded(ok); }
    // One alert() text, as the page's own alert() delivers it (a piece of a long
    // command is joined first).
    void PageAlert(const QString &text) { ReceiveAlert(text); }

    bool CreateBrowser(QWidget *host) override;
    void CloseBrowser() override;
    QString SelectedText() const override { return m_selection; }

protected:
    void StartLoad(const QUrl &url) override;
    void Execute(const QString &script, ScriptDone done) override;

private:
    QList<Call> m_calls;
    int m_refusals = 0;
    int m_createRequests = 0;
    bool m_closing = false;
    QString m_selection;
    std::function<QVariant(const QString &)> m_result;
};
