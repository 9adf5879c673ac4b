// Processes of the current user and the registry stand-in.
#include "common/Files.h"
#include "common/System.h"
#include "platform/KeyValueStore.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvOverride {
public:
    // Records the variable's earlier state before changing it, so the destructor can put it back.
    void set(const char *name, const QByteArray &value)
    {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }
    ~EnvOverride()
    {
        // A null saved value marks a variable that was unset, and it is removed again rather than
        // set to empty.
        for (const auto &[name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
    }

private:
    void remember(const char *name)
    {
        // An unset variable is saved as a null QByteArray, which the destructor reads as "unset".
        m_saved.emplace_back(QByteArray(name), qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
};

// A private home folder, so that the data folder lies in a temporary place.
struct TempHome {
    EnvOverride env;
    QString home = testenv::makeTempDir();
    explicit TempHome(bool withDocuments)
    {
        // HOME points to the temporary folder and the XDG overrides are cleared, so the data and
        // document folders follow from HOME alone.
        env.set("HOME", QFile::encodeName(home));
        env.unset("XDG_CONFIG_HOME");
        env.unset("XDG_DATA_HOME");
        env.unset("XDG_DOCUMENTS_DIR");
        if (withDocuments)
            QDir().mkpath(home + "/Documents");
    }
};

// Starts a copy of sleep(1) under a name of our own.
QString makeProbeExecutable(const QString &name)
{
    const QString dir = testenv::makeTempDir();
    // Readable by others too: one probe runs as another user.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const QString path = dir + "/" + name;
    // Returns an empty path if the copy fails; callers assert on that.
    if (!QFile::copy("/bin/sleep", path))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther | QFile::ReadOther);
    return path;
}

} // namespace

TEST(Processes, FindsAndEndsOwnProcessByNameOrPathInAnyCase)
{
    const QString exe = makeProbeExecutable("ZvSleepProbe");
    ASSERT_FALSE(exe.isEmpty());
    QProcess probe;
    probe.start(exe, {"30"});
    ASSERT_TRUE(probe.waitForStarted());

    // Names match in any case, with or without ".exe", and as a full path; a prefix of the name
    // does not match, and neither does an empty name.
    EXPECT_TRUE(IsProcessRunning("zvsleepprobe"));
    EXPECT_TRUE(IsProcessRunning("ZVSLEEPPROBE.EXE"));
    EXPECT_TRUE(IsProcessRunning(exe));
    EXPECT_FALSE(IsProcessRunning("ZvSleepProb"));
    EXPECT_FALSE(IsProcessRunning(""));

    EXPECT_TRUE(KillProcess("ZvSleepProbe.exe"));
    // KillProcess returning true is not proof enough; the probe must actually exit within 5 s.
    EXPECT_TRUE(probe.waitForFinished(5000));
    EXPECT_FALSE(IsProcessRunning("zvsleepprobe"));
    // Once nothing matches, KillProcess reports false.
    EXPECT_FALSE(KillProcess("zvsleepprobe"));
}

TEST(Processes, ProcessesOfOtherUsersAreNeitherSeenNorEnded)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    const QString exe = makeProbeExecutable("ZvOtherUserProbe");
    ASSERT_FALSE(exe.isEmpty());
    QProcess probe;
    // Runs in the child before exec; if switching user fails, the child exits with 99, and the 200
    // ms wait below catches that early end.
    probe.setChildProcessModifier([] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
    });
    probe.start(exe, {"30"});
    ASSERT_TRUE(probe.waitForStarted());
    ASSERT_FALSE(probe.waitForFinished(200)) << "the probe could not run as another user";

    EXPECT_FALSE(IsProcessRunning("ZvOtherUserProbe"));
    EXPECT_FALSE(KillProcess("ZvOtherUserProbe"));
    // The probe still running confirms that KillProcess left it alone.
    EXPECT_EQ(probe.state(), QProcess::Running);
    probe.kill();
    probe.waitForFinished();
}

TEST(Registry, ValuesRoundTripThroughTheHiveFileInTheDataFolder)
{
    TempHome home(true);
    EXPECT_EQ(GetDataDir(), home.home + "/Documents/ZemravoData/");
    const QString key = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support";
    EXPECT_EQ(GetRegStr(key, "Version", 0), "");

    ASSERT_TRUE(SetRegStr(key, "Version", "14.5.0.7"));
    // A value with ';', '=', a space, non-ASCII text and a trailing backslash checks that the
    // stored form reads back unchanged.
    ASSERT_TRUE(SetRegStr(key, "InstallDir", "/opt/x;y=z 中文\\"));
    EXPECT_TRUE(QFileInfo::exists(home.home + "/Documents/ZemravoData/HKEY_LOCAL_MACHINE.ini"));

    EXPECT_EQ(GetRegStr(key, "Version", 0), "14.5.0.7");
    // Forward slashes and a different case in key and value name find the same value as the
    // backslash form.
    EXPECT_EQ(GetRegStr("software/apple inc./APPLE MOBILE DEVICE SUPPORT", "version", 1), "14.5.0.7");
    EXPECT_EQ(GetRegStr(key, "InstallDir"), "/opt/x;y=z 中文\\");
    EXPECT_EQ(GetRegStr(key, "Missing"), "");
    // A parent key does not see its child's values.
    EXPECT_EQ(GetRegStr("SOFTWARE\\Apple Inc.", "Version"), "");
}

TEST(Registry, StoreSeesWritesOfAnotherStoreObjectAndRemovals)
{
    const QString file = testenv::makeTempDir() + "/hive/HKEY_LOCAL_MACHINE.ini";
    // Two store objects share one file: the reader must see the writer's changes without being
    // recreated.
    platform::KeyValueStore writer(file), reader(file);
    bool found = true;
    EXPECT_EQ(reader.value("A\\B", "", &found), "");
    EXPECT_FALSE(found);
    // The empty value name serves as the key's default value.
    ASSERT_TRUE(writer.setValue("A\\B", "", "default value"));
    EXPECT_EQ(reader.value("a/b", "", &found), "default value");
    EXPECT_TRUE(found);
    ASSERT_TRUE(writer.removeValue("A\\B", ""));
    EXPECT_EQ(reader.value("A\\B", "", &found), "");
    EXPECT_FALSE(found);
}

TEST(Folders, DocumentsFallBackToAppDataWhenMissing)
{
    TempHome home(false);
    // Without a Documents folder the result is ~/.local/share/; it is worked out on each call, so
    // creating Documents changes the next result.
    EXPECT_EQ(GetDocDir(), home.home + "/.local/share/");
    QDir().mkpath(home.home + "/Documents");
    EXPECT_EQ(GetDocDir(), home.home + "/Documents/");
    EXPECT_TRUE(GetTempDir().endsWith('/'));
    // The helpers differ on trailing slashes: the temp folder ends with one, the desktop folder
    // does not.
    EXPECT_FALSE(GetDesktopDir().endsWith('/'));
}

TEST(Folders, TempFilesGetDistinctPrivateNames)
{
    const QString a = CreateTempFile("zvtest-", ".tmp");
    const QString b = CreateTempFile("zvtest-", ".tmp");
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith("zvtest-"));
    // The name must carry at least 32 characters besides the prefix and suffix.
    EXPECT_GE(QFileInfo(a).fileName().size(), int(QString("zvtest-.tmp").size()) + 32);
    // Neither group nor others may read or write the new file.
    EXPECT_EQ(QFileInfo(a).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions());
    QFile::remove(a);
    QFile::remove(b);
}
