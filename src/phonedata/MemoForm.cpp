/*
 * Drives the notes window on PhoneDataForm for the two notes databases. Loader reads the older and
 * then the newer database's list on UniMemo. ShowMemoCon reopens the database named by an item's
 * mode to fetch one body. ExportRoutine opens both databases on separate connections and writes
 * each ticked note into a fresh work folder, which is renamed to the name ExportDestination chose.
 * The cMemoForm pointer follows the latest window and is cleared only by the window it points at.
 */
#include "phonedata/MemoForm.h"

#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "common/SafeFiles.h"
#include "common/SafePath.h"
#include "common/TextUtils.h"
#include "data/TDM.h"
#include "export/ExportPages.h"
#include "phonedata/NotesData.h"

#include <QDateTime>
#include <QDir>

QPointer<TcMemoForm> cMemoForm;

namespace {

const PhoneDataForm::Kind kMemoKind{QStringLiteral("cMemo"),
                                    PageCmdMsg::Notes,
                                    QStringLiteral("memo_list.html"),
                                    QStringLiteral("memocon.html"),
                                    13,
                                    QStringLiteral("nomemo()"),
                                    QStringLiteral("查找标题"),
                                    QStringLiteral("备忘录看与恢复")};

// Colours of the module picker's title panel while a note loads and once it is shown.
constexpr int kLoadingTitleColor = 15661050;
constexpr int kShownTitleColor = 14871792;

// Returns fallback both when the tag is absent and when its value is not a number.
int itemNumber(const QString &item, const QString &tag, int fallback)
{
    return StrToIntDef(ItemValue(item, tag), fallback);
}

} // namespace

TcMemoForm::TcMemoForm(QWidget *owner, const QString &backpath, TDM *dm, BridgeFactory bridges)
    : PhoneDataForm(kMemoKind, owner, backpath, dm, std::move(bridges))
{
    setObjectName(QStringLiteral("cMemoForm"));
    cMemoForm = this;
}

TcMemoForm::~TcMemoForm()
{
    if (cMemoForm == this)
        cMemoForm = nullptr;
}

void TcMemoForm::Loader()
{
    const PhoneDbPaths paths = Paths();
    TDM &dm = Dm();
    // NoData is called here only when neither path is known; when one path is known, the other
    // database is simply skipped.
    if (paths.notes.isEmpty() && paths.noteStore.isEmpty()) {
        NoData();
        return;
    }
    QStringList calls;
    // Older notes first; both databases are read on UniMemo, one after the other.
    for (const auto &[path, kind] : {std::pair{paths.notes, kOldNoteKind}, std::pair{paths.noteStore, kNewNoteKind}}) {
        QStringList rows;
        // A database that does not connect, or whose query fails, adds nothing, and the other
        // database is still read.
        if (!path.isEmpty() && dm.DBConnect(dm.UniMemo, path) && ReadNoteList(dm, dm.UniMemo, kind, rows))
            for (const QString &json : std::as_const(rows))
                calls << QStringLiteral("CreatMemolist(") + JsString(json) + QStringLiteral(",1)");
    }
    dm.UniMemo.close();
    if (calls.isEmpty()) {
        NoData();
        return;
    }
    SendListCalls(calls);
}

void TcMemoForm::SetPickerTitleColor(int color)
{
    // Does nothing when the picker window or its syspanel child is absent.
    if (QWidget *picker = PickerWindow())
        if (auto *sys = picker->findChild<QWidget *>(QStringLiteral("syspanel")))
            sys->setStyleSheet(QStringLiteral("#syspanel { background: %1; }").arg(PhoneWinColor(color)));
}

void TcMemoForm::ShowMemoCon(const QString &item)
{
    SetHeaderShown(false);
    SetPickerTitleColor(kLoadingTitleColor);
    // An unreadable Wid becomes -1, which skips the read below and ends in nomemo().
    const qint64 id = CheckedId(ItemValue(item, QStringLiteral("Wid"))).value_or(-1);
    // A missing mode defaults to the older kind.
    const int mode = itemNumber(item, QStringLiteral("mode"), 1);
    const int wtype = itemNumber(item, QStringLiteral("wtype"), 0);
    PageBridge *content = Chromium2();
    TDM &dm = Dm();
    const PhoneDbPaths paths = Paths();
    // Any mode other than the two kinds gives an empty path, so nothing is read.
    const QString path = mode == kOldNoteKind ? paths.notes : mode == kNewNoteKind ? paths.noteStore : QString();
    NoteBody body;
    // A locked note (wtype 1) is never decoded: the page says it is locked.
    if (!path.isEmpty() && id >= 0 && dm.DBConnect(dm.UniMemo, path))
        body = ReadNoteBody(dm, dm.UniMemo, mode, id, wtype == 1);
    dm.UniMemo.close();
    if (!body.found) {
        content->RunJS(QStringLiteral("nomemo()"));
        return;
    }
    // A body that did not inflate is still shown, with whatever text it holds, after the error is
    // logged.
    if (!body.ok)
        WriteLog(LogFatal, QStringLiteral("[cMemo][DecompressStream]") + body.error);
    content->RunJS(JsCall(QStringLiteral("clearMemoCon"), NoteBodyJson(body.text, wtype)));
    SetHeaderShown(true);
    SetPickerTitleColor(kShownTitleColor);
}

