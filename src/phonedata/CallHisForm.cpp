#include "phonedata/CallHisForm.h"

#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "common/TextUtils.h"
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
    if (paths.callHistory.isEmpty() || !dm.DBConnect(dm.UniCallHis, paths.callHistory)) {
        NoData();
        return;
    }
    AddressBookLookup book;
    book.load(dm, dm.UniphoneAddr, dm.UniCallHis, paths);
    QList<CallRow> calls;
    QStringList scripts;
    if (ReadCalls(dm, dm.UniCallHis, calls)) {
        const QStringList rows = CallListJson(calls, book, [&dm, &book](const QList<qint64> &ids) {
            return book.thumbnails(dm, dm.UniCallHis, ids);
        });
        scripts.reserve(rows.size());
        for (const QString &json : rows)
            scripts << QStringLiteral("CreatCallHislist(") + JsString(json) + QStringLiteral(",1)");
    }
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
    QString logo = ItemValue(item, QStringLiteral("logo"));
    if (logo.size() < 5)
        logo = kPersonPicture;
    const int type = StrToIntDef(ItemValue(item, QStringLiteral("WType")), 0);
    const QString card = JsonRow()
                             .text("logos", logo)
                             .text("times", ItemValue(item, QStringLiteral("dates")))
                             .text("secs", DurationText(ItemValue(item, QStringLiteral("Ms"))))
                             .text("bagec", CallBadge(type))
                             .text("rname", UrlEncode(ItemValue(item, QStringLiteral("Rname"))))
                             .text("tagname", ItemValue(item, QStringLiteral("WTypeHint")))
                             .text("tagvalue", UrlEncode(ItemValue(item, QStringLiteral("YWid"))))
                             .str();
    Chromium2()->RunJS(JsCall(QStringLiteral("clearHisCall"), card) + QStringLiteral(";ChangeStyleAddrCon(1);"));
    SetHeaderShown(true);
}

PhoneExportResult TCallHisForm::ExportRoutine(const QStringList &items, const QString &dest)
{
    PhoneExportResult result;
    const QString file = dest + QStringLiteral("ZvMuexportCallHis_") + ExportStamp() + QStringLiteral(".xlsx");
    XlsxTableWriter sheet(file,
                          {QStringLiteral("姓名"), QStringLiteral("号码"), QStringLiteral("类型"),
                           QStringLiteral("通话时长"), QStringLiteral("时间")},
                          {6100, 6100, 6100, 6100, 10000});
    for (int i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        sheet.addRow({ItemValue(item, QStringLiteral("Rname")), ItemValue(item, QStringLiteral("YWid")),
                      ItemValue(item, QStringLiteral("WTypeHint")), DurationText(ItemValue(item, QStringLiteral("Ms"))),
                      ItemValue(item, QStringLiteral("dates"))});
        ReportExportProgress(i + 1, int(items.size()));
    }
    if (!sheet.close() || !sheet.ok()) {
        WriteLog(LogError, QStringLiteral("[CallHis][CallHisExportFun][XLS]") + sheet.error());
        result.error = QStringLiteral("工作簿没有写成：") + sheet.error();
        return result;
    }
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
