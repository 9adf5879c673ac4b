/*
 * The export window of chats and SMS threads: it lays out its panels at fixed places, keeps the
 * last format, copy mode and folder in the app's settings, and runs one export at a time. A click
 * on the start button goes by x_type to Wechat_Export or SMS_Export; each probes the database with
 * openDatabase, asks for a folder with chooseFolder, builds the request with newRequest, runs the
 * job on a worker through runExportGroup while the busy window follows its progress, and ends with
 * askToOpen. OpenWexportForm keeps one window open through g_form and sets its fields before exec,
 * so FormShow sees them. m_exporting and m_cancel are shared by the button, the close handling and
 * the running job.
 */
#include "export/WexportForm.h"

#include "common/AppState.h"
#include "common/BusyForm.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/PageBridge.h"
#include "common/SafePath.h"
#include "common/WinColor.h"
#include "data/BackupNaming.h"
#include "data/DbConnection.h"
#include "data/TDM.h"
#include "export/ExportPages.h"
#include "export/WexportWidgets.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The one open window; a QPointer, so it reads null once the window (deleted on close) is gone.
// The destructor and closeEvent also clear it, but only when it still points at that window.
QPointer<TWexportForm> g_form;

// The window's fixed size: the chat window is taller, since it shows the date and copy panels that
// the SMS window hides.
constexpr int kWidth = 783;
constexpr int kChatHeight = 583;
constexpr int kSmsHeight = 465;
// Fixed heights of the stacked panels; the layout puts them one under another with no spacing.
constexpr int kTopPanelHeight = 30;
constexpr int kDatePanelHeight = 84;
constexpr int kFormatPanelHeight = 280;
constexpr int kCopyPanelHeight = 44;
constexpr int kButtonPanelHeight = 80;

// Style numbers and places of img1 .. img12 (left, top inside the format panel).
struct StyleSlot
{
    // tag is the style number a click stores in ExportStyleNo and the one that names the style's
    // G_<tag>.css.
    int left, top, tag;
};
// Two rows of six pictures, at tops 126 and 204 of the format panel.
constexpr StyleSlot kStyles[12] = {
    {43, 126, 20},  {163, 126, 21}, {283, 126, 22}, {402, 126, 24}, {522, 126, 26}, {642, 126, 28},
    {43, 204, 30},  {163, 204, 32}, {283, 204, 34}, {402, 204, 36}, {522, 204, 38}, {642, 204, 40},
};

// Colours of the window's design.
const QColor kBackground = WinColor(16119285);
// Text colour of labels and radio buttons, then the text colour a date picker gets once its switch
// is turned on, then the start button's colour.
const QColor kTextColor = WinColor(7303023);
const QColor kPickerOnColor = WinColor(8421504);
const QColor kGreen = WinColor(7327044);

// The arguments fill %1 to %5 in order: background, text colour, the button's colour, a lighter
// one for hover and a darker one for pressed. The #names must match the setObjectName calls below
// or their rules do not apply.
QString windowStyleSheet()
{
    return QStringLiteral(
               "TWexportForm { background: %1; }"
               "QLabel, QRadioButton { color: %2; font-family: \"微软雅黑\", \"Microsoft YaHei\", \"Noto Sans CJK SC\";"
               " font-size: 12px; }"
               "#topPanel { background: #ECEFF3; border-bottom: 1px solid #E1E5EC; }"
               "#muLabel { color: #8A8A8A; }"
               "#datePanel, #exbtnPanel { border-bottom: 1px solid #E6E6E6; }"
               "#Label2, #Label12, #Label1 { font-size: 13px; color: #4A4A4A; }"
               "QRadioButton::indicator { width: 14px; height: 14px; border-radius: 8px; border: 1px solid #B8B8B8;"
               " background: white; }"
               "QRadioButton::indicator:checked { border: 4px solid #007ACC; width: 8px; height: 8px; }"
               "QDateEdit { border: 1px solid #D0D0D0; border-radius: 2px; padding: 2px 4px; background: white; }"
               "QDateEdit:disabled { color: #C0C0C0; background: #F0F0F0; }"
               "#MlSkinButton1 { background: %3; color: white; border: none; border-radius: 4px; font-size: 15px;"
               " font-family: \"微软雅黑\", \"Microsoft YaHei\", \"Noto Sans CJK SC\"; }"
               "#MlSkinButton1:hover { background: %4; }"
               "#MlSkinButton1:pressed { background: %5; }")
        .arg(kBackground.name(), kTextColor.name(), kGreen.name(), kGreen.lighter(108).name(),
             kGreen.darker(110).name());
}

