#pragma once
// Branding: the values a reseller file may change (the agent number, the window
// title, the English name, colours, pictures and link addresses), or the
// built-in ones. Set once by the start-up on the user-interface thread before
// any window or worker exists; read from any thread afterwards.
//
// The reseller text holds tagged fields ("<tid>" value "</tid>"); every value
// is itself a cipher text made with ResellerFieldKey(). It counts only when it
// holds both "<begin>" and "</end>"; with agent number 10000 (the built-in
// branding) no field besides "tid" is read.

#include <QString>

struct Branding {
    static constexpr int kBuiltInAgent = 10000;

    int AgentNo = kBuiltInAgent;
    QString RebrandText;         // deciphered reseller file; "" without one
    QString MutexName = QStringLiteral("Vexorin_Mutex");  // single-instance name
    QString AppName = QStringLiteral("岚栖数据恢复专家-苹果专版");  // main window title
    QString AppUrl = QStringLiteral("https://www.vexorin.example/");
    QString AppEnName = QStringLiteral("Vexorin");  // settings file and file-name prefixes
    QString AssetDir;            // "aui/" beside the executable, ends in "/"
    QString TitleLogo;           // title-bar logo file; "" = the built-in "logotit2"
    QString AboutLogo;           // about window logo file; "" = its own logo
    int TitleColor = 4208694;    // Windows colour values: red in the low byte
    int MsgTitleColor = 4208694;
    int MsgLabelColor = 10066329;
    int TitleStyle = 1;          // "mstyle": 1 plain colour title, anything else the picture style
    QString TitlePicture;        // "CustomPicture": picture of the picture style; "" = none
    QString IndexLeftPicture;    // module picker's left panel background; "" = none
    int IndexLeftColor = 4208694;
    QString IconFile;            // application icon file; "" = the built-in icon
    QString ProblemUrl = AppUrl + QStringLiteral("problem.html?app");
    QString HelpUrl = AppUrl + QStringLiteral("category/help?app");
    QString ItunesHelpUrl = AppUrl + QStringLiteral("rhsyitunesckyjhfscdwxltjl.html?app");
    QString ItunesErrorUrl = AppUrl + QStringLiteral("itunesdriverno.html");
    QString ItunesPswUrl = AppUrl + QStringLiteral("itunes-psw.html");
    QString SupportEmail = QStringLiteral("support@vexorin.example");

    bool isRebranded() const { return AgentNo != kBuiltInAgent; }
};

// The built-in branding with its asset folder set (assetDir ends in "/").
Branding BuiltInBranding(const QString &assetDir = {});

// The branding that a deciphered reseller text gives. Pictures are accepted
// only as bare file names inside assetDir; another value is logged and left
// out. An English name that is no plain file name keeps the built-in one, and
// an empty single-instance name keeps the built-in one.
Branding BrandingFromRebrandText(const QString &rebrandText, const QString &assetDir);

// The deciphered value of one tagged field ("" when missing).
QString RebrandField(const QString &rebrandText, const QString &tag);

// The process-wide branding.
const Branding &AppBranding();
void SetAppBranding(const Branding &branding);
