#pragma once
// The notes window: the notes of both notes databases by title (list page
// "memo_list.html"; older notes first, each database most recently changed first),
// the plain text of the chosen note ("memocon.html"; a locked note is said to be
// locked, never shown as its enciphered bytes), and the export of the ticked notes to
// one UTF-8 text file each.

#include "phonedata/PhoneDataForm.h"

#include <QPointer>

class TcMemoForm : public PhoneDataForm
{
    Q_OBJECT
public:
    explicit TcMemoForm(QWidget *owner, const QString &backpath = {}, TDM *dm = nullptr, BridgeFactory bridges = {});
    ~TcMemoForm() override;

    // The body of one list item (user-interface thread).
    void ShowMemoCon(const QString &item);

protected:
    void Loader() override;
    void ShowItem(const QString &item) override { ShowMemoCon(item); }
    QString ExportDestination(const QString &chosenFolder) const override;
    PhoneExportResult ExportRoutine(const QStringList &items, const QString &dest) override;
    void CloseConnections() override;

private:
    void SetPickerTitleColor(int color);
};

// The one open notes window (cleared when it closes).
extern QPointer<TcMemoForm> cMemoForm;
