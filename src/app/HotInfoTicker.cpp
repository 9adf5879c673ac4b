/*
 * Steps through the "|"-separated HotInfo items, one per tick, and parses each into text, seconds,
 * colour and link. The results go into State for the window to apply.
 */
#include "app/HotInfoTicker.h"

#include "common/TextUtils.h"
#include "common/WebAddress.h"

#include <QStringList>

void HotInfoTicker::start(const QString &hotInfo)
{
    m_hotInfo = hotInfo;
    m_state.intervalMs = 500;
    m_state.running = true;
}

bool HotInfoTicker::hasLink() const
{
    return IsWebAddress(m_url);
}

void HotInfoTicker::tick()
{
    m_url.clear();
    const int n = m_hotInfo.count(QLatin1Char('|'));
    QString item;
    // A single item is shown once, and then the timer stops.
    if (n == 0) {
        m_state.running = false;
        item = m_hotInfo;
    } else {
        // The n+1 items cycle starting at slot 1: with "a@3@0@|b@5@0@", the ticks show b, a, b.
        m_index = m_index < n ? m_index + 1 : 0;
        item = m_hotInfo.split(QLatin1Char('|')).value(m_index);
        // Empty items are skipped after 50 ms and leave the text unchanged.
        if (item.size() <= 1) {
            m_state.intervalMs = 50;
            return;
        }
    }
    if (!item.contains(QLatin1Char('@')))
        return;

    const QStringList parts = item.split(QLatin1Char('@'));
    const QString text = parts.value(0);
    const int seconds = StrToIntDef(parts.value(1), 1);
    const int color = StrToIntDef(parts.value(2), 0);
    m_url = parts.value(3);

    m_state.linkCursor = hasLink();
    m_state.intervalMs = seconds * 1000;
    // A Windows timer with interval 0 never fires; a Qt timer would fire at once.
    if (m_state.intervalMs <= 0)
        m_state.running = false;
    m_state.text = text;
    if (color != 0)
        m_state.color = static_cast<quint32>(color);
}
