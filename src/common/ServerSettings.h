#pragma once
// The process-wide settings that the update and policy reply sets (module switches,
// news ticker, service link, minimum driver version, sibling edition). Read from any
// thread; the reply's worker replaces them as a whole under a lock.

#include <QString>

struct ServerSettings {
    QString ServiceLink;     // text of the service pop-up's QR code
    int ServiceQrMode = 0;   // <= 0 none, 1 caption "wximg", other positive values "gzhimg"
    QString ModuleSwitch;    // one digit per module button; empty: every module in its default state
    QString MinDriverVer;    // minimum device-support version
    QString SiblingUrl;      // installer download address of the sibling edition
    QString SiblingExe;      // executable name of the sibling edition
    QString SiblingKey;      // uninstall key name of the sibling edition
    QString HotInfo;         // news ticker items
};

// The values before any reply; siteUrl is the product's site address (ends in "/").
ServerSettings DefaultServerSettings(const QString &siteUrl);

// A copy of the current settings (the defaults for the built-in site until a reply or Set).
ServerSettings CurrentServerSettings();
void SetServerSettings(const ServerSettings &settings);
