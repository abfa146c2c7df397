#include "NetworkIsolation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvi::test {

namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Without the right to create a network namespace (a normal user outside scripts/test), a user namespace
// of its own gives the process that right over a network namespace created together with it. The user and
// group ids stay the same inside.
bool EnterUserAndNetworkNamespace(std::string& error) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        error = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET) failed: ") + std::strerror(errno) +
                " (this system forbids user namespaces to normal users: allow them with"
                " 'sysctl kernel.unprivileged_userns_clone=1' or 'sysctl user.max_user_namespaces=10000',"
                " or run the tests as root)";
        return false;
    }
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
        error = std::string("mapping the user into its user namespace failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool IsolateNetwork(std::string& error) {
    // Root, or a process already inside a user namespace of its own (scripts/test runs the tests under
    // 'unshare -rn'), may create the network namespace directly.
    if (unshare(CLONE_NEWNET) != 0) {
        if (errno != EPERM) {
            error = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
            return false;
        }
        if (!EnterUserAndNetworkNamespace(error))
            return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        error = std::string("socket failed: ") + std::strerror(errno);
        return false;
    }
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    if (!ok)
        error = std::string("bringing up lo failed: ") + std::strerror(errno);
    close(fd);
    return ok;
}

void IsolateNetworkOrDie() {
    std::string error;
    if (!IsolateNetwork(error)) {
        std::fprintf(stderr, "network isolation: %s\n", error.c_str());
        std::exit(2);
    }
}

} // namespace torvi::test
