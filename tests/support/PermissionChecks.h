#pragma once

// File permissions that hold also for a test run by root or by the root of a user namespace: the calling
// thread gives up, for a while, its capabilities to override them.

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace torvi::test {

// While it lives, the permissions of files and folders bind the calling thread: its capabilities to
// override them (read, write, search, act as a file's owner) are out of its effective set.
class PermissionsBind {
public:
    PermissionsBind() {
        fSaved = syscall(SYS_capget, &fHeader, fCaps) == 0;
        if (fSaved) {
            __user_cap_data_struct reduced[2] = {fCaps[0], fCaps[1]};
            reduced[0].effective &=
                ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH) | (1U << CAP_FOWNER));
            __user_cap_header_struct header = fHeader;
            syscall(SYS_capset, &header, reduced);
        }
    }
    ~PermissionsBind() {
        if (fSaved) {
            __user_cap_header_struct header = fHeader;
            syscall(SYS_capset, &header, fCaps);
        }
    }
    PermissionsBind(const PermissionsBind&) = delete;
    PermissionsBind& operator=(const PermissionsBind&) = delete;

private:
    __user_cap_header_struct fHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct fCaps[2]{};
    bool fSaved = false;
};

// A user other than the one running the test, for files that belong to someone else.
inline constexpr uid_t OtherUser = 65534;

// Gives the file (not the one a link leads to) to OtherUser; false where the test may not (a user
// namespace that maps no other user, no capability to change owners).
inline bool GiveToOtherUser(const char* Path) {
    return ::lchown(Path, OtherUser, OtherUser) == 0;
}

} // namespace torvi::test
