#pragma once
// The made-up backup naming rule of the rendering tests, which need no backup on
// disk: in the backup folder "/bk/", a file of the messaging app's domain lies at
// "app/" + its relative path and one of its group domain at "grp/" + its relative
// path; other domains have no files.

#include <QString>

namespace fakenaming {

inline QString BackupFileName(const QString &domain, const QString &relPath)
{
    if (domain == QLatin1String("AppDomain-com.tencent.xin"))
        return QStringLiteral("app/") + relPath;
    if (domain == QLatin1String("AppDomainGroup-group.com.tencent.xin"))
        return QStringLiteral("grp/") + relPath;
    return {};
}

// Where the rule puts a file of each domain.
inline QString app(const QString &rel) { return QStringLiteral("/bk/app/") + rel; }
inline QString grp(const QString &rel) { return QStringLiteral("/bk/grp/") + rel; }

} // namespace fakenaming
