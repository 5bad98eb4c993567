// The settings file on Windows: what reading finds in each kind of file,
// what the write at exit leaves, and the error texts of Windows' numbers.

#include "settingsfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <windows.h>

using namespace skarvel;

namespace {

// A folder of the test's own under the temporary folder, emptied and removed
// afterwards (read-only files and folders included).
class ScratchFolder {
public:
    ScratchFolder()
    {
        char temp[MAX_PATH + 1] = {};
        GetTempPathA(sizeof temp, temp);
        path_ = std::string(temp) + "skarvel-win32-" + std::to_string(GetCurrentProcessId()) + "-"
                + std::to_string(counter_++);
        CreateDirectoryA(path_.c_str(), nullptr);
    }
    ~ScratchFolder() { removeTree(path_); }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    std::string file(const std::string &name) const { return path_ + "\\" + name; }

private:
    static void removeTree(const std::string &folder)
    {
        WIN32_FIND_DATAA found{};
        HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name == "." || name == "..")
                    continue;
                const std::string path = folder + "\\" + name;
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeTree(path);
                else
                    DeleteFileA(path.c_str());
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        RemoveDirectoryA(folder.c_str());
    }

    static inline int counter_ = 0;
    std::string path_;
};

void writeFile(const std::string &path, const std::string &bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make " << path << ": " << GetLastError();
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
}

// What the file holds, read with every sharing allowed; nothing when it
// cannot be read as a file.
std::optional<std::string> contents(const std::string &path)
{
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// A handle that another program holds on the file for as long as it lives.
class OtherHolder {
public:
    OtherHolder(const std::string &path, DWORD share)
        : handle_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0,
                              nullptr))
    {
    }
    ~OtherHolder()
    {
        if (held())
            CloseHandle(handle_);
    }
    OtherHolder(const OtherHolder &) = delete;
    OtherHolder &operator=(const OtherHolder &) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

struct ReadCase {
    const char *label;
    // Lays out the file at path; returns what keeps it so meanwhile (a
    // handle of another program), or nothing.
    std::function<std::shared_ptr<OtherHolder>(const std::string &path)> setUp;
    SettingsFileFound found;
    std::uint8_t byte;
    const char *error; // the text of the FileError that reading throws, or nullptr
    // What the file holds after the exit that writes 0x5a (when writeAtExit
    // lets it), once the other program let go; nullopt: no file one can read.
    std::optional<std::string> afterExit;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.label;
}

class SettingsFileCases : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsFileCases, ReadThenWriteAtExit)
{
    const ReadCase &c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.file("Skarvel.cfg");
    std::shared_ptr<OtherHolder> holder = c.setUp(path);

    SettingsFileFound found = SettingsFileFound::Nothing;
    std::uint8_t byte = 0xff;
    try {
        byte = readSettingsByte(found, path);
        EXPECT_EQ(c.error, nullptr) << "no FileError";
        EXPECT_EQ(byte, c.byte);
    } catch (const FileError &error) {
        ASSERT_NE(c.error, nullptr) << "FileError " << error.what();
        EXPECT_STREQ(error.what(), c.error);
    }
    EXPECT_EQ(found, c.found);

    // The exit, as the window makes it: only when reading allows, with
    // another program's hold (if any) still there.
    if (writeAtExit(found))
        writeSettingsByte(0x5a, path);
    holder.reset();
    EXPECT_EQ(contents(path), c.afterExit);
}

