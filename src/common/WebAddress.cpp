/*
 * Accepts an address only when strict parsing of its trimmed text yields a host and an http or
 * https scheme.
 */
#include "common/WebAddress.h"

#include <QUrl>

bool IsWebAddress(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}
