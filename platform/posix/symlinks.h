#pragma once
// Reading symbolic links.

#include <optional>
#include <string>

namespace skarvel {

// What the symbolic link at path holds, as it stands (a relative target stays
// relative), whatever its length. Nothing when it cannot be read; errno then
// says why (ENOENT no such link, EINVAL not a link, ...).
std::optional<std::string> readLinkText(const std::string &path);

// Makes path a symbolic link to target, in place of whatever link is there:
// the new link is made under a temporary name beside it and renamed over the
// old one, so the name is never missing and never half made. Returns 0, or
// the errno of the step that failed (nothing is left behind then).
int replaceSymlink(const std::string &target, const std::string &path);

} // namespace skarvel
