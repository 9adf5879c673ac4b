// The frame every export job runs in, driven by a stand-in kind of conversation: what
// each step sees, the guide page, the output named only once whole, and a result for
// every conversation however the job ends.
#include "common/PageBridge.h"
#include "export/ExportPages.h"
#include "export/ExportRunner.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <new>

namespace {

// A kind whose conversations are plain names; each is written as one file "1.html" in
// its folder, or fails when its name says so.
struct StandInKind
{
    // The callbacks RunExportJob drives: begin, the guide items, write and the name given to a
    // failed conversation.
    ExportJobSteps steps;
    QStringList calls;                 // the steps in the order they ran
    ChatExportTargets seenWork;        // what write was given
    QString seenAssetFolder;
    QString throwIn;                   // the step that throws bad_alloc

    // begin keeps a reference to request, so the request must outlive this object; each test
    // declares it first.
    explicit StandInKind(const ChatExportRequest &request)
    {
        steps.logTag = QStringLiteral("[Test]");
        steps.begin = [this, &request] {
            step(QStringLiteral("begin"));
            // With the fixed stamp and the "Batch_" prefix, the final folder becomes
            // folder/Batch_20240102030405678/ and each conversation gets its own subfolder, such
            // as a/.
            return ExportTargetsFor(request.descriptors, request, QStringLiteral("Batch_"));
        };
        steps.guideItems = [this](const ChatExportOptions &o, const ChatExportTargets &work) {
            step(QStringLiteral("guide"));
            QList<ExportGuideItem> items;
            for (const QString &name : work.names)
                items << ExportGuideItem{{}, o.assetBase + QLatin1String(ExportAsset::SmsAvatar), name, name};
            return items;
        };
        // A conversation fails when its name starts with "bad" or its folder or page cannot be
        // made; results are appended in the order of work.names.
        steps.write = [this](const ChatExportOptions &o, const ExportTemplates &, const ChatExportTargets &work,
                             ChatExportJobResult &result) {
            step(QStringLiteral("write"));
            seenWork = work;
            seenAssetFolder = o.assetFolder;
            for (int i = 0; i < work.names.size(); ++i) {
                ChatExportResult one {work.names.at(i), work.paths.at(i), false, {}, 0, 0};
                QFile page(work.paths.at(i) + QStringLiteral("1.html"));
                one.ok = !work.names.at(i).startsWith(QLatin1String("bad")) && QDir().mkpath(work.paths.at(i))
                         && page.open(QIODevice::WriteOnly);
                result.chats << one;
            }
        };
        // Used for every conversation's result when a step throws, so "a" is reported as
        // "failed:a".
        steps.failedName = [](const QString &descriptor) { return QStringLiteral("failed:") + descriptor; };
    }

    // The step is recorded before it throws, so the last recorded call is the step that threw.
    void step(const QString &name)
    {
        calls << name;
        if (name == throwIn)
            throw std::bad_alloc();
    }
};

// Format 0 is the one that gets a guide page when batched; any other format or a single
// conversation skips the guide step.
ChatExportRequest batchRequest(const QStringList &names, int format = 0)
{
    ChatExportRequest r;
    r.options.format = format;
    r.descriptors = names;
    r.folder = testenv::makeTempDir();
    r.stamp = QStringLiteral("20240102030405678");
    r.batch = true;
    return r;
}

} // namespace

