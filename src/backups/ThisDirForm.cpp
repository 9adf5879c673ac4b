/*
 * Builds the modal old-edition archives window. The constructor lays out a table, fills it with
 * ShowHisData, and gives each row open and delete buttons bound to its row index. Open and the
 * custom-folder button both end in OpenHisDir, which checks for the marker files before handing
 * the slash-ended folder to the picker service. The global thisDirForm points at the live window,
 * so OpenThisDirForm raises it instead of making a second one.
 */
#include "backups/ThisDirForm.h"

#include "backups/BackupListPage.h"
#include "common/AppState.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/MessageBoxes.h"
#include "common/ModulePicker.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Set by the constructor and cleared by the destructor; as a QPointer it also becomes null by
// itself when the window is deleted.
QPointer<ThisDirForm> thisDirForm;

namespace {

// kHisPath is a hidden column that holds each row's full folder path, which the open and delete
// handlers read back by row.
enum HisColumn { kHisName = 0, kHisOpen = 1, kHisPath = 2, kHisDelete = 3 };
// Settings key, in section kIniSection, for the last folder chosen with the custom-folder button.
const QString kRecentOldPath = QStringLiteral("RecentOldPath");

// Fills each empty member with the program's default; the notice and confirm defaults capture
// window, the dialog being built, as owner of their message boxes.
ThisDirForm::Services withDefaults(ThisDirForm::Services s, QWidget *window)
{
    if (!s.root)
        s.root = OldEditionRoot;
    if (!s.chooseFolder)
        s.chooseFolder = [](QWidget *owner, const QString &title, const QString &start) {
            // Stores the start folder in BrowseInitDir before the picker is shown; a cancelled
            // picker gives "".
            BrowseInitDir = start;
            QString path;
            return SelectDir(title, start, path, owner) ? path : QString();
        };
    if (!s.openPicker)
        s.openPicker = OpenModulePicker;
    if (!s.notice)
        s.notice = [window](const QString &title, const QString &text) {
            ShowInfoBox(title, text, QStringLiteral("知道了"), window, MsgYellow);
        };
    if (!s.confirm)
        s.confirm = [window](const QString &title, const QString &text) {
            return ShowConfirmBox(title, text, QStringLiteral("确定"), window, MsgYellow, QStringLiteral("取消"));
        };
    return s;
}

// Adds one trailing "/" unless present: "D:/x" gives "D:/x/", "D:/x/" stays, and "" gives "/".
QString withSlash(const QString &folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

bool IsOldEditionFolder(const QString &folder)
{
    const QString base = withSlash(folder);
    // isFile is false for a folder of either name, so only files count.
    return QFileInfo(base + QStringLiteral("Ksid")).isFile() || QFileInfo(base + QStringLiteral("LocalInfo.lst")).isFile();
}

QString OldEditionRoot()
{
    return GetDocDir() + QStringLiteral("WxRecList");
}

ThisDirForm::ThisDirForm(QWidget *owner, Services services)
    : SkinDialog(owner, 36, QColor(0x36, 0x38, 0x40))
    , m_services(withDefaults(std::move(services), this))
{
    setObjectName(QStringLiteral("ThisDirForm"));
    setWindowTitle(QStringLiteral("旧版软件归档"));
    caption()->setText(QStringLiteral("旧版软件归档"));
    setModal(true);
    setFixedSize(560, 420);
    setStyleSheet(BackupPageStyleSheet(objectName()) +
                  QStringLiteral("#ThisDirForm { border: 1px solid #C8CDD4; }"
                                 "#CustomDirBtn { border: 1px solid #007ACC; border-radius: 3px; color: #007ACC;"
                                 " background: #FFFFFF; padding: 6px 14px; }"
                                 "#CustomDirBtn:hover { background: #E5F1FB; }"
                                 "QTableWidget QPushButton#DelRowBtn { background: #FFFFFF; color: #D94B2B;"
                                 " border: 1px solid #E8B4A8; }"
                                 "QTableWidget QPushButton#DelRowBtn:hover { background: #FDF0EC; }"));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(8);
    auto *label = new QLabel(QStringLiteral("以下为旧版软件的归档目录文件"), body());
    label->setObjectName(QStringLiteral("Label1"));
    label->setStyleSheet(QStringLiteral("color: #666666;"));
    column->addWidget(label);
    hisBackupTableView = new BackupTableView(QStringLiteral("没有旧版本历史存档！"), body());
    hisBackupTableView->setObjectName(QStringLiteral("hisBackupTableView"));
    hisBackupTableView->setColumnCount(4);
    hisBackupTableView->horizontalHeader()->hide();
    hisBackupTableView->horizontalHeader()->setSectionResizeMode(kHisName, QHeaderView::Stretch);
    hisBackupTableView->setColumnWidth(kHisOpen, 120);
    hisBackupTableView->setColumnWidth(kHisDelete, 80);
    hisBackupTableView->setColumnHidden(kHisPath, true);
    hisBackupTableView->setStyleSheet(QStringLiteral("QTableWidget { border: 1px solid #E1E5EC; }"));
    column->addWidget(hisBackupTableView, 1);
    auto *custom = new QPushButton(QStringLiteral("打开微信自定义归档目录“Documents”"), body());
    custom->setObjectName(QStringLiteral("CustomDirBtn"));
    custom->setCursor(Qt::PointingHandCursor);
    custom->setAutoDefault(false);
    column->addWidget(custom, 0, Qt::AlignHCenter);
    connect(custom, &QPushButton::clicked, this, &ThisDirForm::CustomDirBtnClick);
    // Published before the first listing, so OpenThisDirForm sees this window as open from here
    // on.
    thisDirForm = this;
    ShowHisData();
}

ThisDirForm::~ThisDirForm()
{
    // Cleared only while it still names this window, so a newer window's entry is left alone.
    if (thisDirForm == this)
        thisDirForm = nullptr;
}

void ThisDirForm::ShowHisData()
{
    // self turns null if the window is destroyed during the calls below, which ends the listing
    // before any member is touched.
    QPointer<ThisDirForm> self(this);
    if (!hisBackupTableView->removeRowsSlowly())
        return;
    const QString root = m_services.root();
    QStringList names;
    // An unreadable root leaves the table empty.
    if (!GetSubDirs(names, root, 0) || !self)
        return;
    for (const QString &name : names) {
        const int r = hisBackupTableView->rowCount();
        hisBackupTableView->insertRow(r);
        // Two spaces indent the shown name; the path column holds root + "/" + name with no
        // trailing slash, e.g. root "D:/Docs/WxRecList" and name "a" give "D:/Docs/WxRecList/a".
        hisBackupTableView->setItem(r, kHisName, BackupTextItem(QStringLiteral("  ") + name));
        hisBackupTableView->setItem(r, kHisOpen, BackupTextItem(QString()));
        hisBackupTableView->setItem(r, kHisPath, BackupTextItem(withSlash(root) + name));
        auto *open = new QPushButton(QStringLiteral("开始读取数据"));
        open->setObjectName(QStringLiteral("OpenRowBtn"));
        open->setCursor(Qt::PointingHandCursor);
        open->setFocusPolicy(Qt::NoFocus);
        auto *del = new QPushButton(QStringLiteral("删除"));
        del->setObjectName(QStringLiteral("DelRowBtn"));
        del->setCursor(Qt::PointingHandCursor);
        del->setFocusPolicy(Qt::NoFocus);
        hisBackupTableView->setCellWidget(r, kHisOpen, open);
        hisBackupTableView->setCellWidget(r, kHisDelete, del);
        // Each button captures its row index r; every listing rebuilds the table from scratch, so
        // the indices match their rows.
        connect(open, &QPushButton::clicked, this, [this, r] { OpenBtnClick(r); });
        connect(del, &QPushButton::clicked, this, [this, r] { DelBtnClick(r); });
    }
}

void ThisDirForm::OpenBtnClick(int row)
{
    // A row without a path item does nothing; the trailing slash is added here.
    const QTableWidgetItem *path = hisBackupTableView->item(row, kHisPath);
    if (path)
        OpenHisDir(withSlash(path->text()));
}

void ThisDirForm::OpenHisDir(const QString &folder)
{
    // A folder without the marker files gets a notice and never reaches the picker.
    if (!IsOldEditionFolder(folder)) {
        m_services.notice(QStringLiteral("请注意!"), QStringLiteral("这个目录不是微信备份目录或者文件不完整，请重新选择！"));
        return;
    }
    m_services.openPicker(withSlash(folder));
}

void ThisDirForm::DelBtnClick(int row)
{
    const QTableWidgetItem *path = hisBackupTableView->item(row, kHisPath);
    if (!path)
        return;
    const QString folder = path->text();
    if (!m_services.confirm(QStringLiteral("请确认！"), QStringLiteral("确定要删除吗？这将删除这一条历史的全部数据！")))
        return;
    // Guards the relisting after DeleteDir; HideBusy gets self, which is null once the window is
    // gone.
    QPointer<ThisDirForm> self(this);
    ShowBusy(this, 2);
    DeleteDir(withSlash(folder));
    if (self)
        ShowHisData();
    HideBusy(self, 2);
}

void ThisDirForm::CustomDirBtnClick()
{
    // Start folder: the remembered RecentOldPath, with GetDocDir() as the default and also when no
    // settings file is open.
    const QString start = AppIni ? AppIni->readString(kIniSection, kRecentOldPath, GetDocDir()) : GetDocDir();
    const QString chosen = m_services.chooseFolder(this, QStringLiteral("请选择自定义归档目录"), start);
    if (chosen.isEmpty())
        return;
    // Remembered even when the folder is refused below.
    if (AppIni)
        AppIni->writeString(kIniSection, kRecentOldPath, withSlash(chosen));
    OpenHisDir(withSlash(chosen));
}

void OpenThisDirForm(QWidget *owner, ThisDirForm::Services services)
{
    // An open window is raised instead.
    if (RaiseOpenWindow(thisDirForm))
        return;
    auto *form = new ThisDirForm(owner, std::move(services));
    // exec blocks until the window closes; WA_DeleteOnClose then deletes it, which also nulls
    // thisDirForm.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->exec();
}
