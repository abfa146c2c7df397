#include "NetworkIsolation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvi::test {

bool IsolateNetwork(std::string& error) {
    if (unshare(CLONE_NEWNET) != 0) {
        error = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno) +
                " (run the tests through scripts/test, as root)";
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
