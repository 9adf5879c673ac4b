#pragma once
// The session's request to end the program (SIGTERM, SIGINT, SIGHUP), turned
// into a call on the user-interface thread, so the program closes its main
// window the usual way instead of dying with its lock and files half-written.

#include <functional>

namespace platform {

// Installs the signal handlers once; handler runs on the thread that called
// this (which must run an event loop) each time one of the signals arrives.
// atOnce (when given) runs first, on a thread of its own, as soon as a signal
// arrives: it does not wait for the event loop, which may be held up by then
// (a window waiting for a worker). It must be safe to call from any thread.
void onTerminationSignal(std::function<void()> handler, std::function<void()> atOnce = {});

} // namespace platform
