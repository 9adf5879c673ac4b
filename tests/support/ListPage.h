#pragma once
// The friend list and contact list pages keep their rows as data and draw only the rows
// in view (template/js/vlist.js); tests and benchmarks reach a row the way the user does.

#include "common/PageBridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>

// Clicks the friend-list or contact-list row that `pick` (a script expression of a row
// `r` with the fields name, user, count, recovered) chooses, first scrolling it to the
// middle of the view as the user does: only the rows in view are in the document. With
// `part` (a selector inside the row, such as ".check") that part is clicked instead of
// the row. False when no row fits.
inline bool ClickListRow(PageBridge *bridge, const QString &pick, const QString &part = {})
{
    const QString pickFn = QStringLiteral("(r => %1)").arg(pick);
    const bool found = bridge->RunJSWait(QStringLiteral(
        "(function (pick) {"
        "  var rows = listRows(), i = rows.findIndex(pick); if (i < 0) return false;"
        "  var box = document.getElementById('box'), k = i;"
        "  if (rows[i].section) {"
        "    var rec = rows.filter(r => r.section === 'rec').length;"
        "    box = document.getElementById(rows[i].section === 'rec' ? 'recBox' : 'liveBox');"
        "    if (rows[i].section === 'live') k = i - rec;"
        "  }"
        "  window.scrollTo(0, box.getBoundingClientRect().top + scrollY + k * 64 - (innerHeight - 64) / 2);"
        "  return true;"
        "})(%1)").arg(pickFn)).toBool();
    if (!found)
        return false;
    const QString drawn = QStringLiteral("Array.from(document.querySelectorAll('.row')).find(e => !e.hidden && e.rowData && %1(e.rowData))")
                              .arg(pickFn);
    QElapsedTimer t;
    t.start();
    while (!bridge->RunJSWait(drawn + QStringLiteral(" !== undefined")).toBool()) {
        if (t.elapsed() > 10000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    bridge->RunJSWait(drawn + (part.isEmpty() ? QString() : QStringLiteral(".querySelector('%1')").arg(part))
                      + QStringLiteral(".click()"));
    return true;
}

