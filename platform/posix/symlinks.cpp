#include "symlinks.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace skarvel {

std::optional<std::string> readLinkText(const std::string &path)
{
    // readlink() cuts a target that does not fit without saying so: a result
    // that fills the buffer is read again into a larger one.
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), text.data(), text.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

int replaceSymlink(const std::string &target, const std::string &path)
{
    const std::string temporary = path + ".new." + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0)
        return errno;
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return error;
    }
    return 0;
}

} // namespace skarvel
