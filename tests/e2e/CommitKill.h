#pragma once

// A backup commit killed part way: a child process commits new files and is killed before a chosen step.

#include "BackupFiles.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace torvi::e2e {

// Commits Files (each holding "new " and its name) in a child process killed before step Step; Killed
// tells whether it was. False when the child could not be run, or ran to the end of a commit without such
// a step and the commit failed.
inline bool CommitKilledBefore(int Step, const QStringList& Files, bool& Killed) {
    Killed = false;
    int signal[2];
    if (::pipe(signal) != 0) {
        return false;
    }
    SetCommitStepHook([Step, &signal](int Number) {
        if (Number == Step) {
            const char ready = 'k';
            (void)::write(signal[1], &ready, 1);
            for (;;) {
                ::pause();
            }
        }
    });
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(signal[0]);
        TPendingBackup pending;
        for (const QString& file : Files) {
            const QByteArray content = "new " + file.toUtf8();
            pending.Write(file, content.constData(), static_cast<std::size_t>(content.size()));
        }
        ::_exit(pending.Commit() ? 0 : 1);
    }
    SetCommitStepHook({});
    ::close(signal[1]);
    char ready = 0;
    const ssize_t got = child > 0 ? ::read(signal[0], &ready, 1) : -1;
    ::close(signal[0]);
    if (got == 1) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child) {
        return false;
    }
    Killed = got == 1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return Killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace torvi::e2e