QString TcMemoForm::ExportDestination(const QString &chosenFolder) const
{
    // cleanPath strips any trailing separator, so exactly one is added; the final '/' is the
    // character ExportRoutine later chops off.
    return QDir::cleanPath(chosenFolder) + QStringLiteral("/ZvMuexportMemo_") + ExportStamp() + QLatin1Char('/');
}

PhoneExportResult TcMemoForm::ExportRoutine(const QStringList &items, const QString &dest)
{
    PhoneExportResult result;
    // The notes go into a folder made new under the in-progress name (a name taken by
    // anything, a link included, is left alone), which takes its own name once every
    // note was written.
    QString error;
    // The in-progress path is passed without its last character; an empty result means no folder
    // was made.
    const QString work = MakeNewFolder(ExportInProgressPath(dest).chopped(1), &error);
    if (work.isEmpty()) {
        WriteLog(LogError, QStringLiteral("[cMemo][MemoExportFun]") + error);
        result.error = QStringLiteral("无法创建文件夹 ") + dest;
        return result;
    }
    bool writeFailed = false;
    TDM &dm = Dm();
    const PhoneDbPaths paths = Paths();
    const bool oldOpen = !paths.notes.isEmpty() && dm.DBConnect(dm.UniMemo, paths.notes);
    // Separate connections let items of both kinds arrive in any order without reconnecting for
    // each item.
    const bool newOpen = !paths.noteStore.isEmpty() && dm.DBConnect(dm.UniMemoNew, paths.noteStore);
    for (int i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        const QString title = ItemValue(item, QStringLiteral("title"));
        const QString widText = ItemValue(item, QStringLiteral("Wid"));
        const QString shown = title.isEmpty() ? widText : title;
        // Unlike in ShowMemoCon, a missing mode here is 0, which stops the export.
        const int mode = itemNumber(item, QStringLiteral("mode"), 0);
        if (mode == 0) {
            // A mode 0 item ends the export: it and the items after it are not written.
            for (int j = i; j < items.size(); ++j) {
                const QString t = ItemValue(items.at(j), QStringLiteral("title"));
                result.notWritten << (t.isEmpty() ? ItemValue(items.at(j), QStringLiteral("Wid")) : t)
                                         + QStringLiteral("（导出在此中止）");
            }
            break;
        }
        const std::optional<qint64> id = CheckedId(widText);
        if (!id || (mode != kOldNoteKind && mode != kNewNoteKind)) {
            result.notWritten << shown + QStringLiteral("（编号无效）");
            continue;
        }
        // Only a newer note can be locked here; an older note's wtype is ignored.
        const bool locked = mode == kNewNoteKind && itemNumber(item, QStringLiteral("wtype"), 0) == 1;
        NoteBody body;
        if (mode == kOldNoteKind ? oldOpen : newOpen)
            body = ReadNoteBody(dm, mode == kOldNoteKind ? dm.UniMemo : dm.UniMemoNew, mode, *id, locked);
        if (!body.found) {
            result.notWritten << shown + QStringLiteral("（读不到）");
            continue;
        }
        // This is checked after the read, so a locked note that cannot be found is reported as
        // unreadable instead.
        if (locked) {
            result.notWritten << shown + QStringLiteral("（已加密）");
            continue;
        }
        if (!body.ok) {
            WriteLog(LogFatal, QStringLiteral("[cMemo][MemoExportFun][DecompressStream]") + body.error);
            result.notWritten << shown + QStringLiteral("（无法解压）");
            continue;
        }
        const QString &text = body.text;
        // Example: id 42 of the newer kind becomes 42_2.txt; the id and the mode together keep the
        // files of the two databases apart.
        const QString file = SafeJoin(work, QStringLiteral("%1_%2.txt").arg(*id).arg(mode), PieceForm::FileName);
        // An empty join result counts as a failed write. The text is written as UTF-8 after a
        // byte-order mark.
        const bool saved = !file.isEmpty() && WriteFileAtomic(file, "\xEF\xBB\xBF" + text.toUtf8(), &error, false, false);
        if (saved) {
            ++result.written;
        } else {
            WriteLog(LogError, QStringLiteral("[cMemo][MemoExportFun]") + error + QLatin1Char(' ') + file);
            result.notWritten << shown + QStringLiteral("（写入失败）");
            // Any failed write keeps the folder under its in-progress name; notes that were
            // skipped do not.
            writeFailed = true;
        }
        ReportExportProgress(i + 1, int(items.size()));
    }
    dm.UniMemo.close();
    dm.UniMemoNew.close();
    // An empty result from the rename means it failed.
    if (!writeFailed && RenameToNewName(work, dest.chopped(1), &error).isEmpty()) {
        WriteLog(LogError, QStringLiteral("[cMemo][MemoExportFun]") + error);
        result.error = QStringLiteral("文件夹没能改成导出的名字：") + QDir::toNativeSeparators(work);
    }
    return result;
}

void TcMemoForm::CloseConnections()
{
    if (cMemoForm == this)
        cMemoForm = nullptr;
    Dm().UniMemo.close();
    Dm().UniMemoNew.close();
}
