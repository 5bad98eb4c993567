#pragma once
// Reading symbolic links.

#include <optional>
#include <string>

namespace skarvel {

// What the symbolic link at path holds, as it stands (a relative target stays
// relative), whatever its length. Nothing when it cannot be read; errno then
// says why (ENOENT no such link, EINVAL not a link, ...).
std::optional<std::string> readLinkText(const std::string &path);

} // namespace skarvel