// Sized to its text before it is placed; the widgets of a panel are placed by position, not by a
// layout.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->adjustSize();
    label->move(left, top);
    return label;
}

QRadioButton *makeRadio(QWidget *parent, const char *name, const QString &text, int left, int top)
{
    auto *radio = new QRadioButton(text, parent);
    radio->setObjectName(QLatin1String(name));
    radio->setCursor(Qt::PointingHandCursor);
    radio->adjustSize();
    radio->move(left, top);
    return radio;
}

// Starts at today's date and disabled; its switch enables it (startswbtnChanged,
// stopswbtnChanged).
QDateEdit *makeDatePicker(QWidget *parent, const char *name, int left, int top)
{
    auto *picker = new QDateEdit(QDate::currentDate(), parent);
    picker->setObjectName(QLatin1String(name));
    picker->setCalendarPopup(true);
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker->setGeometry(left, top, 150, 26);
    picker->setEnabled(false);
    return picker;
}

// WA_StyledBackground makes a plain QWidget paint the background and borders the style sheet gives
// it by name.
QWidget *makePanel(QWidget *parent, const char *name, int height)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setFixedHeight(height);
    return panel;
}

// Reads at most 64 KiB of the style's CSS from the template asset folder; a file that cannot be
// opened gives default-constructed colours.
ExportStyleColors styleColors(int tag)
{
    QFile css(TemplatePath() + QLatin1String(kExportAssetFolder) + QStringLiteral("G_%1.css").arg(tag));
    if (!css.open(QIODevice::ReadOnly))
        return {};
    return ParseExportStyleColors(QString::fromUtf8(css.read(64 * 1024)));
}


// The platform has no "select this file" for every file manager: a workbook's folder is opened.
void defaultOpenResult(const QString &path, bool select)
{
    // With select the folder holding path is opened, else path itself.
    const QString target = select ? QFileInfo(path).absolutePath() : path;
    QDesktopServices::openUrl(QUrl::fromLocalFile(target));
}

QString readSetting(const QString &key, const QString &defaultValue)
{
    // Without AppIni the default is returned, so the window works without a settings file; the
    // same holds for the integer overload.
    return AppIni ? AppIni->readString(kIniSection, key, defaultValue) : defaultValue;
}

int readSetting(const QString &key, int defaultValue)
{
    return AppIni ? AppIni->readInteger(kIniSection, key, defaultValue) : defaultValue;
}

void writeSetting(const QString &key, const QString &value)
{
    // A failed write is only logged, with the key and the settings file's error text.
    if (AppIni && !AppIni->writeString(kIniSection, key, value))
        WriteLog(LogWarning, QStringLiteral("[Wexport][Settings]") + key + QLatin1Char(' ') + AppIni->errorText());
}

// ---- The busy window while an export runs (user-interface thread) -----------------------

// Bars 3 and 4 to 0; for a batch bar 4 counts the conversations.
void resetBusyBars(int conversations)
{
    // Nothing happens when there is no busy window.
    TMsgForm *busy = BusyForm();
    if (!busy)
        return;
    busy->MlSkinProgressBar3->setValue(0);
    // A single export passes 0, which leaves bar 4's maximum as it was.
    if (conversations > 0)
        busy->MlSkinProgressBar4->setMaximum(conversations);
    busy->MlSkinProgressBar4->setValue(0);
}

// Bar 3: pages (of 1000 messages) of the conversation being written; bar 4 (batch):
// its number; the label (HTML batch): its name and number.
void showBusyProgress(const ChatExportProgress &p, int xType, bool batch, bool labelled)
{
    // Bar 4's maximum is at least 1 and its value is clamped into 0..maximum, so a progress step
    // with chats 0 still shows a valid bar.
    TMsgForm *busy = BusyForm();
    if (!busy)
        return;
    if (batch) {
        busy->MlSkinProgressBar4->setMaximum(std::max(1, p.chats));
        busy->MlSkinProgressBar4->setValue(std::clamp(p.chat, 0, std::max(1, p.chats)));
        if (labelled)
            busy->MlSkinLabel2->setText(ExportBusyLabel(xType, p.chatName, p.chat, p.chats));
    }
    const int pages = ExportPageCount(p.messages);
    // Pages started, rounding up: with kExportPageRows 1000, message 1500 gives (1500 + 999) /
    // 1000 = 2; the value is then clamped into 0..pages.
    const qint64 done = (p.message + kExportPageRows - 1) / kExportPageRows;
    busy->MlSkinProgressBar3->setMaximum(pages);
    busy->MlSkinProgressBar3->setValue(int(std::clamp<qint64>(done, 0, pages)));
}

} // namespace

