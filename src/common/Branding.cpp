/*
 * Turns a deciphered reseller text into a Branding and keeps the process-wide copy that
 * AppBranding returns. Each tagged field is cut out and deciphered on its own. Numbers fall back
 * to defaults when a field is not a decimal integer, and picture and name fields are checked
 * before they are kept. A text without both markers, or with a built-in or unreadable agent
 * number, leaves everything except RebrandText and AssetDir built in.
 */
#include "common/Branding.h"

#include "common/Log.h"
#include "common/SafePath.h"
#include "common/Secrets.h"
#include "common/StrCipher.h"
#include "common/TextUtils.h"

namespace {

Branding g_branding;

// Base-10 parse with a fallback: "12" gives 12, while "12x" or "" gives fallback.
int intOr(const QString &text, int fallback)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : fallback;
}

// A picture named by the reseller file: a bare file name inside the asset folder.
QString assetFile(const QString &assetDir, const QString &name, const char *tag)
{
    // No name means no picture and no log entry; a name that SafeJoin refuses gives "" and is
    // logged by field tag only.
    if (name.isEmpty())
        return {};
    const QString path = SafeJoin(assetDir, name, PieceForm::FileName);
    if (path.isEmpty())
        WriteEarlyLog(LogWarning, QStringLiteral("[Start][Branding]refused picture of field ") + QLatin1String(tag));
    return path;
}

} // namespace

QString RebrandField(const QString &rebrandText, const QString &tag)
{
    // Cuts the text between "<tag>" and "</tag>", e.g. "<tid>" and "</tid>" for tag "tid"; an
    // empty value is returned as "" without deciphering.
    const QString value = GetMidText(rebrandText, QLatin1Char('<') + tag + QLatin1Char('>'),
                                     QStringLiteral("</") + tag + QLatin1Char('>'));
    if (value.isEmpty())
        return {};
    return AESDecryptStr(value, ResellerFieldKey(), true);
}

Branding BuiltInBranding(const QString &assetDir)
{
    Branding b;
    b.AssetDir = assetDir;
    return b;
}

Branding BrandingFromRebrandText(const QString &rebrandText, const QString &assetDir)
{
    Branding b = BuiltInBranding(assetDir);
    // Kept even when the markers are missing and nothing else is read.
    b.RebrandText = rebrandText;
    if (!rebrandText.contains(QLatin1String("<begin>")) || !rebrandText.contains(QLatin1String("</end>")))
        return b;
    // An unreadable tid falls back to the built-in agent number, which stops reading here just as
    // an explicit 10000 does.
    b.AgentNo = intOr(RebrandField(rebrandText, QStringLiteral("tid")), Branding::kBuiltInAgent);
    if (!b.isRebranded())
        return b;

    auto field = [&](const char *tag) { return RebrandField(rebrandText, QLatin1String(tag)); };
    // An empty name would give every start its own lock, i.e. no single instance.
    const QString mutexName = field("MutexName");
    if (!mutexName.isEmpty())
        b.MutexName = mutexName;
    // The suffix is always appended, so an empty AppName field gives the suffix alone.
    b.AppName = field("AppName") + QStringLiteral("-苹果专版");

    // This field and the link and e-mail fields below replace the built-in value even when empty.
    // The built-in links were derived from the built-in AppUrl when b was made and are not
    // recomputed from this one.
    b.AppUrl = field("AppUrl");
    // The English name becomes part of file names (settings file, recovery databases).
    const QString enName = field("AppEnName");
    if (IsSafePiece(enName, PieceForm::FileName))
        b.AppEnName = enName;
    else if (!enName.isEmpty())
        WriteEarlyLog(LogWarning, QStringLiteral("[Start][Branding]refused English name"));
    b.TitleLogo = assetFile(assetDir, field("applogo"), "applogo");
    b.AboutLogo = assetFile(assetDir, field("aboutlogo"), "aboutlogo");
    // The colour and style fields keep their built-in numbers when a field is missing or not
    // decimal.
    b.TitleColor = intOr(field("TITCOLOR"), 4208694);
    b.MsgTitleColor = intOr(field("msgTITCOLOR"), 4208694);
    b.MsgLabelColor = intOr(field("msgLABELCOLOR"), 10066329);
    b.TitleStyle = intOr(field("mstyle"), 1);
    b.TitlePicture = assetFile(assetDir, field("CustomPicture"), "CustomPicture");
    b.IndexLeftPicture = assetFile(assetDir, field("IndexLeftCustomPicture"), "IndexLeftCustomPicture");
    b.IndexLeftColor = intOr(field("IndexLeftTITCOLOR"), 4208694);
    b.IconFile = assetFile(assetDir, field("ico"), "ico");
    b.ProblemUrl = field("url_hf");
    b.HelpUrl = field("url_help");
    b.ItunesHelpUrl = field("url_itunes");
    b.ItunesErrorUrl = field("url_ituneserror");
    b.ItunesPswUrl = field("url_itunespsw");
    b.SupportEmail = field("kf_email");
    return b;
}

const Branding &AppBranding()
{
    // The reference stays valid, but a later SetAppBranding changes what it shows.
    return g_branding;
}

void SetAppBranding(const Branding &branding)
{
    g_branding = branding;
}
