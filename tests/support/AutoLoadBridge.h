#pragma once
// A recording browser whose pages finish loading as soon as they are asked for, for tests
// of window logic.

#include "common/RecordingPageBridge.h"

#include <QUrl>

class AutoLoadBridge : public RecordingPageBridge
{
public:
    using RecordingPageBridge::RecordingPageBridge;

protected:
    void StartLoad(const QUrl &url) override
    {
        RecordingPageBridge::StartLoad(url);
        QMetaObject::invokeMethod(this, [this] { FinishLoad(true); }, Qt::QueuedConnection);
    }
};
