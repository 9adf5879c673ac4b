#pragma once
// The news ticker of the main window's bottom bar, without widgets: the window calls
// tick() when its timer fires and then mirrors state() onto its label and timer.
//
// HotInfo (a server setting) holds items separated by "|"; an item is four fields
// separated by "@": text, seconds to show it, colour (Windows colour value, red in the
// low byte; 0 keeps the current colour) and a link.

#include <QString>

class HotInfoTicker
{
public:
    // What the label and the timer show after the last tick.
    struct State {
        QString text;               // label text
        quint32 color = 6710886;    // label font colour (Windows colour value)
        bool linkCursor = false;    // hand cursor: the item's link is a web address
        int intervalMs = 500;       // timer interval
        bool running = false;       // whether the timer runs
    };

    // Starts the ticker on this HotInfo; the first tick comes after 500 ms.
    void start(const QString &hotInfo);
    void tick();

    const State &state() const { return m_state; }
    int index() const { return m_index; }   // HotInfoIndex: the item shown last
    QString url() const { return m_url; }   // HotInfoUrl: the link of the item shown now
    // True when the current link may be opened (and the label underlined on hover).
    bool hasLink() const;

private:
    QString m_hotInfo;
    int m_index = 0;
    QString m_url;
    State m_state;
};
