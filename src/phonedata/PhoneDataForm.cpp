/*
 * Gives the phone-data windows their shared frame and moves their page commands, loads and exports
 * between the pages, the worker jobs and the user. The constructor fills the hooks with working
 * defaults and builds the two panes. Once the list browser exists, RunLoader finds the databases
 * and runs the subclass's Loader in a busy job group. m_busy stays set for the whole group, so
 * JsDialogMsg drops page commands and FormCloseQuery refuses to close. Export follows the same
 * pattern: the export button asks the list page for its ticked items, the page answers with a "1"
 * command, and ExportItems runs ExportRoutine and reports what was not written.
 */
#include "phonedata/PhoneDataForm.h"

#include "common/AppState.h"
#include "common/BusyForm.h"
#include "common/Files.h"
#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "common/MessageBoxes.h"
#include "common/TextUtils.h"
#include "common/WinColor.h"
#include "data/TDM.h"
#include "export/WexportForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Page calls sent in one script: the page gets one call per row, the browser a batch.
constexpr int kCallsPerScript = 200;

} // namespace

QString PhoneWinColor(int value)
{
    // The int is reinterpreted as quint32 for WinColor, and name() gives the colour as "#rrggbb"
    // text that a style sheet accepts.
    return WinColor(quint32(value)).name();
}

PhoneDataForm::PhoneDataForm(const Kind &kind, QWidget *owner, const QString &backpath, TDM *dm,
                             BridgeFactory bridges)
    : BrowserForm(Setup{kind.tag, kind.pageCmdMsg, 2, kind.listPage, kind.contentPage, false, true}, owner,
                  std::move(bridges))
    , m_kind(kind)
    , m_backpath(backpath)
    , m_dm(dm ? dm : DM)
{
    // A null dm falls back to the global DM above, so Dm() can dereference without checking. The
    // info box gets PickerWindow() as its owner, which is null when this form is its own top-level
    // window.
    m_hooks.infoBox = [this](const QString &title, const QString &text, const QString &button, int style) {
        ShowInfoBox(title, text, button, PickerWindow(), style);
    };
    m_hooks.chooseFolder = PickExportFolder;
    m_hooks.setClipboard = [](const QString &text) {
        if (QClipboard *c = QApplication::clipboard())
            c->setText(text);
    };
    // ExportStamp reads the time through this hook, so replacing it fixes the names an export
    // produces.
    m_hooks.now = [] { return QDateTime::currentDateTime(); };
    // BuildLayout runs last because it reads m_kind and uses style() and the browser parents.
    BuildLayout();
}

PhoneDataForm::~PhoneDataForm() = default;

PhoneDbPaths PhoneDataForm::Paths() const
{
    // This is a copy of the last load's paths; it stays default-constructed until RunLoader has
    // run once.
    return m_paths;
}

QWidget *PhoneDataForm::PickerWindow() const
{
    QWidget *w = window();
    // The result is the enclosing window when the form is embedded and null otherwise. Boxes, the
    // folder picker and the busy window use it as their owner, and FormClose closes it.
    return w == this ? nullptr : w;
}

void PhoneDataForm::ShowBox(const QString &title, const QString &text, int style)
{
    m_hooks.infoBox(title, text, QStringLiteral("知道了"), style);
}

