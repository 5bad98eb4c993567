// The console's ends, in a console program that the test starts in a
// console of its own (win32_console_child, beside the test): the handler that
// Windows runs on a thread of its own takes the end from Windows' default
// handler, signals the program's event, and the end comes back from take()
// once.

#include "endsignals.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

using namespace skarvel;

namespace {

TEST(EndingSignals, NothingWatchedHandsBackNothing)
{
    EndingSignals none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.waitHandle(), nullptr);
    EXPECT_EQ(none.take(), NoConsoleEnd);
    none.done();
}

std::wstring besideThisProgram(const wchar_t *name)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self);
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + name;
}

TEST(EndingSignals, CtrlCInTheConsoleReachesTheProgramsLoop)
{
    std::wstring command = L"\"" + besideThisProgram(L"win32_console_child.exe") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // A console of its own, without a window.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &process))
        << "cannot start win32_console_child.exe: error " << GetLastError();
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, 30000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the console program did not end";
    // 10: not watched; 20: Ctrl+C not sent; 30: the event never came;
    // 40-42: take() or the event wrong; 0xC000013A: Windows' default handler
    // ended it.
    EXPECT_EQ(status, 0u);
}

} // namespace