QString PickExportFolder(QWidget *owner, const QString &startFolder)
{
    // Opens at startFolder when that is an existing folder, else at GetDocDir's folder.
    QFileDialog dialog(owner, QStringLiteral("恢复备份到这个文件夹"),
                       QFileInfo(startFolder).isDir() ? startFolder : GetDocDir());
    dialog.setObjectName(QStringLiteral("FileOpenDialog1"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Our own dialog, so the OK button carries its caption.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("导出备份到这个文件夹"));
    // A cancelled dialog or an empty selection gives "".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString folder = dialog.selectedFiles().constFirst();
    // The selection is checked again for being a folder; the path is cleaned and has no trailing
    // "/" (chooseFolder adds it).
    return QFileInfo(folder).isDir() ? QDir::cleanPath(folder) : QString();
}

TWexportForm *WexportForm()
{
    return g_form.data();
}

// Defaults that setFolderPicker and setResultOpener can replace.
TWexportForm::TWexportForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_folderPicker(PickExportFolder), m_opener(defaultOpenResult)
{
    FormCreate();
}

TWexportForm::~TWexportForm()
{
    if (g_form == this)
        g_form = nullptr;
}

void TWexportForm::FormCreate()
{
    WriteLog(LogHint, QStringLiteral("[Wexport][Create]sucess"));
    setObjectName(QStringLiteral("WexportForm"));
    setWindowTitle(QStringLiteral("恢复与备份"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(windowStyleSheet());
    QFont f(QStringLiteral("微软雅黑"));
    f.setPixelSize(12);
    setFont(f);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The top panel holds muLabel, the batch caption; FormShow shows it for a batch and hides it
    // otherwise.
    topPanel = makePanel(this, "topPanel", kTopPanelHeight);
    auto *topLayout = new QHBoxLayout(topPanel);
    topLayout->setContentsMargins(0, 0, 0, 0);
    muLabel = new QLabel(topPanel);
    muLabel->setObjectName(QStringLiteral("muLabel"));
    muLabel->setAlignment(Qt::AlignCenter);
    topLayout->addWidget(muLabel);
    layout->addWidget(topPanel);

    datePanel = makePanel(this, "datePanel", kDatePanelHeight);
    buildDatePanel();
    layout->addWidget(datePanel);

    auto *formatPanel = makePanel(this, "formatPanel", kFormatPanelHeight);
    buildFormatPanel(formatPanel);
    layout->addWidget(formatPanel);

    // Hidden until ArrangeFor shows it for chats; FormShow reads the saved copy mode only while it
    // is not hidden.
    exbtnPanel = makePanel(this, "exbtnPanel", kCopyPanelHeight);
    buildCopyPanel();
    exbtnPanel->hide();
    layout->addWidget(exbtnPanel);
    // The stretch takes the height left over, keeping the button panel at the bottom of the
    // fixed-size window.
    layout->addStretch(1);

    auto *buttonPanel = makePanel(this, "buttonPanel", kButtonPanelHeight);
    auto *buttonLayout = new QHBoxLayout(buttonPanel);
    MlSkinButton1 = new QPushButton(QStringLiteral("开始恢复备份"), buttonPanel);
    MlSkinButton1->setObjectName(QStringLiteral("MlSkinButton1"));
    MlSkinButton1->setFixedSize(200, 42);
    MlSkinButton1->setCursor(Qt::PointingHandCursor);
    // Without autoDefault the button does not become the dialog's default, so Enter does not start
    // an export.
    MlSkinButton1->setAutoDefault(false);
    buttonLayout->addWidget(MlSkinButton1, 0, Qt::AlignCenter);
    layout->addWidget(buttonPanel);
    connect(MlSkinButton1, &QPushButton::clicked, this, &TWexportForm::MlSkinButton1Click);

    // Arranged for chats at first; OpenWexportForm arranges again for the type it opens with.
    ArrangeFor(WexportChats);
}

void TWexportForm::buildDatePanel()
{
    Label2 = makeLabel(datePanel, "Label2", QStringLiteral("日期筛选"), 43, 12);
    Label9 = makeLabel(datePanel, "Label9", QStringLiteral("起始日期"), 43, 47);
    startswbtn = new ExportSwitch(datePanel);
    startswbtn->setObjectName(QStringLiteral("startswbtn"));
    startswbtn->move(103, 44);
    startdp = makeDatePicker(datePanel, "startdp", 151, 41);
    Label10 = makeLabel(datePanel, "Label10", QStringLiteral("结束日期"), 402, 47);
    stopswbtn = new ExportSwitch(datePanel);
    stopswbtn->setObjectName(QStringLiteral("stopswbtn"));
    stopswbtn->move(462, 44);
    stopdp = makeDatePicker(datePanel, "stopdp", 510, 41);
    // Turning a switch on or off enables or disables its date picker.
    connect(startswbtn, &QAbstractButton::toggled, this, &TWexportForm::startswbtnChanged);
    connect(stopswbtn, &QAbstractButton::toggled, this, &TWexportForm::stopswbtnChanged);
}

void TWexportForm::buildFormatPanel(QWidget *panel)
{
    Label12 = makeLabel(panel, "Label12", QStringLiteral("恢复格式"), 43, 14);
    htmlrb = makeRadio(panel, "htmlrb", QStringLiteral("Html (可以包含图片、语音、视频等)"), 43, 44);
    excelrb = makeRadio(panel, "excelrb", QStringLiteral("Excel 表格 (仅包含文字)"), 402, 44);
    // HTML is checked at first; FormShow replaces it with the saved format.
    htmlrb->setChecked(true);
    Label1 = makeLabel(panel, "Label1", QStringLiteral("请选择恢复样式（仅对 html 格式生效）"), 43, 96);
    for (int i = 0; i < 12; ++i) {
        const StyleSlot &s = kStyles[i];
        // Each picture takes its colours from its style's CSS; all twelve go to img1Click, which
        // gets the picture that was clicked.
        auto *picture = new ExportStylePicture(s.tag, styleColors(s.tag), panel);
        picture->setObjectName(QStringLiteral("img%1").arg(i + 1));
        picture->move(s.left, s.top);
        connect(picture, &ExportStylePicture::clicked, this, &TWexportForm::img1Click);
        img << picture;
    }
    // Raised over the pictures; img1Click moves it around the chosen one.
    imgborder = new ExportStyleFrame(panel);
    imgborder->setObjectName(QStringLiteral("imgborder"));
    imgborder->raise();
}

void TWexportForm::buildCopyPanel()
{
    sradio = makeRadio(exbtnPanel, "sradio", QStringLiteral("快速模式"), 43, 12);
    qradio = makeRadio(exbtnPanel, "qradio", QStringLiteral("兼容模式"), 163, 12);
    // Quick mode is the default; chooseFolder saves it as 1, compatible mode as 2.
    sradio->setChecked(true);
}

void TWexportForm::ArrangeFor(int xType)
{
    // Only the chat window shows the date and copy panels.
    const bool chats = xType == WexportChats;
    datePanel->setVisible(chats);
    exbtnPanel->setVisible(chats);
    setFixedSize(kWidth, chats ? kChatHeight : kSmsHeight);
}

void TWexportForm::setChatExport(ChatExportSide side)
{
    m_chat = std::move(side);
}

void TWexportForm::setSmsExportJob(ChatExportJob job)
{
    m_smsJob = std::move(job);
}

void TWexportForm::setFolderPicker(FolderPicker picker)
{
    // An empty picker brings back the default, so m_folderPicker always holds one; setResultOpener
    // does the same.
    m_folderPicker = picker ? std::move(picker) : FolderPicker(PickExportFolder);
}

void TWexportForm::setResultOpener(ResultOpener opener)
{
    m_opener = opener ? std::move(opener) : ResultOpener(defaultOpenResult);
}

void TWexportForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous show, such as a window restored from the task bar, does not reset the choices
    // already made.
    if (!event->spontaneous()) // not when the window comes back from the task bar
        FormShow();
}

void TWexportForm::FormShow()
{
    const QString formatKey = ExportFormatKey(x_type);
    // A saved 1 means Excel; any other value, or a type without a format key, means HTML.
    const bool excel = !formatKey.isEmpty() && readSetting(formatKey, 0) == 1;
    (excel ? excelrb : htmlrb)->setChecked(true);
    // A saved 1 checks quick mode, any other value compatible mode.
    if (!exbtnPanel->isHidden())
        (readSetting(kWexportModeKey, 1) == 1 ? sradio : qradio)->setChecked(true);
    // Every show starts at the first style: ExportStyleNo becomes its tag and the frame moves onto
    // it.
    img1Click(img.constFirst());
    // Tag 2 is a batch: namelist is split into ExportList and the caption shows how many there
    // are.
    if (Tag == 2) {
        ExportList = SplitExportList(namelist);
        muLabel->setText(ExportBatchCaption(int(ExportList.size())));
        topPanel->show();
    } else {
        topPanel->hide();
    }
}

void TWexportForm::img1Click(ExportStylePicture *picture)
{
    if (!picture)
        return;
    // The frame sits 2 pixels up and left of the picture so that it surrounds it.
    ExportStyleNo = picture->Tag;
    imgborder->move(picture->x() - 2, picture->y() - 2);
    imgborder->raise();
}

void TWexportForm::startswbtnChanged()
{
    // Only turning the switch on sets the picker's text colour; turning it off just disables the
    // picker.
    startdp->setEnabled(startswbtn->isChecked());
    if (startswbtn->isChecked())
        startdp->setStyleSheet(QStringLiteral("QDateEdit { color: %1; }").arg(kPickerOnColor.name()));
}

void TWexportForm::stopswbtnChanged()
{
    stopdp->setEnabled(stopswbtn->isChecked());
    if (stopswbtn->isChecked())
        stopdp->setStyleSheet(QStringLiteral("QDateEdit { color: %1; }").arg(kPickerOnColor.name()));
}

void TWexportForm::MlSkinButton1Click()
{
    // runExportGroup pumps events while a job runs, so a second click can arrive then; it is
    // ignored.
    if (m_exporting)
        return;
    // Any other x_type does nothing.
    if (x_type == WexportChats)
        Wechat_Export();
    else if (x_type == WexportSms)
        SMS_Export();
}

// The SMS threads of the SMS window: sms.db instead of the chat database, no date
// range, the format key "SMSexport" (the copy mode is neither read nor written), outputs
// named by each thread's <Wid> ("SMSZvMuexport_" for a batch; the job names them) and
// the busy label of ExportBusyLabel(WexportSms, ...).
void TWexportForm::SMS_Export()
{
    // Without a job nothing is asked or written; only a warning is logged.
    if (!m_smsJob) {
        WriteLog(LogWarning, QStringLiteral("[Wexport][SMS_Export]no SMS export job"));
        return;
    }
    // The backup's file for the SMS database is looked up by its fixed identifier; an empty result
    // leaves smsPath empty, which openDatabase reports.
    const QString dbPath = GetBackupFileById(QStringLiteral("3d0d7e5fb2ce288813306e4d4636395e047a3d28"), w_ManifestMode);
    const QString smsPath = dbPath.isEmpty() ? QString() : SafeJoin(w_backpath, dbPath, PieceForm::RelativePath);
    if (!openDatabase(QStringLiteral("UniSMS"), smsPath, QStringLiteral("Wexport->SMS_Export->UniSMS:False")))
        return;

    const QString folder = chooseFolder();
    if (folder.isEmpty())
        return;

    const ChatExportRequest request = newRequest(folder, smsPath);
    // The folder is already chosen and the settings written by now; an empty list is only logged.
    if (request.descriptors.isEmpty()) {
        WriteLog(LogWarning, QStringLiteral("[Wexport][SMS_Export]no conversation to export"));
        return;
    }
    const ChatExportJobResult result = runExportGroup(m_smsJob, request);
    // A cancelled job asks nothing.
    if (result.cancelled)
        return;
    // Names come from the result itself, so askToOpen finds no conversation past the result's end
    // here.
    QStringList names;
    for (const ChatExportResult &c : result.chats)
        names << c.name;
    askToOpen(result, names, ExportResultTarget(ExportFormat, request.batch, result.outputPath));
}

// Opens the conversation database once before anything is asked, so that a backup
// without it gets the database module's error box and nothing is written. The export
// job reads through a connection of its own; the windows' connections are left alone.
bool TWexportForm::openDatabase(const QString &connection, const QString &path, const QString &failureLog)
{
    // A connection of its own for the check, closed whatever the outcome.
    DbConnection probe(connection);
    bool ok = false;
    // An empty path fails: the database module shows its error box when there is one, and ok stays
    // false.
    if (path.isEmpty()) {
        if (DM)
            DM->ShowErrorBox(this, QStringLiteral("[Wexport][%1]the database has no valid path").arg(connection));
    } else if (DM) {
        ok = DM->DBConnect(probe, path, this, true);
    } else {
        QString error;
        // Without the database module the database is opened directly; the error text is not shown
        // or logged.
        ok = probe.open(path, &error);
    }
    probe.close();
    if (!ok)
        WriteLog(LogError, failureLog);
    return ok;
}

void TWexportForm::Wechat_Export()
{
    if (!m_chat.job) {
        WriteLog(LogWarning, QStringLiteral("[Wexport][expbtn]no chat export job"));
        return;
    }
    // A side without databasePath gives an empty path, which openDatabase turns into a failure.
    const QString dbPath = m_chat.databasePath ? m_chat.databasePath(w_backpath, w_wperid, w_ManifestMode) : QString();
    if (!openDatabase(QStringLiteral("UniMM"), dbPath, QStringLiteral("Wexport->expbtn->UniMM:False")))
        return;

    const ExportDateFilter dates =
        MakeExportDateFilter(startswbtn->isChecked(), startdp->date(), stopswbtn->isChecked(), stopdp->date());
    // A start date not before the end date stops here, before a folder is asked for.
    if (!dates.ok) {
        ShowInfoBox(QStringLiteral("有问题"), QStringLiteral("起始日期必须小于结束日期！"), QStringLiteral("知道了"), this,
                    MsgRed);
        return;
    }

    const QString folder = chooseFolder();
    if (folder.isEmpty())
        return;

    ChatExportRequest request = newRequest(folder, dbPath);
    // The copy mode, the date range and the account are set only for chats.
    request.options.copyMode = ExportCopyMode;
    request.options.after = dates.after;
    request.options.before = dates.before;
    request.options.accountId = w_wperid;
    if (request.descriptors.isEmpty()) {
        WriteLog(LogWarning, QStringLiteral("[Wexport][expbtn]no conversation to export"));
        return;
    }

    const ChatExportJobResult result = runExportGroup(m_chat.job, request);
    if (result.cancelled)
        return;
    // outputNames lists every conversation of the request, so one the job never reached is counted
    // as failed in askToOpen.
    askToOpen(result, m_chat.outputNames ? m_chat.outputNames(request) : QStringList(),
              ExportResultTarget(ExportFormat, request.batch, result.outputPath));
}

// The folder dialog, opened at the last export's folder. The format (and for chats the
// copy mode) is kept whether or not a folder was chosen; a chosen folder is remembered.
// Returns it ending in "/", "" when cancelled.
QString TWexportForm::chooseFolder()
{
    // Opens at the folder remembered from the last export, else at GetDocDir's folder.
    const QString chosen = m_folderPicker(this, readSetting(kRecentExportPathKey, GetDocDir()));
    // 0 is HTML, 1 Excel; saved even when no folder is then chosen.
    ExportFormat = htmlrb->isChecked() ? 0 : 1;
    writeSetting(ExportFormatKey(x_type), QString::number(ExportFormat));
    if (x_type == WexportChats) {
        ExportCopyMode = sradio->isChecked() ? 1 : 2;
        writeSetting(kWexportModeKey, QString::number(ExportCopyMode));
    }
    if (chosen.isEmpty())
        return {};
    // The cleaned path gets one trailing "/": a chosen "/home/u/out" becomes "/home/u/out/", and
    // that is what is remembered and returned.
    const QString folder = QDir::cleanPath(chosen) + QLatin1Char('/');
    writeSetting(kRecentExportPathKey, folder);
    return folder;
}

// The request of the window's conversations as they stand: format, style, backup,
// database, batch or one, the folder and the time stamp.
ChatExportRequest TWexportForm::newRequest(const QString &folder, const QString &dbPath) const
{
    ChatExportRequest request;
    request.options.format = ExportFormat;
    request.options.styleNo = ExportStyleNo;
    request.options.backpath = w_backpath;
    request.options.manifestMode = w_ManifestMode;
    request.options.chatDbPath = dbPath;
    // Tag 2 is a batch of ExportList's conversations; otherwise the one conversation is namelist.
    request.batch = Tag == 2;
    request.descriptors = request.batch ? ExportList : QStringList {namelist};
    request.folder = folder;
    // The local time down to the millisecond, digits only.
    request.stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    return request;
}

// ShowBusy (kind 8) with bars 3 and 4 at 0, the export on a worker, HideBusy; this
// thread waits pumping events. The job's progress comes back as blocking calls to
// this thread, so the bars follow the job step by step.
ChatExportJobResult TWexportForm::runExportGroup(const ChatExportJob &job, const ChatExportRequest &request)
{
    // 0 for a single conversation, so resetBusyBars leaves bar 4's maximum alone.
    const int conversations = request.batch ? int(request.descriptors.size()) : 0;
    const bool batch = request.batch;
    // Only an HTML batch shows each conversation's name in the busy label.
    const bool labelled = batch && request.options.format == 0;
    const int xType = x_type;
    // Called on the worker; it blocks until the user-interface thread has updated the bars, so p
    // is still valid while the bars read it.
    const ChatExportProgressFn progress = [xType, batch, labelled](const ChatExportProgress &p) {
        RunOnUiThreadAndWait([&p, xType, batch, labelled] { showBusyProgress(p, xType, batch, labelled); });
    };

    ChatExportJobResult result;
    // Cleared before each job; closeEvent sets it to stop the job at its next step.
    m_cancel = false;
    m_exporting = true;
    // The job writes result and reads m_cancel by reference, and this call returns only after it
    // ends; the last function puts the bars to 0 for this export.
    RunBusyJobGroup(
        this, kExportBusyKind,
        [&](const QString &) { result = job(request, progress, &m_cancel); }, {},
        [conversations] { resetBusyBars(conversations); });
    // Cleared after the job, so the button, Escape and closing work again.
    m_exporting = false;
    return result;
}

void TWexportForm::askToOpen(const ChatExportJobResult &result, const QStringList &names,
                             const ExportOpenTarget &target)
{
    // Conversations the job reports as failed.
    QStringList failed = result.failedNames();
    // A conversation the job never reached counts as failed too.
    for (qsizetype i = result.chats.size(); i < names.size(); ++i)
        failed << names.at(i);
    const ExportEndQuestion q =
        MakeExportEndQuestion(failed, int(std::max(names.size(), result.chats.size())), result.stickersMissing);
    // When there is nothing to confirm only an information box is shown.
    if (!q.confirm) {
        ShowInfoBox(q.title, q.text, q.button, this, q.style);
        return;
    }
    // The result opens only when the user confirms and there is a path to open.
    if (ShowConfirmBox(q.title, q.text, q.button, this, q.style, QStringLiteral("取消")) && !target.path.isEmpty())
        m_opener(target.path, target.select);
}

void TWexportForm::closeEvent(QCloseEvent *event)
{
    // The close is refused while an export runs; the cancel flag set here is the one the job
    // reads.
    if (m_exporting) {
        // The job stops at its next step; the window closes when the user asks again.
        m_cancel = true;
        event->ignore();
        return;
    }
    // The batch list is dropped and g_form cleared, so the next OpenWexportForm makes a new
    // window.
    ExportList.clear();
    if (g_form == this)
        g_form = nullptr;
    QDialog::closeEvent(event);
}

void TWexportForm::reject()
{
    // Escape and other rejects are ignored while an export runs.
    if (!m_exporting)
        QDialog::reject();
}

void OpenWexportForm(QWidget *owner, const WexportOpenArgs &args)
{
    // A window already open is brought to the front instead of opening a second one.
    if (TWexportForm *open = WexportForm()) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto *form = new TWexportForm(owner);
    // Deleted when closed; g_form, a QPointer, then reads null.
    form->setAttribute(Qt::WA_DeleteOnClose);
    g_form = form;
    // Every field is set before exec, since the show inside exec runs FormShow, which reads
    // x_type, Tag and namelist.
    form->ArrangeFor(args.x_type);
    form->Tag = args.Tag;
    form->x_type = args.x_type;
    form->namelist = args.namelist;
    form->w_wperid = args.w_wperid;
    form->w_backpath = args.w_backpath;
    form->w_ManifestMode = args.w_ManifestMode;
    form->setSmsExportJob(args.smsJob);
    form->setChatExport(args.chats);
    // Modal: returns once the window is closed.
    form->exec();
}
