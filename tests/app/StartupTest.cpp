// The reseller file and the browser start settings.
#include "app/Startup.h"
#include "common/Branding.h"
#include "common/StrCipher.h"
#include "support/TestEnv.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace {

// The file key encrypts the whole gzv.dat text, and the field key encrypts each tag's value inside
// it.
const QString kFileKey = "Rpw#K8ncXzue7Lg5";
const QString kFieldKey = "Qa7tVx2mPk9sHn4R";

// Only the value is encrypted; the tags stay plain, e.g. <tid>cipher</tid>.
QString field(const QString &tag, const QString &plain)
{
    return "<" + tag + ">" + AESEncryptStr(plain, kFieldKey) + "</" + tag + ">";
}

// A folder standing in for the executable's, with gzv.dat holding the given text.
QString exeDirWith(const QString &plainText, int wrapAt = 0, const QString &key = kFileKey)
{
    // Each call makes a new folder, so cases never share a gzv.dat.
    const QString dir = testenv::makeTempDir();
    QString cipher = AESEncryptStr(plainText, key);
    // With wrapAt > 0 the cipher is cut into lines of wrapAt characters, each ended by CRLF. For
    // example, 150 characters at 60 give lines of 60, 60 and 30, with a CRLF after the last one
    // too.
    if (wrapAt > 0) {
        QString wrapped;
        for (int i = 0; i < cipher.size(); i += wrapAt)
            wrapped += cipher.mid(i, wrapAt) + "\r\n";
        cipher = wrapped;
    }
    QFile f(dir + "/gzv.dat");
    f.open(QIODevice::WriteOnly);
    f.write(cipher.toLatin1());
    return dir;
}

QString resellerText(const QString &tid, const QString &extra = {})
{
    // extra goes just before </end>. No ProblemUrl or MsgTitleColor field is written, so those
    // must fall back to their defaults.
    return "<begin>" + field("tid", tid) + field("MutexName", "Reseller_Mutex") + field("AppName", "数据大师") +
           field("AppEnName", "DataMaster") + field("TITCOLOR", "255") + field("mstyle", "2") +
           field("applogo", "logo.png") + field("url_help", "https://reseller.example/help") +
           field("kf_email", "help@reseller.example") + extra + "</end>";
}

void expectBuiltIn(const Branding &b)
{
    // A default Branding supplies the built-in values the test does not spell out.
    const Branding builtIn;
    EXPECT_EQ(b.AgentNo, 10000);
    EXPECT_EQ(b.MutexName, "Vexorin_Mutex");
    EXPECT_EQ(b.AppName, "岚栖数据恢复专家-苹果专版");
    EXPECT_EQ(b.AppEnName, "Vexorin");
    EXPECT_EQ(b.TitleColor, builtIn.TitleColor);
    EXPECT_EQ(b.TitleStyle, 1);
    EXPECT_EQ(b.TitleLogo, "");
    EXPECT_EQ(b.HelpUrl, builtIn.HelpUrl);
    EXPECT_EQ(b.SupportEmail, builtIn.SupportEmail);
}

} // namespace

