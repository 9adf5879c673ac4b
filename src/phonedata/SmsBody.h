#pragma once
// The text of a message's attributedBody (sms.db): bytes from the backup, read without
// any database, so the fuzz targets build it alone. Re-entrant; any thread.

#include <QByteArray>
#include <QString>

// The plain text inside an attributedBody archive; "" when none can be read. Never reads
// outside the bytes given.
QString AttributedBodyText(const QByteArray &body);
