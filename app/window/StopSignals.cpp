#include "StopSignals.h"

#include "Forms.h"
#include "fMain.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

namespace torvi {

namespace {

// The write end of the pipe on which a stop signal wakes the event loop.
int StopSignalPipe = -1;

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(StopSignalPipe, &byte, 1);
}

void CloseAsTheUserWould() {
    // Dialogs and the help window first; the progress window does not close but cancels the operation.
    QApplication::closeAllWindows();
    // While an operation runs, closing the main window cancels it and closes the window when it has ended.
    if (fmMain != nullptr && fmMain->isVisible()) {
        fmMain->close();
    }
}

} // namespace

void CloseOnStopSignals() {
    if (StopSignalPipe >= 0 || QCoreApplication::instance() == nullptr) {
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    StopSignalPipe = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [reader = ends[0]] {
        char bytes[16];
        while (::read(reader, bytes, sizeof bytes) > 0) {
        }
        CloseAsTheUserWould();
    });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace torvi
