/*
 * Checks that WriteLog hands its level (3 for LogError) and its text, unchanged, to the sink
 * installed with SetLogSink.
 */
#include "common/Log.h"

#include <gtest/gtest.h>

TEST(Log, InstalledSinkReceivesLevelAndText)
{
    int gotLevel = -1;
    QString gotText;
    SetLogSink([&](int level, const QString &text) { gotLevel = level; gotText = text; });
    WriteLog(LogError, QStringLiteral("[DataM][GetDs]坏了"));
    SetLogSink(nullptr);
    EXPECT_EQ(gotLevel, 3);
    EXPECT_EQ(gotText, QStringLiteral("[DataM][GetDs]坏了"));
}