void PhoneDataForm::BuildLayout()
{
    resize(1012, 689);
    // The first selector matches the object name tag + "Form"; for the tag "SMS" that is
    // "#SMSForm".
    setStyleSheet(QStringLiteral(
        "PhoneDataForm, #%1 { background: %2; font-family: \"微软雅黑\", \"Microsoft YaHei\", \"Noto Sans CJK SC\";"
        " font-size: 12px; }"
        "#LeftPanel { background: %3; }"
        "#Panel2 { border-bottom: 1px solid #d6d6d6; }"
        "#MlSkinSearchEdit1 { border: 1px solid #cfcfcf; border-radius: 13px; padding: 0 10px; background: white; }"
        "#muExportBtn { background: #1aad19; color: white; border: none; border-radius: 3px; padding: 4px 14px; }"
        "#muExportBtn:hover { background: #179b16; }"
        "#SerPanel { background: white; border-bottom: 1px solid #e3e3e3; }"
        "#Label1 { color: %4; font-size: 16px; }")
        .arg(m_kind.tag + QStringLiteral("Form"), PhoneWinColor(16119285), PhoneWinColor(15066340),
             PhoneWinColor(4208694)));

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_LeftPanel = new QFrame(this);
    m_LeftPanel->setObjectName(QStringLiteral("LeftPanel"));
    m_LeftPanel->setFixedWidth(321);
    auto *left = new QVBoxLayout(m_LeftPanel);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);

    m_Panel2 = new QFrame(m_LeftPanel);
    m_Panel2->setObjectName(QStringLiteral("Panel2"));
    m_Panel2->setFixedHeight(89);
    auto *top = new QVBoxLayout(m_Panel2);
    top->setContentsMargins(15, 14, 15, 10);
    top->setSpacing(10);
    m_MlSkinSearchEdit1 = new QLineEdit(m_Panel2);
    m_MlSkinSearchEdit1->setObjectName(QStringLiteral("MlSkinSearchEdit1"));
    m_MlSkinSearchEdit1->setFixedHeight(26);
    m_MlSkinSearchEdit1->setPlaceholderText(m_kind.searchHint);
    // The clear button is hidden while the edit is empty; the textChanged handler below keeps it
    // in step.
    m_searchClear = m_MlSkinSearchEdit1->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                                    QLineEdit::TrailingPosition);
    m_searchClear->setObjectName(QStringLiteral("MlSkinSearchEdit1Clear"));
    m_searchClear->setVisible(false);
    top->addWidget(m_MlSkinSearchEdit1);
    auto *row = new QHBoxLayout;
    m_AllCheckBox = new QCheckBox(QStringLiteral("全选"), m_Panel2);
    m_AllCheckBox->setObjectName(QStringLiteral("AllCheckBox"));
    m_muExportBtn = new QPushButton(QStringLiteral("导出选中"), m_Panel2);
    m_muExportBtn->setObjectName(QStringLiteral("muExportBtn"));
    m_muExportBtn->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_AllCheckBox);
    row->addStretch(1);
    row->addWidget(m_muExportBtn);
    top->addLayout(row);
    left->addWidget(m_Panel2);
    // The list page takes all the height left under the 89-pixel search panel.
    left->addWidget(CEFWindowParent1(), 1);
    root->addWidget(m_LeftPanel);

    m_right = new QVBoxLayout;
    m_right->setContentsMargins(0, 0, 0, 0);
    m_right->setSpacing(0);
    m_SerPanel = new QFrame(this);
    m_SerPanel->setObjectName(QStringLiteral("SerPanel"));
    m_SerPanel->setFixedHeight(57);
    // The header panel stays hidden until a subclass calls SetHeaderShown(true).
    m_SerPanel->hide();
    auto *ser = new QHBoxLayout(m_SerPanel);
    ser->setContentsMargins(20, 0, 120, 0);   // the picker's window buttons lie at the top right
    // For an empty title there is no label, so m_Label1 stays null.
    if (!m_kind.title.isEmpty()) {
        m_Label1 = new QLabel(m_kind.title, m_SerPanel);
        m_Label1->setObjectName(QStringLiteral("Label1"));
        ser->addWidget(m_Label1);
        ser->addStretch(1);
    }
    m_right->addWidget(m_SerPanel);
    m_right->addWidget(CEFWindowParent2(), 1);
    root->addLayout(m_right, 1);

    connect(m_MlSkinSearchEdit1, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Visibility follows the raw text, so a search of only blanks still shows the clear button
        // even though the page receives "".
        m_searchClear->setVisible(!text.isEmpty());
        Chromium1()->RunJS(JsCall(QStringLiteral("ser"), text.trimmed()));
    });
    connect(m_searchClear, &QAction::triggered, m_MlSkinSearchEdit1, &QLineEdit::clear);
    connect(m_AllCheckBox, &QCheckBox::toggled, this, [this](bool on) {
        Chromium1()->RunJS(on ? QStringLiteral("multiexpAll(true)") : QStringLiteral("multiexpAll(false)"));
    });
    // The button does not export by itself: getcheckvalue() makes the list page send back a "1"
    // command with the ticked items, which HandleListCommand handles.
    connect(m_muExportBtn, &QPushButton::clicked, this,
            [this] { Chromium1()->RunJS(QStringLiteral("getcheckvalue()")); });
    BindDragArea(m_Panel2);
    BindDragArea(m_SerPanel);
}

