#pragma once
// The call-history window: the newest 1000 calls with the other party's name and
// picture from the address book (list page "call_list.html"), a card of the chosen
// call ("callhiscon.html"), and the export of the ticked calls to a workbook.

#include "phonedata/PhoneDataForm.h"

#include <QPointer>

class TCallHisForm : public PhoneDataForm
{
    Q_OBJECT
public:
    explicit TCallHisForm(QWidget *owner, const QString &backpath = {}, TDM *dm = nullptr, BridgeFactory bridges = {});
    ~TCallHisForm() override;

    // The card of one list item (user-interface thread); reads no database.
    void ShowCallCon(const QString &item);

protected:
    void Loader() override;
    void ShowItem(const QString &item) override { ShowCallCon(item); }
    PhoneExportResult ExportRoutine(const QStringList &items, const QString &dest) override;
    void CloseConnections() override;
};

// The one open call-history window (cleared when it closes).
extern QPointer<TCallHisForm> CallHisForm;
