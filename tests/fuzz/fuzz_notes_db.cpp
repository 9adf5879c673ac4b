// The notes databases as the notes window reads them: the input is both notes.sqlite and
// NoteStore.sqlite (one seed merges the two), listed kind by kind, then each note of the
// list shown and exported by the id, kind and lock the page sends back, its body to the
// content page's JSON.
#include "phonedata/NotesData.h"
#include "phonedata/PhoneDb.h"

#include "FuzzDatabase.h"
#include "FuzzInput.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString path = fuzz::WriteDatabase(QStringLiteral("notes.sqlite"), data, size);
    TDM &dm = fuzz::Dm();
    if (path.isEmpty())
        return 0;
    QStringList rows;
    for (const int kind : {kOldNoteKind, kNewNoteKind}) {
        QStringList some;
        if (dm.DBConnect(dm.UniMemo, path) && ReadNoteList(dm, dm.UniMemo, kind, some))
            rows << some;
    }
    dm.UniMemo.close();

    // The export holds both databases open, one connection each; showing a note opens its
    // database alone, on the same notes as the export reads.
    QSet<QString> seen;
    if (dm.DBConnect(dm.UniMemo, path) && dm.DBConnect(dm.UniMemoNew, path)) {
        for (const QString &row : std::as_const(rows)) {
            const QJsonObject o = fuzz::PageRow(row);
            const QString kind = fuzz::Field(o, "mtype");
            const QString wtype = fuzz::Field(o, "WType");
            const QString wid = fuzz::Field(o, "YWid");
            const std::optional<qint64> id = CheckedId(wid);
            const QString key = kind + QLatin1Char(' ') + wtype + QLatin1Char(' ') + wid;
            if (!id || seen.contains(key))
                continue;
            seen.insert(key);
            const bool old = kind.toInt() == kOldNoteKind;
            const NoteBody body =
                ReadNoteBody(dm, old ? dm.UniMemo : dm.UniMemoNew, kind.toInt(), *id, wtype.toInt() == 1);
            fuzz::PageRow(NoteBodyJson(body.text, wtype.toInt()));
        }
    }
    dm.UniMemo.close();
    dm.UniMemoNew.close();
    return 0;
}
