#pragma once
// A real page in Qt WebEngine (offscreen) for tests: a host widget with a page bridge,
// a page opened and waited for, script results read back as JSON.

#include "common/PageBridge.h"
#include "common/WebPageBridge.h"
#include "support/BridgeWait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineView>
#include <QWidget>

struct PageBrowser
{
    QWidget host;
    WebPageBridge *bridge = new WebPageBridge(&host);
    int loads = 0;

    explicit PageBrowser(QSize size = QSize(1000, 800))
    {
        QObject::connect(bridge, &PageBridge::loadingEnded, bridge, [this](bool) { ++loads; });
        host.resize(size);
    }
    ~PageBrowser() { delete bridge->View(); }
    PageBrowser(const PageBrowser &) = delete;
    PageBrowser &operator=(const PageBrowser &) = delete;

    // Creates the browser (once) and waits until it exists.
    bool create()
    {
        if (!bridge->IsCreated())
            bridge->CreateBrowser(&host);
        return WaitUntil([this] { return bridge->IsCreated(); });
    }
    // Loads the page and waits until it has loaded.
    bool open(const QString &path)
    {
        if (!create())
            return false;
        const int before = loads;
        bridge->LoadPage(path);
        return WaitUntil([this, before] { return loads > before && bridge->LoadFlag() == PageBridge::FlagLoaded; });
    }
    // The script's result (a JSON text) read back.
    QJsonDocument json(const QString &script)
    {
        return QJsonDocument::fromJson(bridge->RunJSWait(script).toString().toUtf8());
    }
};
