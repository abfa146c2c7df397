// The lock that makes one copy of the program at a time the writer of a backup folder, and the lock on the
// folder itself under which its backup files change or are read as one backup.

#include "BackupFiles.h"
#include "uFileUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

namespace torvi {

namespace {

// A lock of this process: its descriptor, open while at least one lock object lives.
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

// Why the thing named as the lock file, which could not be opened with Error, cannot be the lock file; empty
// when there is nothing of that name.
QString ObstacleOf(int Error) {
    struct stat info {};
    if (::lstat(BackupFolderLockName, &info) != 0) {
        return {};
    }
    if (S_ISLNK(info.st_mode)) {
        return QCoreApplication::translate("BackupFiles", "is a symbolic link");
    }
    if (S_ISDIR(info.st_mode)) {
        return QCoreApplication::translate("BackupFiles", "is a folder");
    }
    return QCoreApplication::translate("BackupFiles", "cannot be opened (%1)").arg(SystemErrorText(Error));
}

} // namespace

TBackupFolderLock::TBackupFolderLock() {
    THeldLock& process = ProcessLock();
    if (process.Holders > 0) {
        ++process.Holders;
        fHeld = true;
        return;
    }
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        // Opened without waiting: a named pipe of that name never blocks the open.
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::open(BackupFolderLockName, O_RDWR | O_CREAT | flags, 0644);
        int error = errno;
        if (fd < 0 && (error == EACCES || error == EROFS)) {
            // Another user's lock file, or one on a medium that takes no writes: a lock on a file opened for
            // reading is a lock all the same.
            fd = ::open(BackupFolderLockName, O_RDONLY | flags);
            error = fd < 0 && errno != ENOENT ? errno : error;
        }
        if (fd < 0) {
            // Anything of that name is a lock that cannot be taken. No lock file, and none can be made (a
            // folder that takes no new file): nothing can be written in it, so there is nothing to guard;
            // unless a lock file was removed meanwhile, and it is tried again.
            fRefusal = ObstacleOf(error);
            if (!fRefusal.isEmpty()) {
                return;
            }
            continue;
        }
        struct stat locked {};
        if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
            ::close(fd);
            fRefusal = QCoreApplication::translate("BackupFiles", "is not a file");
            return;
        }
        // Every user who may write the folder can take the lock whatever the mask of new files: other
        // users' copies open the file for reading.
        ::fchmod(fd, 0644);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                fInUse = true;
            } else {
                fRefusal = QCoreApplication::translate("BackupFiles", "cannot be locked (%1)")
                               .arg(SystemErrorText(error));
            }
            return;
        }
        // The copy that held the lock before removes its lock file when it lets go; a file opened before
        // that is no longer the folder's lock file, and the lock is taken anew on the file of that name.
        struct stat named {};
        if (::lstat(BackupFolderLockName, &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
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

QString TBackupFolderLock::RefusedText() const {
    return QCoreApplication::translate(
               "BackupFiles", "The backup folder\n%1\ncannot be written: its lock file \"%2\" %3.\n\n"
                              "Nothing was changed. The lock file keeps two copies of TorviBackup "
                              "from writing the folder at once. When no copy uses the folder, remove "
                              "the lock file, then try again.")
        .arg(QDir::toNativeSeparators(QDir::currentPath()), QString::fromLatin1(BackupFolderLockName),
             fRefusal);
}

QString FolderInUseText() {
    return QCoreApplication::translate("BackupFiles",
                                       "The backup folder\n%1\nis in use by another copy of TorviBackup, "
                                       "which is writing backup files in it.\n\nNothing was changed. Try "
                                       "again when the other copy has finished.")
        .arg(QDir::toNativeSeparators(QDir::currentPath()));
}

// -- the lock on the folder itself ------------------------------------------------------------------------

namespace {

// The folder's lock of this process while its backup files change: taken once for nested changes.
THeldLock& ProcessChange() {
    static THeldLock lock;
    return lock;
}

// The current working directory opened and locked (LOCK_EX or LOCK_SH), waiting for the locks of other
// copies; -1 when the folder cannot be opened or the file system locks no folders.
int LockFolder(int Operation) {
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int result = 0;
    do {
        result = ::flock(fd, Operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TBackupFolderChange::TBackupFolderChange() {
    THeldLock& process = ProcessChange();
    if (process.Holders++ == 0) {
        process.Descriptor = LockFolder(LOCK_EX);
    }
}

TBackupFolderChange::~TBackupFolderChange() {
    THeldLock& process = ProcessChange();
    if (--process.Holders == 0 && process.Descriptor >= 0) {
        ::close(process.Descriptor);
        process.Descriptor = -1;
    }
}

bool TBackupFolderChange::Locked() {
    return ProcessChange().Descriptor >= 0;
}

TBackupFolderReading::TBackupFolderReading() {
    // This process changing the files reads them as they are: they change only in its own steps.
    if (ProcessChange().Holders == 0) {
        fDescriptor = LockFolder(LOCK_SH);
    }
}

TBackupFolderReading::~TBackupFolderReading() {
    if (fDescriptor >= 0) {
        ::close(fDescriptor);
    }
}

} // namespace torvi
