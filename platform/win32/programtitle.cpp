#include "programtitle.h"

#include <cstddef>
#include <string>

#include <windows.h>

namespace skarvel {

namespace {

std::wstring wide(const std::string &text, UINT codePage)
{
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
    return result;
}

std::string narrow(const std::wstring &text, UINT codePage)
{
    const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string result(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(), n,
                            nullptr, nullptr);
    return result;
}

} // namespace

std::string titleSourcePath(const std::string &executablePath)
{
    // The path in the ANSI code page, its bytes read as OEM characters and
    // written back in ANSI: "Test" stays "Test", an "ä" of the ANSI page may
    // come back as another letter. A letter the ANSI page lacks was a "?"
    // there already.
    std::string bytes = narrow(wide(executablePath, CP_UTF8), CP_ACP);
    if (!bytes.empty())
        OemToCharBuffA(bytes.data(), bytes.data(), static_cast<DWORD>(bytes.size()));
    return narrow(wide(bytes, CP_ACP), CP_UTF8);
}

} // namespace skarvel
