// Windows: the system asks the program to stop in two ways. A session that
// ends (log off, shut down) asks the window through the session manager,
// which Qt turns into commitDataRequest in the event loop's thread; a
// console the program was started from (Ctrl-C, Ctrl-Break, its window
// closed) calls a handler on a thread of its own, which hands the request to
// the event loop and, for a closing console, waits a little for the window
// to close down, since the system ends the program when the handler returns.

#include "app/QuitOnSignal.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSessionManager>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace brindor {

namespace {

std::function<void()> g_onSignal;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_closedDown{false};

// In the event loop's thread.
void Stop()
{
    if (g_onSignal)
        g_onSignal();
    else
        QCoreApplication::quit();
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return FALSE;
    QMetaObject::invokeMethod(
        application, [] { Stop(); }, Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system gives a console program about five seconds.
        for (int waited = 0; waited < 4000 && !g_closedDown.load(); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return TRUE;
}

} // namespace

void QuitEventLoopOnTerminationSignals(std::function<void()> onSignal)
{
    if (g_installed.exchange(true))
        return;
    g_onSignal = std::move(onSignal);
    QCoreApplication* application = QCoreApplication::instance();
    QObject::connect(application, &QCoreApplication::aboutToQuit, [] { g_closedDown = true; });
    if (auto* gui = qobject_cast<QGuiApplication*>(application)) {
        // The session ends: close down now, while the system still waits.
        QObject::connect(
            gui, &QGuiApplication::commitDataRequest, gui, [](QSessionManager&) { Stop(); }, Qt::DirectConnection);
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

} // namespace brindor
