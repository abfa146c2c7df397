// The lock that makes one copy of the program at a time the writer of a backup folder.

#include "BackupFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

namespace torvi {

namespace {

// The lock of this process: its lock file, open while at least one lock object lives.
struct THeldLock {
    int Descriptor = -1;
    int Holders = 0;
};

THeldLock& ProcessLock() {
    static THeldLock lock;
    return lock;
}

// How often a lock file that another copy removed just after it was opened here is opened anew.
constexpr int LockAttempts = 16;

} // namespace

TBackupFolderLock::TBackupFolderLock() {
    THeldLock& process = ProcessLock();
    if (process.Holders > 0) {
        ++process.Holders;
        fHeld = true;
        return;
    }
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        int fd = ::open(BackupFolderLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EACCES) {
            // Another user's lock file: a lock on a file opened for reading is a lock all the same.
            fd = ::open(BackupFolderLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            // A folder that takes no new file (read-only, no right to write it): nothing can be written
            // in it, so there is nothing to guard.
            return;
        }
        // Other users' copies open the file for reading.
        ::fchmod(fd, 0644);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            fInUse = errno == EWOULDBLOCK;
            ::close(fd);
            return;
        }
        // The copy that held the lock before removes its lock file when it lets go; a file opened before
        // that is no longer the folder's lock file, and the lock is taken anew on the file of that name.
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(BackupFolderLockName, &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            process.Descriptor = fd;
            process.Holders = 1;
            fHeld = true;
            return;
        }
        ::close(fd);
    }
}

TBackupFolderLock::~TBackupFolderLock() {
    THeldLock& process = ProcessLock();
    if (!fHeld || --process.Holders > 0) {
        return;
    }
    // The file goes while it is still locked, so that no other copy takes a lock on it that then lies on
    // a removed file; the system lets go of the lock with the last descriptor of the file.
    ::unlink(BackupFolderLockName);
    ::close(process.Descriptor);
    process.Descriptor = -1;
}

QString FolderInUseText() {
    return QCoreApplication::translate("BackupFiles",
                                       "The backup folder\n%1\nis in use by another copy of TorviBackup, "
                                       "which is writing backup files in it.\n\nNothing was changed. Try "
                                       "again when the other copy has finished.")
        .arg(QDir::toNativeSeparators(QDir::currentPath()));
}

} // namespace torvi
