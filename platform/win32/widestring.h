#pragma once
// The layer's strings are UTF-8; Windows' file and device names are UTF-16.

#include <string>

#include <windows.h>

namespace skarvel {

// text, UTF-8, as UTF-16; a sequence that is no UTF-8 becomes U+FFFD.
inline std::wstring widened(const std::string &text)
{
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

} // namespace skarvel
