// Every export (chats, SMS, contacts, address book, call history, notes) into a folder
// the user chose that holds links named as the export's own names: the output folder or
// workbook, its in-progress name and the ".part" name beside it, each a link to the
// user's own files. The export must write only what it made itself: the user's files
// stay as they were, the links stay links, and the export lands under a new name.
// And every workbook is written under its in-progress name: a program that ends while a
// workbook is being written leaves nothing under the workbook's own name.
#include "common/JsArg.h"
#include "common/SafeFiles.h"
#include "common/TextUtils.h"
#include "data/TDM.h"
#include "export/ExportPages.h"
#include "fixtures/HostileFiles.h"
#include "messaging/contacts/ContactsExport.h"
#include "messaging/export/ChatExport.h"
#include "messaging/export/ChatExportFixture.h"
#include "phonedata/CallHisForm.h"
#include "phonedata/MemoForm.h"
#include "phonedata/PhoneAddrForm.h"
#include "phonedata/PhoneFixture.h"
#include "phonedata/SmsExport.h"
#include "support/AutoLoadBridge.h"
#include "support/BridgeWait.h"
#include "support/QtPrinters.h"
#include "support/TestEnv.h"
#include "support/XlsxRead.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <sys/resource.h>

namespace {

const QDateTime kNow(QDate(2024, 1, 2), QTime(3, 4, 5, 678));
const QString kStamp = QStringLiteral("20240102030405678");

// A phone-data window over recording browsers whose exports go to `folder` at kNow.
template <class Form>
struct PhoneWindow
{
    TDM dm;
    QWidget picker;
    QPointer<Form> form;
    QStringList boxes;

    PhoneWindow(const QString &backpath, const QString &folder)
    {
        picker.setObjectName(QStringLiteral("IndexMainForm"));
        auto *layout = new QVBoxLayout(&picker);
        form = new Form(&picker, backpath, &dm, [](QObject *parent) { return new AutoLoadBridge(parent); });
        PhoneDataHooks &h = form->Hooks();
        h.infoBox = [this](const QString &t, const QString &x, const QString &, int) { boxes << t + QLatin1Char('|') + x; };
        h.chooseFolder = [folder](QWidget *, const QString &) { return folder; };
        h.now = [] { return kNow; };
        layout->addWidget(form);
        picker.show();
        EXPECT_TRUE(WaitUntil([this] {
            return form && form->Chromium1()->IsCreated() && form->Chromium2()->IsCreated() && !form->Busy()
                   && !static_cast<RecordingPageBridge *>(form->Chromium1())->Loads().isEmpty();
        }));
    }
    ~PhoneWindow()
    {
        if (form) {
            form->close();
            WaitUntil([this] { return form.isNull(); }, 3000);
        }
    }
    // The list page's export command with these items.
    void exportItems(const QStringList &items)
    {
        static_cast<RecordingPageBridge *>(form->Chromium1())->PageAlert(QStringLiteral("1") + items.join(QLatin1Char(',')));
        WaitUntil([this] { return !form->Busy(); });
        Settle(30);
    }
};

QString item(std::initializer_list<std::pair<const char *, QString>> fields)
{
    QString s;
    for (const auto &f : fields)
        s += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(f.first), UrlEncode(f.second));
    return s;
}

QString smsDescriptor(const QString &wid, const QString &yid, const QString &name)
{
    return QStringLiteral("<Wid>") + wid + QStringLiteral("</Wid><Yid>") + UrlEncode(yid) + QStringLiteral("</Yid><Rname>")
           + UrlEncode(name) + QStringLiteral("</Rname><count>1</count>");
}

// The backups the exports read, built once.
struct Sources
{
    exportfixture::Fixture chats = exportfixture::Build(12);
    QString phone = phonefixture::SampleBackup();

    static const Sources &get()
    {
        static const Sources s;
        return s;
    }
};

// One export: the name (in the chosen folder) its output has, and the export, made ready
// for a chosen folder (windows opened, sources built); the export itself returns the
// path of its output ("" when it failed).
using Export = std::function<QString()>;
struct ExportCase
{
    const char *name;
    bool folderOutput;        // a folder (pages, a batch, notes) rather than one workbook
    QString outputName;       // its own name in the chosen folder
    std::function<Export(const QString &folder)> prepare;
};

ChatExportRequest chatRequest(int format, bool batch, const QString &folder)
{
    using exportfixture::Descriptor;
    ChatExportRequest r = Sources::get().chats.request(
        {Descriptor(QStringLiteral("wxid_friend"), QStringLiteral("友人"), 12),
         Descriptor(QStringLiteral("room@chatroom"), QStringLiteral("群"), 3, 0, QStringLiteral("3"))},
        format, batch);
    r.folder = folder;
    return r;
}