TEST(ExportRunner, WritesIntoTheWorkFolderAndNamesItOnlyWhenEveryConversationIsWhole)
{
    const struct
    {
        const char *name;
        QStringList conversations;
        bool whole;
    } cases[] = {
        {"allWritten", {QStringLiteral("a"), QStringLiteral("b")}, true},
        {"oneFailed", {QStringLiteral("a"), QStringLiteral("bad")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ChatExportRequest r = batchRequest(c.conversations);
        StandInKind kind(r);
        // The third argument is passed as nullptr in every test here.
        const ChatExportJobResult result = RunExportJob(r, kind.steps, nullptr);

        EXPECT_EQ(kind.calls, QStringList({QStringLiteral("begin"), QStringLiteral("guide"), QStringLiteral("write")}));
        EXPECT_EQ(kind.seenAssetFolder, TemplatePath() + QLatin1String(kExportAssetFolder));
        // The conversations are written inside the folder that says it is not whole yet.
        const QString finalFolder = r.folder + QStringLiteral("/Batch_20240102030405678/");
        // The steps only ever see this in-progress folder, never the final name.
        const QString workFolder = ExportInProgressPath(finalFolder);
        EXPECT_EQ(kind.seenWork.outputPath, workFolder);
        EXPECT_EQ(kind.seenWork.paths.value(0), workFolder + QStringLiteral("a/"));
        EXPECT_EQ(result.chats.size(), c.conversations.size());
        EXPECT_EQ(result.ok(), c.whole);
        // When every conversation is written the work folder is renamed to the final one;
        // otherwise the work folder stays and the final name never appears, and the result's paths
        // point at whichever folder remains.
        const QString kept = c.whole ? finalFolder : workFolder;
        EXPECT_EQ(result.outputPath, kept);
        EXPECT_EQ(result.chats.value(0).path, kept + QStringLiteral("a/"));
        // The guide page is written even when a conversation failed.
        EXPECT_TRUE(QFileInfo(kept + QStringLiteral("index.html")).isFile());   // the guide page
        EXPECT_TRUE(QFileInfo(kept + QStringLiteral("a/1.html")).isFile());
        EXPECT_FALSE(QFileInfo::exists(c.whole ? workFolder : finalFolder));
    }
}

TEST(ExportRunner, OnlyAnHtmlBatchGetsAGuidePage)
{
    const struct
    {
        const char *name;
        bool batch;
        int format;
    } cases[] = {{"oneConversation", false, 0}, {"workbooks", true, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatExportRequest r = batchRequest({QStringLiteral("a")}, c.format);
        r.batch = c.batch;
        StandInKind kind(r);
        RunExportJob(r, kind.steps, nullptr);
        EXPECT_EQ(kind.calls, QStringList({QStringLiteral("begin"), QStringLiteral("write")}));
    }
}

// Because the chosen folder is a file, nothing can be made inside it: only begin runs, and every
// conversation comes back failed with an error, in request order.
TEST(ExportRunner, AnOutputFolderThatCannotBeMadeFailsEveryConversationUnwritten)
{
    ChatExportRequest r = batchRequest({QStringLiteral("a"), QStringLiteral("b")});
    // The chosen folder is a file: nothing can be made inside it.
    QFile file(r.folder + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    r.folder = file.fileName();
    StandInKind kind(r);
    const ChatExportJobResult result = RunExportJob(r, kind.steps, nullptr);

    EXPECT_EQ(kind.calls, QStringList{QStringLiteral("begin")});
    ASSERT_EQ(result.chats.size(), 2);
    for (const ChatExportResult &one : result.chats) {
        SCOPED_TRACE(one.name.toStdString());
        EXPECT_FALSE(one.ok);
        EXPECT_FALSE(one.error.isEmpty());
    }
    EXPECT_EQ(result.chats.at(1).name, QStringLiteral("b"));
}

// For each step, a throw still yields one failed result per conversation with a fixed error; the
// output path stays empty only when begin threw, and the final folder is never created.
TEST(ExportRunner, AStepThatThrowsStillReportsEveryConversationAndNothingTakesTheOutputsName)
{
    for (const QString &step : {QStringLiteral("begin"), QStringLiteral("guide"), QStringLiteral("write")}) {
        SCOPED_TRACE(step.toStdString());
        const ChatExportRequest r = batchRequest({QStringLiteral("a"), QStringLiteral("b")});
        StandInKind kind(r);
        kind.throwIn = step;
        const ChatExportJobResult result = RunExportJob(r, kind.steps, nullptr);

        EXPECT_EQ(kind.calls.last(), step);
        ASSERT_EQ(result.chats.size(), 2);
        EXPECT_EQ(result.chats.at(0).name, QStringLiteral("failed:a"));
        EXPECT_EQ(result.chats.at(1).name, QStringLiteral("failed:b"));
        EXPECT_EQ(result.chats.at(0).error, QStringLiteral("the export stopped on an error"));
        EXPECT_FALSE(result.ok());
        const QString finalFolder = r.folder + QStringLiteral("/Batch_20240102030405678/");
        EXPECT_EQ(result.outputPath, step == QLatin1String("begin") ? QString() : finalFolder);
        EXPECT_FALSE(QFileInfo::exists(finalFolder));
    }
}
