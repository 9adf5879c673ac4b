#pragma once
// The sample phone of fixtures/PhoneData.h in a backup, and the text of an exported file,
// for the phone-data tests.

#include "support/AutoLoadBridge.h"
#include "fixtures/BackupBuilder.h"
#include "fixtures/PhoneData.h"
#include "support/TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

namespace phonefixture {

// A backup of the given kind holding the sample phone; "" (and a failed expectation)
// when it cannot be built.
inline QString SampleBackup(int kind = 2, const fixtures::SamplePhoneOptions &o = {})
{
    const QString dir = testenv::makeTempDir();
    fixtures::BackupBuilder b(dir);
    QString error;
    EXPECT_TRUE(fixtures::AddSamplePhone(b, dir + QStringLiteral("/work"), o, &error)) << error.toStdString();
    const QString folder = b.build(kind);
    EXPECT_FALSE(folder.isEmpty()) << b.errorString().toStdString();
    return folder;
}

// A text file an export wrote; *bom tells whether it began with the UTF-8 signature.
inline QString ReadText(const QString &path, bool *bom = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    if (bom)
        *bom = bytes.startsWith("\xEF\xBB\xBF");
    return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
}

} // namespace phonefixture
