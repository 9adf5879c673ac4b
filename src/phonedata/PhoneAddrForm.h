#pragma once
// The address-book window: the persons of the phone's address book in creation order
// with their thumbnails (list page "adrlist.html"), a card of every labelled value of
// the chosen person ("adrcon.html"), and the export of the ticked persons to a
// workbook.

#include "phonedata/PhoneDataForm.h"

#include <QPointer>

class TphoneAddrForm : public PhoneDataForm
{
    Q_OBJECT
public:
    explicit TphoneAddrForm(QWidget *owner, const QString &backpath = {}, TDM *dm = nullptr,
                            BridgeFactory bridges = {});
    ~TphoneAddrForm() override;

    // The card of one list item (user-interface thread).
    void ShowAdrCon(const QString &item);

protected:
    void Loader() override;
    void ShowItem(const QString &item) override { ShowAdrCon(item); }
    PhoneExportResult ExportRoutine(const QStringList &items, const QString &dest) override;
    void CloseConnections() override;
};

// The one open address-book window (cleared when it closes).
extern QPointer<TphoneAddrForm> phoneAddrForm;