// The SMS export of conversation 1 (351 messages) and the group chat (a few), or of one
// of them.
ChatExportRequest smsRequest(int format, bool batch, const QString &folder, bool groupOnly = false)
{
    ChatExportRequest r;
    r.options.format = format;
    r.options.chatDbPath = LocatePhoneDbs(Sources::get().phone).sms;
    r.descriptors = {smsDescriptor(QStringLiteral("1"), QStringLiteral("+8613800138000"), QStringLiteral("张伟")),
                     smsDescriptor(QStringLiteral("chat10"), QStringLiteral("chat555000111"), QStringLiteral("周末聚餐"))};
    if (!batch)
        r.descriptors = r.descriptors.mid(groupOnly ? 1 : 0, 1);
    r.folder = folder;
    r.stamp = kStamp;
    r.batch = batch;
    return r;
}

Export chatExport(const ChatExportRequest &r)
{
    return [r] {
        const ChatExportJobResult result = RunChatExport(r);
        return result.ok() ? result.outputPath : QString();
    };
}

Export smsExport(const ChatExportRequest &r)
{
    return [r] {
        const ChatExportJobResult result = RunSmsExport(r);
        return result.ok() ? result.outputPath : QString();
    };
}

// The export command of a phone-data window's list page with these items; the output is
// the one entry of the chosen folder matching `pattern`.
template <class Form>
Export phoneExport(const QString &folder, const QStringList &items, const QString &pattern, bool folderOutput)
{
    auto w = std::make_shared<PhoneWindow<Form>>(Sources::get().phone, folder);
    return [w, folder, items, pattern, folderOutput] {
        w->exportItems(items);
        const QStringList made = QDir(folder).entryList({pattern}, (folderOutput ? QDir::Dirs : QDir::Files) | QDir::NoSymLinks);
        return w->boxes.isEmpty() && made.size() == 1 ? folder + QLatin1Char('/') + made.first() : QString();
    };
}

const QStringList kNotes{item({{"Wid", "7"}, {"mode", "1"}, {"wtype", "0"}, {"title", "购物清单"}}),
                         item({{"Wid", "12"}, {"mode", "2"}, {"wtype", "0"}, {"title", "会议记录"}})};

QList<ExportCase> exportCases()
{
    return {
        {"chat pages", true, QStringLiteral("友人_") + kStamp,
         [](const QString &f) { return chatExport(chatRequest(0, false, f)); }},
        {"chat workbook", false, QStringLiteral("友人_") + kStamp + QStringLiteral(".xlsx"),
         [](const QString &f) { return chatExport(chatRequest(1, false, f)); }},
        {"batch of chat pages", true, QStringLiteral("ZvMuexport_") + kStamp,
         [](const QString &f) { return chatExport(chatRequest(0, true, f)); }},
        {"batch of chat workbooks", true, QStringLiteral("ZvMuexport_") + kStamp,
         [](const QString &f) { return chatExport(chatRequest(1, true, f)); }},
        {"SMS pages", true, QStringLiteral("1_") + kStamp,
         [](const QString &f) { return smsExport(smsRequest(0, false, f)); }},
        {"SMS workbook", false, QStringLiteral("chat10_") + kStamp + QStringLiteral(".xlsx"),
         [](const QString &f) { return smsExport(smsRequest(1, false, f, true)); }},
        {"batch of SMS workbooks", true, QStringLiteral("SMSZvMuexport_") + kStamp,
         [](const QString &f) { return smsExport(smsRequest(1, true, f)); }},
        {"contacts workbook", false, QStringLiteral("ZvMuexportAddr_") + kStamp + QStringLiteral(".xlsx"),
         [](const QString &f) -> Export {
             return [f] {
                 const ContactsExportResult r = WriteContactsWorkbook(
                     QStringLiteral("<Yid>wxid_a</Yid><Rname>A</Rname><Wid>a</Wid>,<Yid>wxid_b</Yid><Rname>B</Rname><Wid>b</Wid>"),
                     f, kNow);
                 return r.ok ? r.path : QString();
             };
         }},
        {"address book workbook", false, QStringLiteral("ZvMuexportAddr_") + kStamp + QStringLiteral(".xlsx"),
         [](const QString &f) {
             return phoneExport<TphoneAddrForm>(f, {item({{"Wid", "1"}, {"Rname", QStringLiteral("张伟")}}),
                                                    item({{"Wid", "9"}, {"Rname", QStringLiteral("值八")}})},
                                                QStringLiteral("ZvMuexportAddr_*.xlsx"), false);
         }},
        {"call history workbook", false, QStringLiteral("ZvMuexportCallHis_") + kStamp + QStringLiteral(".xlsx"),
         [](const QString &f) {
             return phoneExport<TCallHisForm>(f, {item({{"Rname", QStringLiteral("张伟")}, {"YWid", "+8613800138000"}, {"Ms", "61"}})},
                                              QStringLiteral("ZvMuexportCallHis_*.xlsx"), false);
         }},
        {"notes folder", true, QStringLiteral("ZvMuexportMemo_") + kStamp,
         [](const QString &f) { return phoneExport<TcMemoForm>(f, kNotes, QStringLiteral("ZvMuexportMemo_*"), true); }},
    };
}

// Every file below folder (links not followed), relative.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    return files;
}

bool writesSomething(const QString &output, bool folder)
{
    if (!folder)
        return !testxlsx::readWorkbook(output).isEmpty();
    return !filesBelow(output).isEmpty();
}

} // namespace