void PhoneDataForm::SetHeaderShown(bool shown)
{
    m_SerPanel->setVisible(shown);
}

// ---- Loading ----------------------------------------------------------------------------

void PhoneDataForm::BrowserCreatedMsg(int browser)
{
    BrowserForm::BrowserCreatedMsg(browser);
    // Only the list browser's creation starts the load. The content browser's creation does
    // nothing extra here.
    if (browser == 1)
        RunLoader();
}

void PhoneDataForm::RunLoader()
{
    // The paths are found afresh for every load; nothing is kept from an earlier source.
    m_paths = LocatePhoneDbs(m_backpath);
    // m_busy brackets the whole RunBusyJobGroup call, so page commands and close requests are
    // refused while the loader runs.
    m_busy = true;
    QPointer<PhoneDataForm> self(this);
    // The QPointer lets the job skip Loader if the window has been deleted before the worker gets
    // to it.
    RunBusyJobGroup(PickerWindow(), m_kind.busyKind, [self](const QString &) {
        if (self)
            self->Loader();
    });
    m_busy = false;
}

void PhoneDataForm::NoData()
{
    QPointer<PhoneDataForm> self(this);
    // The panel is hidden on the user-interface thread and the worker waits for it, so it is gone
    // before the content page shows the empty state.
    RunOnUiThreadAndWait([self] {
        if (self)
            self->m_LeftPanel->hide();
    });
    Chromium2()->RunJSWait(m_kind.noDataCall);
}

void PhoneDataForm::SendListCalls(const QStringList &calls)
{
    // The calls are batched 200 to a script and joined with ';'. For example, 450 calls become
    // scripts of 200, 200 and 50, sent in order. An empty list sends only the final wait.
    for (qsizetype i = 0; i < calls.size(); i += kCallsPerScript)
        Chromium1()->RunJS(calls.mid(i, kCallsPerScript).join(QLatin1Char(';')));
    // Returns once the page has run everything sent before.
    Chromium1()->RunJSWait(QStringLiteral("0"));
}

// ---- Page commands ----------------------------------------------------------------------

void PhoneDataForm::JsDialogMsg(int browser, const QString &command)
{
    // While a job group runs (the busy window is up) the window's connections are in use.
    if (m_busy)
        return;
    // Commands from any other browser number are ignored.
    if (browser == 1)
        HandleListCommand(command);
    else if (browser == 2)
        HandleContentCommand(command);
}

void PhoneDataForm::HandleListCommand(const QString &command)
{
    // The first character selects the action: "0abc" shows item "abc". Commands starting with
    // anything else, and empty commands, do nothing.
    if (command.startsWith(QLatin1Char('0'))) {
        ShowItem(command.mid(1));
    } else if (command.startsWith(QLatin1Char('1'))) {
        const QString list = command.mid(1);
        // A list that splits into no non-blank items gets a warning box instead of the folder
        // picker.
        if (SplitItems(list).isEmpty())
            ShowBox(QStringLiteral("警告"), QStringLiteral("请在左侧勾选！"), MsgYellow);
        else
            ExportItems(list);
    }
}

void PhoneDataForm::HandleContentCommand(const QString &command)
{
    // mid(8) skips the eight characters of "<t>1</t>", so the text to copy has to follow that tag
    // at the very start of the command.
    if (GetTagText(command, QStringLiteral("<t>"), QStringLiteral("</t>")) == QLatin1String("1"))
        m_hooks.setClipboard(command.mid(8));
}

// ---- Export launch ----------------------------------------------------------------------

