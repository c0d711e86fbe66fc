#include "io/exclusivefile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <utility>

namespace exclusivefile {

Created create(int dirFd, const std::string& prefix, const std::string& suffix, int access, mode_t mode, int digits)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    static const char kHex[] = "0123456789abcdef";
    if (digits < 1 || digits > 16) {
        Created failed;
        failed.error = EINVAL;
        return failed;
    }
    Created created;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t value = random();
        std::string name = prefix;
        name.resize(prefix.size() + size_t(digits));
        for (int n = digits - 1; n >= 0; --n, value >>= 4)
            name[prefix.size() + size_t(n)] = kHex[value & 0xf];
        name += suffix;
        const int fd = ::openat(dirFd, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            created.fd = fd;
            created.name = std::move(name);
            return created;
        }
        if (errno != EEXIST) {
            created.error = errno;
            return created;
        }
    }
    created.error = EEXIST;
    return created;
}

} // namespace exclusivefile