TEST(ResellerFile, MissingOrUnusableFileGivesBuiltInBranding)
{
    struct Case { const char *name; QString exeDir; };
    // Each case is one way to fail: no file, tid equal to the built-in agent number, a tid that is
    // not a number, a missing end or begin marker, or a file encrypted with another key.
    const Case cases[] = {
        {"noFile", testenv::makeTempDir()},
        {"tid10000", exeDirWith(resellerText("10000"))},
        {"tidNotANumber", exeDirWith(resellerText("12a"))},
        {"noEndTag", exeDirWith(QString(resellerText("123")).remove("</end>"))},
        {"noBeginTag", exeDirWith(QString(resellerText("123")).remove("<begin>"))},
        {"otherKey", exeDirWith(resellerText("123"), 0, "AnotherKey123456")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectBuiltIn(LoadBranding(c.exeDir));
    }
}

TEST(ResellerFile, AgentFileSetsNameTitleAndTheOtherFields)
{
    // Unwrapped and 60-character wrapped files must read the same, so line breaks in the cipher
    // are ignored.
    for (int wrap : {0, 60}) {
        SCOPED_TRACE(wrap);
        const QString dir = exeDirWith(resellerText("123"), wrap);
        const Branding b = LoadBranding(dir);
        EXPECT_TRUE(b.RebrandText.contains("<begin>"));
        EXPECT_EQ(b.AgentNo, 123);
        EXPECT_EQ(b.MutexName, "Reseller_Mutex");
        // The reseller's AppName gets the same suffix the built-in name carries.
        EXPECT_EQ(b.AppName, "数据大师-苹果专版");
        EXPECT_EQ(b.AppEnName, "DataMaster");
        EXPECT_EQ(b.TitleColor, 255);
        EXPECT_EQ(b.MsgTitleColor, 4208694);  // missing colour: the default
        EXPECT_EQ(b.TitleStyle, 2);
        // Picture names resolve under the aui folder beside the executable.
        EXPECT_EQ(b.AssetDir, dir + "/aui/");
        EXPECT_EQ(b.TitleLogo, dir + "/aui/logo.png");
        EXPECT_EQ(b.HelpUrl, "https://reseller.example/help");
        EXPECT_EQ(b.ProblemUrl, "");          // missing text field: empty
        EXPECT_EQ(b.SupportEmail, "help@reseller.example");
    }
}

TEST(ResellerFile, PictureNamesStayInsideTheAssetFolder)
{
    // A parent-folder path, an absolute path and a subfolder name are all refused and read as
    // empty; only a bare file name is kept.
    const QString extra = field("aboutlogo", "../../etc/passwd") + field("CustomPicture", "/etc/passwd") +
                          field("ico", "sub/icon.ico") + field("IndexLeftCustomPicture", "left.png");
    const Branding b = LoadBranding(exeDirWith(resellerText("123", extra)));
    EXPECT_EQ(b.AboutLogo, "");
    EXPECT_EQ(b.TitlePicture, "");
    EXPECT_EQ(b.IconFile, "");
    EXPECT_TRUE(b.IndexLeftPicture.endsWith("/aui/left.png"));
}

TEST(ResellerFile, NamesThatWouldBreakFilesOrTheLockKeepBuiltInValues)
{
    // This feeds the decrypted text and the asset folder in directly. An empty MutexName and a
    // path-like AppEnName fall back to the built-in values, and a missing AppName leaves only the
    // suffix.
    const QString text = "<begin>" + field("tid", "7") + field("MutexName", "") + field("AppEnName", "../x") + "</end>";
    const Branding b = BrandingFromRebrandText(text, "/opt/zv/aui/");
    EXPECT_EQ(b.AgentNo, 7);
    EXPECT_EQ(b.MutexName, "Vexorin_Mutex");
    EXPECT_EQ(b.AppEnName, "Vexorin");
    EXPECT_EQ(b.AppName, "-苹果专版");
}

TEST(WebEngineStart, AddsSingleProcessChineseLocaleAndSmallScriptHeapOnce)
{
    // Each flag is added only if the user's flags lack it. A user's --lang or --js-flags is kept
    // as given.
    EXPECT_EQ(WebEngineFlags(""), "--single-process --lang=zh-CN --js-flags=--optimize-for-size");
    EXPECT_EQ(WebEngineFlags("--disable-gpu"), "--disable-gpu --single-process --lang=zh-CN --js-flags=--optimize-for-size");
    EXPECT_EQ(WebEngineFlags("--single-process --lang=en --js-flags=--expose-gc"),
              "--single-process --lang=en --js-flags=--expose-gc");
}

// Software drawing fills in what the user left unset when the user's own settings draw
// without OpenGL too; any setting of the user's that draws with OpenGL leaves the others
// to Qt's defaults, which go with it. "" counts as not set, as Qt reads it.
TEST(WebEngineStart, DrawsWithoutOpenGLUnlessTheUserChoseOtherwise)
{
    const char *names[] = {"QT_QUICK_BACKEND", "QT_XCB_GL_INTEGRATION", "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION",
                           "QMLSCENE_DEVICE"};
    QList<std::optional<QByteArray>> saved;
    for (const char *name : names)
        saved << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    // What each variable holds before (nullptr: not set), then after.
    using Values = std::array<const char *, 4>;
    constexpr const char *unset = nullptr;
    const struct Case
    {
        const char *name;
        Values before, after;
    } cases[] = {
        {"nothing set", {unset, unset, unset, unset}, {"software", "none", "none", unset}},
        {"all set to nothing", {"", "", "", ""}, {"software", "none", "none", ""}},
        {"Qt Quick in software", {"software", unset, unset, unset}, {"software", "none", "none", unset}},
        {"Qt Quick in software by its old name", {unset, unset, unset, "softwarecontext"},
         {unset, "none", "none", "softwarecontext"}},
        {"X11 without OpenGL", {unset, "none", unset, unset}, {"software", "none", "none", unset}},
        {"Wayland without EGL", {unset, unset, "none", unset}, {"software", "none", "none", unset}},
        {"Qt Quick with OpenGL", {"opengl", unset, unset, unset}, {"opengl", unset, unset, unset}},
        {"Qt Quick's default", {"rhi", unset, unset, unset}, {"rhi", unset, unset, unset}},
        {"Qt Quick with OpenGL by its old name", {"software", unset, unset, "opengl"},
         {"software", unset, unset, "opengl"}},
        {"X11 with OpenGL", {"", "xcb_glx", unset, unset}, {"", "xcb_glx", unset, unset}},
        {"Wayland with EGL", {unset, unset, "wayland-egl", unset}, {unset, unset, "wayland-egl", unset}},
        {"software Qt Quick, X11 with OpenGL", {"software", "xcb_egl", unset, unset},
         {"software", "xcb_egl", unset, unset}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < std::size(names); ++i)
            c.before[i] ? qputenv(names[i], c.before[i]) : qunsetenv(names[i]);
        ChooseSoftwareDrawing();
        for (size_t i = 0; i < std::size(names); ++i) {
            // This check separates unset from set to "", since qgetenv gives an empty array for
            // both.
            EXPECT_EQ(qEnvironmentVariableIsSet(names[i]), c.after[i] != nullptr) << names[i];
            EXPECT_EQ(qgetenv(names[i]), c.after[i]) << names[i];
        }
    }
    // Restores the variables exactly as they were, including unset ones.
    for (size_t i = 0; i < std::size(names); ++i)
        saved[qsizetype(i)] ? qputenv(names[i], *saved[qsizetype(i)]) : qunsetenv(names[i]);
}

TEST(ResellerFile, KeysComeFromTheSecretsFileWhenSet)
{
    const QString home = testenv::makeTempDir();
    QDir().mkpath(home + "/Documents/ZemravoData");
    QFile ini(home + "/Documents/ZemravoData/Secrets.ini");
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // CipherKey replaces the file key and ResellerFieldKey replaces the field key.
    ini.write("[Keys]\nCipherKey=AnotherKey123456\nResellerFieldKey=FieldKey87654321\n");
    ini.close();

    // Only tid is present, with both layers encrypted using the keys from the ini file.
    const QString text = "<begin><tid>" + AESEncryptStr("55", "FieldKey87654321") + "</tid></end>";
    const QString dir = exeDirWith(text, 0, "AnotherKey123456");
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    // The loader looks for the ini file under this home. Both variables are restored right after
    // the load, before any expectation can end the test.
    qputenv("HOME", QFile::encodeName(home));
    qunsetenv("XDG_CONFIG_HOME");
    const Branding b = LoadBranding(dir);
    qputenv("HOME", savedHome);
    if (!savedConfig.isEmpty())
        qputenv("XDG_CONFIG_HOME", savedConfig);
    EXPECT_EQ(b.AgentNo, 55);
    // Without the secrets file the same reseller file is not readable.
    EXPECT_EQ(LoadBranding(dir).AgentNo, 10000);
}
