#pragma once
// A stand-in for starting the backup helper: it records the argument vectors and the
// standard input of every run and lets the test end a run.

#include "device/HelperProcess.h"

#include <QList>
#include <QStringList>

struct HelperRuns {
    struct Run {
        QStringList args;
        QByteArray input;
        bool running = true;
        bool ended = false;   // end() was called
        std::function<void(int)> *onFinished = nullptr;
    };
    QList<Run> runs;
    int startResult = 42;         // what start() answers
    QStringList *journal = nullptr; // gets "end" when a run is ended
};

class RecordingLauncher : public HelperLauncher
{
public:
    explicit RecordingLauncher(HelperRuns *runs) : m_runs(runs) {}

    int start(const QStringList &args, const QByteArray &input) override
    {
        m_index = int(m_runs->runs.size());
        HelperRuns::Run run;
        run.args = args;
        run.input = input;
        run.running = m_runs->startResult > 32;
        run.onFinished = &onFinished;
        m_runs->runs.append(run);
        return m_runs->startResult;
    }
    bool isRunning() const override { return m_index >= 0 && m_runs->runs[m_index].running; }
    void end() override
    {
        if (!isRunning())
            return;
        m_runs->runs[m_index].running = false;
        m_runs->runs[m_index].ended = true;
        if (m_runs->journal)
            m_runs->journal->append(QStringLiteral("end"));
    }
    // The run exits by itself.
    static void exit(HelperRuns &runs, int index, int code)
    {
        HelperRuns::Run &run = runs.runs[index];
        run.running = false;
        if (run.onFinished && *run.onFinished)
            (*run.onFinished)(code);
    }

private:
    HelperRuns *m_runs;
    int m_index = -1;
};
