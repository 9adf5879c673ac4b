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

const QString kOldNoteBody = QStringLiteral("select ZCONTENT from ZNOTEBODY where ZOWNER = ?");
const QString kNewNoteBody = QStringLiteral("select ZDATA from ZICNOTEDATA where Z_PK = ?");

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
    if (paths.notes.isEmpty() && paths.noteStore.isEmpty()) {
        NoData();
        return;
    }
    QStringList calls;
    DataSet ds;
    if (!paths.notes.isEmpty() && dm.DBConnect(dm.UniMemo, paths.notes)
        && dm.GetDs(dm.UniMemo,
                    QStringLiteral("select Z_PK, ZTITLE from ZNOTE group by ZGUID order by max(ZMODIFICATIONDATE) desc, "
                                   "Z_PK desc"),
                    {}, ds)) {
        for (int r = 0; r < ds.recordCount(); ++r)
            calls << QStringLiteral("CreatMemolist(")
                         + JsString(JsonRow()
                                        .number("mtype", 1)
                                        .number("WType", 0)
                                        .text("YWid", ds.text(r, QStringLiteral("Z_PK")))
                                        .text("WName", UrlEncode(NoteListTitle(ds.text(r, QStringLiteral("ZTITLE")))))
                                        .str())
                         + QStringLiteral(",1)");
    }
    if (!paths.noteStore.isEmpty() && dm.DBConnect(dm.UniMemo, paths.noteStore)
        && dm.GetDs(dm.UniMemo,
                    QStringLiteral("select ZNOTEDATA, ZTITLE1, ZISPASSWORDPROTECTED from ZICCLOUDSYNCINGOBJECT where "
                                   "ZTITLE1 IS NOT NULL order by ZMODIFICATIONDATE1 desc, Z_PK desc"),
                    {}, ds)) {
        for (int r = 0; r < ds.recordCount(); ++r)
            calls << QStringLiteral("CreatMemolist(")
                         + JsString(JsonRow()
                                        .number("mtype", 2)
                                        .number("WType", ds.value(r, QStringLiteral("ZISPASSWORDPROTECTED")).toLongLong())
                                        .text("YWid", ds.text(r, QStringLiteral("ZNOTEDATA")))
                                        .text("WName", UrlEncode(NoteListTitle(ds.text(r, QStringLiteral("ZTITLE1")))))
                                        .str())
                         + QStringLiteral(",1)");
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
    if (QWidget *picker = PickerWindow())
        if (auto *sys = picker->findChild<QWidget *>(QStringLiteral("syspanel")))
            sys->setStyleSheet(QStringLiteral("#syspanel { background: %1; }").arg(PhoneWinColor(color)));
}

void TcMemoForm::ShowMemoCon(const QString &item)
{
    SetHeaderShown(false);
    SetPickerTitleColor(kLoadingTitleColor);
    const qint64 id = CheckedId(ItemValue(item, QStringLiteral("Wid"))).value_or(-1);
    const int mode = itemNumber(item, QStringLiteral("mode"), 1);
    const int wtype = itemNumber(item, QStringLiteral("wtype"), 0);
    PageBridge *content = Chromium2();
    TDM &dm = Dm();
    const PhoneDbPaths paths = Paths();
    const QString path = mode == 1 ? paths.notes : mode == 2 ? paths.noteStore : QString();
    DataSet ds;
    if (path.isEmpty() || id < 0 || !dm.DBConnect(dm.UniMemo, path)
        || !dm.GetDs(dm.UniMemo, mode == 1 ? kOldNoteBody : kNewNoteBody, {id}, ds) || ds.isEmpty()) {
        dm.UniMemo.close();
        content->RunJS(QStringLiteral("nomemo()"));
        return;
    }
    QString text;
    if (mode == 1) {
        text = OldNoteText(ds.text(0, QStringLiteral("ZCONTENT")));
    } else if (wtype != 1) {
        // A locked note's body is enciphered: it is never decoded, the page says it is locked.
        const NoteText note = NewNoteText(ds.bytes(0, QStringLiteral("ZDATA")));
        if (note.ok)
            text = note.text;
        else
            WriteLog(LogFatal, QStringLiteral("[cMemo][DecompressStream]") + note.error);
    }
    dm.UniMemo.close();
    content->RunJS(JsCall(QStringLiteral("clearMemoCon"), JsonRow().text("msg", UrlEncode(text)).number("wtype", wtype).str()));
    SetHeaderShown(true);
    SetPickerTitleColor(kShownTitleColor);
}

QString TcMemoForm::ExportDestination(const QString &chosenFolder) const
{
    return QDir::cleanPath(chosenFolder) + QStringLiteral("/ZvMuexportMemo_") + ExportStamp() + QLatin1Char('/');
}

PhoneExportResult TcMemoForm::ExportRoutine(const QStringList &items, const QString &dest)
{
    PhoneExportResult result;
    // The notes go into a folder made new under the in-progress name (a name taken by
    // anything, a link included, is left alone), which takes its own name once every
    // note was written.
    QString error;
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
    const bool newOpen = !paths.noteStore.isEmpty() && dm.DBConnect(dm.UniMemoNew, paths.noteStore);
    for (int i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        const QString title = ItemValue(item, QStringLiteral("title"));
        const QString widText = ItemValue(item, QStringLiteral("Wid"));
        const QString shown = title.isEmpty() ? widText : title;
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
        if (!id || (mode != 1 && mode != 2)) {
            result.notWritten << shown + QStringLiteral("（编号无效）");
            continue;
        }
        DataSet ds;
        const bool found = mode == 1 ? oldOpen && dm.GetDs(dm.UniMemo, kOldNoteBody, {*id}, ds) && !ds.isEmpty()
                                     : newOpen && dm.GetDs(dm.UniMemoNew, kNewNoteBody, {*id}, ds) && !ds.isEmpty();
        if (!found) {
            result.notWritten << shown + QStringLiteral("（读不到）");
            continue;
        }
        QString text;
        if (mode == 1) {
            text = OldNoteText(ds.text(0, QStringLiteral("ZCONTENT")));
        } else if (itemNumber(item, QStringLiteral("wtype"), 0) == 1) {
            result.notWritten << shown + QStringLiteral("（已加密）");
            continue;
        } else {
            const NoteText note = NewNoteText(ds.bytes(0, QStringLiteral("ZDATA")));
            if (!note.ok) {
                WriteLog(LogFatal, QStringLiteral("[cMemo][MemoExportFun][DecompressStream]") + note.error);
                result.notWritten << shown + QStringLiteral("（无法解压）");
                continue;
            }
            text = note.text;
        }
        const QString file = SafeJoin(work, QStringLiteral("%1_%2.txt").arg(*id).arg(mode), PieceForm::FileName);
        const bool saved = !file.isEmpty() && WriteFileAtomic(file, "\xEF\xBB\xBF" + text.toUtf8(), &error, false, false);
        if (saved) {
            ++result.written;
        } else {
            WriteLog(LogError, QStringLiteral("[cMemo][MemoExportFun]") + error + QLatin1Char(' ') + file);
            result.notWritten << shown + QStringLiteral("（写入失败）");
            writeFailed = true;
        }
        ReportExportProgress(i + 1, int(items.size()));
    }
    dm.UniMemo.close();
    dm.UniMemoNew.close();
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
