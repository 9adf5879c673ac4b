/*
 * Drives the call-history window on top of PhoneDataForm. Loader opens the call database, loads
 * the address book through it, turns each call row into a CreatCallHislist script and hands them
 * all to SendListCalls, or calls NoData when nothing is read. ShowCallCon and ExportRoutine work
 * only from the list page's item text, never the database. The CallHisForm pointer follows the
 * most recently built window, and the destructor and CloseConnections clear it only while it still
 * points at this one.
 */
#include "phonedata/CallHisForm.h"

#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "data/TDM.h"
#include "export/ExportXlsx.h"
#include "phonedata/CallHistoryData.h"

#include <QDateTime>

QPointer<TCallHisForm> CallHisForm;

namespace {

const PhoneDataForm::Kind kCallKind{QStringLiteral("CallHis"),
                                    PageCmdMsg::CallHistory,
                                    QStringLiteral("call_list.html"),
                                    QStringLiteral("callhiscon.html"),
                                    12,
                                    QStringLiteral("nocall()"),
                                    QStringLiteral("查找姓名、手机号"),
                                    QStringLiteral("通话记录查看与恢复")};

} // namespace

TCallHisForm::TCallHisForm(QWidget *owner, const QString &backpath, TDM *dm, BridgeFactory bridges)
    : PhoneDataForm(kCallKind, owner, backpath, dm, std::move(bridges))
{
    setObjectName(QStringLiteral("CallHisForm"));
    CallHisForm = this;
}

TCallHisForm::~TCallHisForm()
{
    if (CallHisForm == this)
        CallHisForm = nullptr;
}

void TCallHisForm::Loader()
{
    const PhoneDbPaths paths = Paths();
    TDM &dm = Dm();
    // An empty path and a failed connection both end in NoData before any address-book work is
    // done.
    if (paths.callHistory.isEmpty() || !dm.DBConnect(dm.UniCallHis, paths.callHistory)) {
        NoData();
        return;
    }
    AddressBookLookup book;
    // The book reads through UniphoneAddr but also takes UniCallHis, which ReadCallList later uses
    // for thumbnails, so both connections stay open until the list is built.
    book.load(dm, dm.UniphoneAddr, dm.UniCallHis, paths);
    QStringList rows;
    QStringList scripts;
    if (ReadCallList(dm, dm.UniCallHis, book, rows)) {
        scripts.reserve(rows.size());
        for (const QString &json : std::as_const(rows))
            scripts << QStringLiteral("CreatCallHislist(") + JsString(json) + QStringLiteral(",1)");
    }
    // Both connections are closed whether or not the read succeeded; a failed read leaves scripts
    // empty and falls through to NoData below.
    dm.UniCallHis.close();
    dm.UniphoneAddr.close();
    if (scripts.isEmpty()) {
        NoData();
        return;
    }
    SendListCalls(scripts);
}

void TCallHisForm::ShowCallCon(const QString &item)
{
    SetHeaderShown(false);
    Chromium2()->RunJS(JsCall(QStringLiteral("clearHisCall"), CallCardJson(item))
                       + QStringLiteral(";ChangeStyleAddrCon(1);"));
    SetHeaderShown(true);
}

PhoneExportResult TCallHisForm::ExportRoutine(const QStringList &items, const QString &dest)
{
    PhoneExportResult result;
    // dest is joined without a separator, so it must already end in one.
    const QString file = dest + QStringLiteral("ZvMuexportCallHis_") + ExportStamp() + QStringLiteral(".xlsx");
    XlsxTableWriter sheet(file,
                          {QStringLiteral("姓名"), QStringLiteral("号码"), QStringLiteral("类型"),
                           QStringLiteral("通话时长"), QStringLiteral("时间")},
                          {6100, 6100, 6100, 6100, 10000});
    for (int i = 0; i < items.size(); ++i) {
        sheet.addRow(CallExportRow(items.at(i)));
        ReportExportProgress(i + 1, int(items.size()));
    }
    if (!sheet.close() || !sheet.ok()) {
        WriteLog(LogError, QStringLiteral("[CallHis][CallHisExportFun][XLS]") + sheet.error());
        result.error = QStringLiteral("工作簿没有写成：") + sheet.error();
        return result;
    }
    // Every item counts as written once the workbook closes, including rows whose item tags were
    // empty.
    result.written = int(items.size());
    return result;
}

void TCallHisForm::CloseConnections()
{
    if (CallHisForm == this)
        CallHisForm = nullptr;
    Dm().UniCallHis.close();
    Dm().UniphoneAddr.close();
}
