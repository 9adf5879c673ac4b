/*
 * Drives the address-book window on PhoneDataForm. Loader turns the contact list read on
 * UniphoneAddr into CreatAddrlist scripts. ShowAdrCon builds a contact's header from the item and
 * then reads its card lines from the database. ExportRoutine looks up each ticked contact's
 * numbers and writes one workbook row per item. The phoneAddrForm pointer follows the latest
 * window and is cleared only by the window it points at.
 */
#include "phonedata/PhoneAddrForm.h"

#include "common/Jobs.h"
#include "common/JsArg.h"
#include "common/Log.h"
#include "common/TextUtils.h"
#include "data/TDM.h"
#include "export/ExportXlsx.h"
#include "phonedata/AddressBookData.h"

#include <QDateTime>
#include <QDir>

QPointer<TphoneAddrForm> phoneAddrForm;

namespace {

const PhoneDataForm::Kind kAddrKind{QStringLiteral("phoneAddr"),
                                    PageCmdMsg::AddressBook,
                                    QStringLiteral("adrlist.html"),
                                    QStringLiteral("adrcon.html"),
                                    11,
                                    QStringLiteral("noaddr()"),
                                    QStringLiteral("查找姓名、手机号"),
                                    QStringLiteral("通讯录查看与恢复")};

} // namespace

TphoneAddrForm::TphoneAddrForm(QWidget *owner, const QString &backpath, TDM *dm, BridgeFactory bridges)
    : PhoneDataForm(kAddrKind, owner, backpath, dm, std::move(bridges))
{
    setObjectName(QStringLiteral("phoneAddrForm"));
    phoneAddrForm = this;
}

TphoneAddrForm::~TphoneAddrForm()
{
    if (phoneAddrForm == this)
        phoneAddrForm = nullptr;
}

void TphoneAddrForm::Loader()
{
    const PhoneDbPaths paths = Paths();
    TDM &dm = Dm();
    // An empty path and a failed connection both end in NoData.
    if (paths.addressBook.isEmpty() || !dm.DBConnect(dm.UniphoneAddr, paths.addressBook)) {
        NoData();
        return;
    }
    QStringList rows;
    QStringList calls;
    if (ReadAddressList(dm, dm.UniphoneAddr, paths.addressBookImages, rows)) {
        calls.reserve(rows.size());
        for (const QString &json : std::as_const(rows))
            calls << QStringLiteral("CreatAddrlist(") + JsString(json) + QStringLiteral(",1)");
    }
    dm.UniphoneAddr.close();
    if (calls.isEmpty()) {
        NoData();
        return;
    }
    SendListCalls(calls);
}

void TphoneAddrForm::ShowAdrCon(const QString &item)
{
    SetHeaderShown(false);
    const std::optional<qint64> wid = CheckedId(ItemValue(item, QStringLiteral("Wid")));
    const QString name = ItemValue(item, QStringLiteral("Rname"));
    const QString org = ItemValue(item, QStringLiteral("Organization"));
    QString logo = ItemValue(item, QStringLiteral("logo"));
    // A logo of fewer than 5 characters is replaced by the person picture.
    if (logo.size() < 5)
        logo = kPersonPicture;
    // Example: name A with organization B gives "A<br/>B"; with no name the header is the
    // organization alone, and with no organization it is the name alone.
    QString header = name;
    if (!name.isEmpty() && !org.isEmpty())
        header = name + QStringLiteral("<br/>") + org;
    else if (name.isEmpty())
        header = org;

    TDM &dm = Dm();
    const QString book = Paths().addressBook;
    // Without a valid id or an open book, the card is left as it was.
    if (!wid || book.isEmpty() || !dm.DBConnect(dm.UniphoneAddr, book))
        return;
    PageBridge *content = Chromium2();
    // The header and logo are sent before the card is read, so they show even when ReadAddressCard
    // fails.
    content->RunJS(QStringLiteral("clearaddr(") + JsString(UrlEncode(PageText(header))) + QLatin1Char(',') + JsString(logo)
                   + QLatin1Char(')'));
    QList<QPair<QString, QString>> lines;
    const bool read = ReadAddressCard(dm, dm.UniphoneAddr, *wid, lines);
    dm.UniphoneAddr.close();
    if (!read)
        return;
    QStringList calls;
    // The page style depends on whether the card has fewer than 9 lines.
    calls << (lines.size() < 9 ? QStringLiteral("ChangeStyleAddrCon(1);") : QStringLiteral("ChangeStyleAddrCon(8);"));
    for (const auto &line : std::as_const(lines))
        calls << JsCall(QStringLiteral("CreatAddrCon"), AddressCardLineJson(line.first, line.second));
    // All line scripts go out in one RunJS call, separated by semicolons.
    content->RunJS(calls.join(QLatin1Char(';')));
    SetHeaderShown(true);
}

PhoneExportResult TphoneAddrForm::ExportRoutine(const QStringList &items, const QString &dest)
{
    PhoneExportResult result;
    TDM &dm = Dm();
    const QString book = Paths().addressBook;
    // The database is opened before the workbook is made, so a failure here writes no file.
    if (book.isEmpty() || !dm.DBConnect(dm.UniphoneAddr, book)) {
        result.error = QStringLiteral("通讯录数据库无法打开，没有写入任何文件。");
        return result;
    }
    // dest is joined without a separator, so it must already end in one.
    const QString file = dest + QStringLiteral("ZvMuexportAddr_") + ExportStamp() + QStringLiteral(".xlsx");
    XlsxTableWriter sheet(file, {QStringLiteral("姓名"), QStringLiteral("公司"), QStringLiteral("号码")},
                          {6100, 6100, 10000});
    for (int i = 0; i < items.size(); ++i) {
        const QString &item = items.at(i);
        QString numbers;
        // An item with an unreadable Wid still gets a row, with an empty number column.
        if (const auto wid = CheckedId(ItemValue(item, QStringLiteral("Wid"))))
            AddressExportNumbers(dm, dm.UniphoneAddr, *wid, numbers);
        sheet.addRow({ItemValue(item, QStringLiteral("Rname")), ItemValue(item, QStringLiteral("Organization")), numbers});
        ReportExportProgress(i + 1, int(items.size()));
    }
    dm.UniphoneAddr.close();
    if (!sheet.close() || !sheet.ok()) {
        WriteLog(LogError, QStringLiteral("[phoneAddr][AddrExportFun][XLS]") + sheet.error());
        result.error = QStringLiteral("工作簿没有写成：") + sheet.error();
        return result;
    }
    // written counts every item, including those whose numbers could not be read.
    result.written = int(items.size());
    return result;
}

void TphoneAddrForm::CloseConnections()
{
    if (phoneAddrForm == this)
        phoneAddrForm = nullptr;
    Dm().UniphoneAddr.close();
}