QString PhoneDataForm::ExportDestination(const QString &chosenFolder) const
{
    // cleanPath drops a trailing slash and redundant separators before exactly one '/' is added;
    // "D:/out//" becomes "D:/out/".
    return QDir::cleanPath(chosenFolder) + QLatin1Char('/');
}

QString PhoneDataForm::ExportStamp() const
{
    // The 17 digits include milliseconds, so two exports started in the same second still get
    // different names.
    return m_hooks.now().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

PhoneExportResult PhoneDataForm::ExportRoutine(const QStringList &, const QString &)
{
    // The default result is ok(), so ExportItems shows no box.
    return {};
}

void PhoneDataForm::SetExportProgress(int position, int maximum)
{
    if (TMsgForm *busy = BusyForm()) {
        // The maximum is at least 1, so an export of zero items does not give a 0..0 bar (which
        // QProgressBar draws as a busy indicator). The position is clamped into range; (0, 0)
        // gives value 0 of maximum 1.
        busy->MlSkinProgressBar3->setMaximum(std::max(1, maximum));
        busy->MlSkinProgressBar3->setValue(std::clamp(position, 0, std::max(1, maximum)));
    }
}

void PhoneDataForm::ReportExportProgress(int done, int count)
{
    // Only multiples of 50 are posted (done 0, 50, 100 ...), which keeps the user-interface queue
    // small. A final count that is not a multiple of 50 is not posted from here.
    if (done % 50 == 0)
        PostToUiThread([done, count] { SetExportProgress(done, count); });
}

void PhoneDataForm::ExportItems(const QString &list)
{
    // The folder picker starts at the ini's RecentExportPath, or at the documents folder when that
    // key is absent or no ini is open.
    const QString start = AppIni ? AppIni->readString(kIniSection, QStringLiteral("RecentExportPath"), GetDocDir())
                                 : GetDocDir();
    const QString chosen = m_hooks.chooseFolder(PickerWindow(), start);
    // An empty answer means the picker was cancelled; nothing is exported and no box is shown.
    if (chosen.isEmpty())
        return;
    const QString dest = ExportDestination(chosen);
    const QStringList items = SplitItems(list);

    PhoneExportResult result;
    m_busy = true;
    QPointer<PhoneDataForm> self(this);
    const int count = int(items.size());
    // result is captured by reference and read after the call; items and dest are copied into the
    // job. The last callback resets the bar to 0 of count.
    RunBusyJobGroup(
        PickerWindow(), kExportBusyKind,
        [self, &result, items, dest](const QString &) {
            if (self)
                result = self->ExportRoutine(items, dest);
        },
        {}, [count] { SetExportProgress(0, count); });
    m_busy = false;
    // A deleted window shows nothing, and a fully ok export is silent.
    if (!self || result.ok())
        return;

    // Say what was not written (at most ten names, then how many more).
    QString text;
    if (!result.error.isEmpty())
        text = QStringLiteral("导出没有完成：") + result.error;
    if (!result.notWritten.isEmpty()) {
        // For example, 13 failures list a header for 13 items, then 10 names, then a line for the
        // other 3.
        const qsizetype shown = std::min<qsizetype>(result.notWritten.size(), 10);
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("以下 %1 项没有导出：\n").arg(result.notWritten.size())
                + result.notWritten.mid(0, shown).join(QLatin1Char('\n'));
        if (result.notWritten.size() > shown)
            text += QStringLiteral("\n……另有 %1 项").arg(result.notWritten.size() - shown);
    }
    // Some items written means a yellow "partial" box; none written means a red failure box.
    ShowBox(result.written > 0 ? QStringLiteral("部分失败") : QStringLiteral("失败了!"), text,
            result.written > 0 ? MsgYellow : MsgRed);
}

// ---- Closing ----------------------------------------------------------------------------

bool PhoneDataForm::FormCloseQuery()
{
    return !m_busy;
}

void PhoneDataForm::FormClose()
{
    if (QWidget *picker = PickerWindow())
        QMetaObject::invokeMethod(picker, &QWidget::close, Qt::QueuedConnection);
    CloseConnections();
}