std::shared_ptr<OtherHolder> nothing(const std::string &)
{
    return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Win32, SettingsFileCases,
    testing::Values(ReadCase{"Missing", nothing, SettingsFileFound::Nothing, 0, nullptr, std::string("\x5a")},
                    ReadCase{"Empty",
                             [](const std::string &path) {
                                 writeFile(path, "");
                                 return nullptr;
                             },
                             SettingsFileFound::Empty, 0, "Versuch hinter dem Dateiende zu lesen",
                             std::string("\x5a")},
                    ReadCase{"SeveralBytes",
                             [](const std::string &path) {
                                 writeFile(path, std::string("\x07\x00\x41", 3));
                                 return nullptr;
                             },
                             SettingsFileFound::Byte, 0x07, nullptr, std::string("\x5a")},
                    ReadCase{"ZeroByte",
                             [](const std::string &path) {
                                 writeFile(path, std::string(1, '\0'));
                                 return nullptr;
                             },
                             SettingsFileFound::Byte, 0x00, nullptr, std::string("\x5a")},
                    // Cannot be opened for reading and writing: nothing read, no error,
                    // and the write at exit leaves the file alone.
                    ReadCase{"ReadOnlyAttribute",
                             [](const std::string &path) {
                                 writeFile(path, "\x07");
                                 SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
                                 return nullptr;
                             },
                             SettingsFileFound::Untouchable, 0, nullptr, std::string("\x07")},
                    ReadCase{"HeldWithoutSharing",
                             [](const std::string &path) {
                                 writeFile(path, "\x07");
                                 auto holder = std::make_shared<OtherHolder>(path, 0);
                                 EXPECT_TRUE(holder->held());
                                 return holder;
                             },
                             SettingsFileFound::Untouchable, 0, nullptr, std::string("\x07")},
                    ReadCase{"AFolder",
                             [](const std::string &path) {
                                 CreateDirectoryA(path.c_str(), nullptr);
                                 return nullptr;
                             },
                             SettingsFileFound::Untouchable, 0, nullptr, std::nullopt},
                    // Another program that shares reading and writing is no obstacle:
                    // both opens share them too.
                    ReadCase{"HeldWithSharing",
                             [](const std::string &path) {
                                 writeFile(path, "\x07\x08");
                                 return std::make_shared<OtherHolder>(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
                             },
                             SettingsFileFound::Byte, 0x07, nullptr, std::string("\x5a")}),
    [](const auto &tested) { return std::string(tested.param.label); });

// The write on its own, without the read before it: created anew, exactly
// one byte, skipped silently where the file cannot be created.
TEST(SettingsFileWrite, CreatesAnewWithOneByte)
{
    ScratchFolder folder;
    const std::string path = folder.file("Skarvel.cfg");
    writeFile(path, "\x01\x02\x03\x04");
    writeSettingsByte(0x00, path);
    EXPECT_EQ(contents(path), std::string(1, '\0'));
    writeSettingsByte(0xff, path);
    EXPECT_EQ(contents(path), std::string("\xff"));
}

TEST(SettingsFileWrite, SkipsWhatCannotBeCreated)
{
    ScratchFolder folder;
    const std::string readOnly = folder.file("Skarvel.cfg");
    writeFile(readOnly, "\x07\x08");
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_NO_THROW(writeSettingsByte(0x5a, readOnly));
    EXPECT_EQ(contents(readOnly), std::string("\x07\x08"));

    const std::string noFolder = folder.file("missing\\Skarvel.cfg");
    EXPECT_NO_THROW(writeSettingsByte(0x5a, noFolder));
    EXPECT_EQ(contents(noFolder), std::nullopt);
}

TEST(SettingsFileErrors, TextsOfWindowsNumbersAndOwnCodes)
{
    struct Case {
        bool system;
        int number;
        const char *text;
    };
    const Case cases[] = {
        // Windows' own numbers for the four named texts.
        {true, ERROR_FILE_NOT_FOUND, "Datei nicht gefunden"},
        {true, ERROR_PATH_NOT_FOUND, "Ungültiger Dateiname"},
        {true, ERROR_TOO_MANY_OPEN_FILES, "Zu viele geöffnete Dateien"},
        {true, ERROR_ACCESS_DENIED, "Dateizugriff verweigert"},
        {true, ERROR_SHARING_VIOLATION, "E/A-Fehler 32"},
        {true, ERROR_DISK_FULL, "E/A-Fehler 112"},
        // Windows numbers that share a code of the file layer's own are
        // still Windows' numbers.
        {true, ReadPastEndCode, "E/A-Fehler 100"},
        {true, DiskFullCode, "E/A-Fehler 101"},
        {true, InvalidNumericCode, "E/A-Fehler 106"},
        {false, ReadPastEndCode, "Versuch hinter dem Dateiende zu lesen"},
        {false, DiskFullCode, "Zu wenig Speicherplatz"},
        {false, InvalidNumericCode, "Ungültige numerische Eingabe"},
    };
    for (const Case &c : cases) {
        const FileError error = c.system ? FileError::fromSystemError(c.number) : FileError::fromCode(c.number);
        EXPECT_STREQ(error.what(), c.text) << c.number;
        EXPECT_EQ(error.code(), c.number);
    }
}

} // namespace
