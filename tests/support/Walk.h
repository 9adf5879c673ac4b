#pragma once
// Walking the program's windows as a user does, in tests and benchmarks: steps run one
// after another from a timer, each once its condition holds.

#include "common/ModulePicker.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <vector>

// Steps run one after another from a timer, each once its condition holds; the modal
// loops of the picker and the job groups keep the timer running.
class Walk
{
public:
    struct Step {
        QString name;
        std::function<bool()> ready;
        std::function<void()> action;
    };

    explicit Walk(int limitMs)
        : m_limitMs(limitMs)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void add(const QString &name, std::function<bool()> ready, std::function<void()> action)
    {
        m_steps.push_back({name, std::move(ready), std::move(action)});
    }
    void start()
    {
        m_clock.start();
        m_timer.start(50);
    }
    bool done() const { return m_next >= m_steps.size(); }
    QString failure() const { return m_failure; }
    // The step waited for, for the failure message.
    QString current() const { return done() ? QString() : m_steps[m_next].name; }

private:
    void tick()
    {
        if (m_inTick || m_actionPending || done())
            return;
        // Conditions and actions may run page scripts that wait and handle events.
        m_inTick = true;
        const Step &step = m_steps[m_next];
        if (step.ready()) {
            std::fprintf(stderr, "[walk] %lld ms: %s\n", static_cast<long long>(m_clock.elapsed()),
                         qPrintable(step.name));
            ++m_next;
            // Posted: an action may open a modal window, whose loop must not run inside this tick.
            m_actionPending = true;
            QTimer::singleShot(0, [this, action = step.action] {
                m_actionPending = false;
                action();
            });
        } else if (m_clock.elapsed() > m_limitMs) {
            m_failure = QStringLiteral("timed out waiting for: ") + step.name;
            m_next = m_steps.size();
            m_timer.stop();
            // Let the open boxes and the picker go so that their modal loops return.
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && qobject_cast<QDialog *>(w))
                    w->close();
            if (IndexMainForm)
                IndexMainForm->close();
        }
        m_inTick = false;
        if (done())
            m_timer.stop();
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    int m_limitMs;
    bool m_inTick = false;
    bool m_actionPending = false;
    QString m_failure;
};