TEST(HostileExports, LinksNamedAsTheOutputAreNeverWrittenThrough)
{
    for (const ExportCase &c : exportCases()) {
        SCOPED_TRACE(c.name);
        // The user's own files: a folder with a text file in it.
        const QString documents = testenv::makeTempDir() + QStringLiteral("/Documents");
        const QString notes = documents + QStringLiteral("/notes.txt");
        ASSERT_TRUE(testenv::writeFile(notes, "the user's own notes"));
        ASSERT_TRUE(testenv::writeFile(documents + QStringLiteral("/sub/keep.txt"), "keep"));
        const auto before = fixtures::ListTree(documents);

        // The chosen folder: links at the output's own name, its in-progress names and
        // the ".part" names, to the user's folder (folder names) or file (file names).
        const QString chosen = testenv::makeTempDir();
        const QString own = chosen + QLatin1Char('/') + c.outputName;
        const QString inProgress = ExportInProgressPath(c.folderOutput ? own + QLatin1Char('/') : own);
        QStringList links{own, QDir::cleanPath(inProgress), own + QStringLiteral(".part"),
                          QDir::cleanPath(inProgress) + QStringLiteral(".part")};
        if (!c.folderOutput)   // the in-progress name without its extension
            links << QFileInfo(inProgress).path() + QLatin1Char('/') + QFileInfo(inProgress).completeBaseName();
        for (const QString &link : std::as_const(links)) {
            const bool file = link.endsWith(QLatin1String(".xlsx")) || link.endsWith(QLatin1String(".part"));
            ASSERT_TRUE(QFile::link(file ? notes : documents, link)) << link.toStdString();
        }

        const QString output = QDir::cleanPath(c.prepare(chosen)());
        ASSERT_FALSE(output.isEmpty()) << "the export failed";
        EXPECT_EQ(fixtures::ListTree(documents), before) << "the user's files were written to";
        for (const QString &link : std::as_const(links)) {
            const QFileInfo l(link);
            EXPECT_TRUE(l.isSymLink()) << link.toStdString();
            EXPECT_EQ(l.symLinkTarget(), link.endsWith(QLatin1String(".xlsx")) || link.endsWith(QLatin1String(".part"))
                                             ? notes
                                             : documents);
        }
        // The export is whole under a name of its own beside the links.
        EXPECT_FALSE(links.contains(output)) << output.toStdString();
        EXPECT_EQ(QFileInfo(output).path(), QDir::cleanPath(chosen));
        EXPECT_FALSE(QFileInfo(output).isSymLink());
        EXPECT_FALSE(output.contains(QString::fromUtf16(kExportInProgressMark))) << output.toStdString();
        EXPECT_TRUE(writesSomething(output, c.folderOutput)) << output.toStdString();
    }
}

// Run in a child process (a death test): the export is written with the size of any one
// file limited to `room` bytes, so the process is ended (SIGXFSZ) in the middle of writing
// its workbook, as a program that ends on the way would be.
TEST(HostileExports, AWorkbookCutShortByTheProgramEndingNeverCarriesItsOwnName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start and runs only its own death test;
    // it finds its folder by the variable the parent set for that case.
    const bool inChild = qEnvironmentVariableIsSet("ZV_CUT_SHORT_CHILD");
    qputenv("ZV_CUT_SHORT_CHILD", "1");
    int index = 0;
    for (const ExportCase &c : exportCases()) {
        if (c.folderOutput)
            continue;   // pages, notes, or a batch whose folder says it is in progress already
        SCOPED_TRACE(c.name);
        const QByteArray var = "ZV_CUT_SHORT_" + QByteArray::number(index++);
        QString chosen = qEnvironmentVariable(var.constData());
        if (!inChild) {
            chosen = testenv::makeTempDir();
            qputenv(var.constData(), chosen.toUtf8());
        }
        const auto cutShort = [&] {
            const Export run = c.prepare(chosen);
            // Nothing else may fill a file meanwhile: the log goes nowhere.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            // A workbook of a few rows: its sheet data stays small, the packed file passes
            // the limit.
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit small {4000, 4000};
            setrlimit(RLIMIT_FSIZE, &small);
            run();
            std::_Exit(0);
        };
        EXPECT_EXIT(cutShort(), ::testing::KilledBySignal(SIGXFSZ), "");
        if (inChild)
            continue;
        qunsetenv(var.constData());

        // What was left: a partial workbook, under the in-progress name (in the name of
        // its file or of a folder on its way), and nothing under the workbook's own name.
        const QStringList left = filesBelow(chosen);
        const QString mark = QString::fromUtf16(kExportInProgressMark);
        bool partial = false;
        for (const QString &f : left) {
            EXPECT_TRUE(f.contains(mark)) << f.toStdString();
            partial |= f.endsWith(QLatin1String(".xlsx")) && QFileInfo(chosen + QLatin1Char('/') + f).size() > 0;
        }
        EXPECT_TRUE(partial) << "the program did not end while writing the workbook: " << left.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(chosen + QLatin1Char('/') + c.outputName));
    }
    if (!inChild)
        qunsetenv("ZV_CUT_SHORT_CHILD");
}
