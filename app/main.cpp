// TorviBackup: backs up, verifies and restores the kernel, program and data of Torvi controllers.

#include "Forms.h"
#include "fMain.h"
#include "uFileUtils.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe on which a stop signal wakes the event loop.
int StopSignalPipe = -1;

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(StopSignalPipe, &byte, 1);
}

// SIGTERM (a logout, `kill`), SIGINT (Ctrl+C in the terminal the tool was started from) and SIGHUP (that
// terminal closed) close the windows as the user would: a running operation is cancelled first, and the
// settings are saved when the main window goes. The same signal a second time ends the tool at once.
void CloseOnStopSignals(QApplication& Application) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    StopSignalPipe = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, &Application);
    QObject::connect(notifier, &QSocketNotifier::activated, &Application, [reader = ends[0]] {
        char bytes[16];
        while (::read(reader, bytes, sizeof bytes) > 0) {
        }
        QApplication::closeAllWindows();
    });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(torvi::ApplicationTitle));
    QApplication::setOrganizationName(QStringLiteral("Pellandor"));
    torvi::CreateForms();
    torvi::fmMain->show();
    CloseOnStopSignals(application);
    const int result = QApplication::exec();
    torvi::DestroyForms();
    return result;
}
