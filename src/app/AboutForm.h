#pragma once
// The about window: the logo (the reseller's own when the branding names one), the
// version, the site address as a link, and the notice lines. Modal, at most one.
// User-interface thread only.

#include "common/SkinDialog.h"

#include <QPointer>
#include <QUrl>
#include <functional>

class QLabel;

class TaboutForm : public SkinDialog
{
    Q_OBJECT
public:
    static constexpr int kClientWidth = 437;
    static constexpr int kClientHeight = 381;
    static constexpr int kTitleHeight = 36;

    // openUrl: opens the site link (OpenDataLink when empty).
    explicit TaboutForm(QWidget *owner, std::function<void(const QUrl &)> openUrl = {});
    ~TaboutForm() override;

    QLabel *logoImg = nullptr;
    QLabel *verLabel = nullptr;
    QLabel *urlLabel = nullptr;

    void urlLabelClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();

    std::function<void(const QUrl &)> m_openUrl;
};

// The open about window, or null.
extern QPointer<TaboutForm> aboutForm;
// The menu's "关于": brings an open about window to the front, else shows a new one
// modally over mainWindow.
void memu_aboutClick(QWidget *mainWindow, std::function<void(const QUrl &)> openUrl = {});
