#pragma once
// A deadline for a test whose fault would make it wait for ever (a read that never ends, a
// worker the test waits for): once it passes, the process ends at once with a failure
// that says what was waited for, instead of running into ctest's timeout.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace testenv {

class Deadline
{
public:
    Deadline(int ms, std::string what)
        : m_thread([this, ms, what = std::move(what)] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_met; }))
                  return;
              std::fprintf(stderr, "Failure: still waiting after %d ms for %s; the test ends here\n", ms, what.c_str());
              std::fflush(stderr);
              ::_exit(1);
          })
    {
    }
    ~Deadline()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_met = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_met = false;
    std::thread m_thread;   // last: it starts once the rest is made
};

} // namespace testenv
