#include "comports.h"
#include "ptyfixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/sysmacros.h>

namespace skarvel {
namespace {

using testing::PortLinks;
using testing::Pty;
using testing::ScopedEnv;
using testing::TempFolder;

TEST(ComNumber, ReadsOnlyComFollowedByADecimalNumber)
{
    const struct {
        const char *name;
        int number;
    } cases[] = {
        {"COM1", 1},  {"COM2", 2},  {"com2", 2},  {"Com16", 16},     {"COM10", 10}, {"COM255", 255},
        {"COM", 0},   {"COM0", 0},  {"COM02", 0}, {"COM1a", 0},      {"COM-1", 0},  {"COM+1", 0},
        {" COM1", 0}, {"COM 1", 0}, {"LPT1", 0},  {"/dev/ttyS1", 0}, {"", 0},       {"COM99999999999", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(comNumber(c.name), c.number) << '"' << c.name << '"';
}

// Where each name leads, with the links as they lie in the folder.
TEST(ResolvePortName, FollowsTheLinkElseTheSerialDeviceOfTheSameNumber)
{
    const PortLinks links;
    const std::string folder = links.configHome() + "/skarvel/ports";
    links.bind(2, "/dev/pts/77");
    links.bind(4, links.scratchPath("gone")); // broken: nothing there
    links.bind(5, "relative-device");
    links.bind(10, "/dev/ttyUSB3");

    const struct {
        const char *name;
        std::string device;
    } cases[] = {
        {"COM2", "/dev/pts/77"},
        {"com2", "/dev/pts/77"},
        {"COM3", "/dev/ttyS2"},
        {"COM1", "/dev/ttyS0"},
        // A broken link still names the port; its open fails, no fallback.
        {"COM4", links.scratchPath("gone")},
        {"COM5", folder + "/relative-device"},
        {"COM10", "/dev/ttyUSB3"},
        {"COM11", "/dev/ttyS10"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM0", "COM0"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolvePortName(c.name), c.device) << '"' << c.name << '"';
}

// Only a missing link falls back to /dev/ttyS<n-1>. A link folder or link
// that cannot be looked at gives no device and its errno, which the open
// reports; an unreadable folder (EACCES) is in the window's fault table.
TEST(ResolvePortName, GivesTheErrnoOfALinkThatCannotBeLookedAt)
{
    const struct {
        const char *name;
        std::function<void(const PortLinks &)> setup;
        std::string device;
        int error;
    } cases[] = {
        {"no link folder", [](const PortLinks &) {}, "/dev/ttyS1", 0},
        {"link folder without the link",
         [](const PortLinks &) { std::filesystem::create_directories(portLinkFolder()); }, "/dev/ttyS1", 0},
        {"link folder is a file",
         [](const PortLinks &) {
             std::filesystem::create_directories(std::filesystem::path(portLinkFolder()).parent_path());
             std::ofstream(portLinkFolder()) << "x";
         },
         "", ENOTDIR},
        {"link folder is a link to itself",
         [](const PortLinks &) {
             std::filesystem::create_directories(std::filesystem::path(portLinkFolder()).parent_path());
             ASSERT_EQ(symlink("ports", portLinkFolder().c_str()), 0);
         },
         "", ELOOP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PortLinks links;
        c.setup(links);
        int error = -1;
        EXPECT_EQ(resolvePortName("COM2", error), c.device);
        EXPECT_EQ(error, c.error);
    }
}

// A relative XDG_CONFIG_HOME is invalid (XDG Base Directory rules) and
// counts as unset: the map never depends on the folder a program was
// started in, here one that holds a port map under that relative name.
TEST(ResolvePortName, UsesHomeConfigWhenXdgConfigHomeIsUnsetEmptyOrRelative)
{
    for (const char *xdg : {static_cast<const char *>(nullptr), "", "relcfg", "./relcfg"}) {
        SCOPED_TRACE(xdg ? std::string("XDG_CONFIG_HOME=\"") + xdg + '"' : "XDG_CONFIG_HOME unset");
        const TempFolder home;
        const TempFolder work;
        const ScopedEnv homeEnv("HOME", home.path().c_str());
        const ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg);
        std::filesystem::create_directories(work.path() + "/relcfg/skarvel/ports");
        ASSERT_EQ(symlink("/dev/ttyUSB7", (work.path() + "/relcfg/skarvel/ports/com2").c_str()), 0);
        struct InFolder {
            std::filesystem::path started = std::filesystem::current_path();
            explicit InFolder(const std::string &folder) { std::filesystem::current_path(folder); }
            ~InFolder() { std::filesystem::current_path(started); }
        };
        const InFolder inWork(work.path());

        EXPECT_EQ(portLinkFolder(), home.path() + "/.config/skarvel/ports");
        EXPECT_EQ(resolvePortName("COM2"), "/dev/ttyS1");
        std::filesystem::create_directories(home.path() + "/.config/skarvel/ports");
        EXPECT_EQ(symlink("/dev/ttyACM0", (home.path() + "/.config/skarvel/ports/com2").c_str()), 0);
        EXPECT_EQ(resolvePortName("COM2"), "/dev/ttyACM0");
    }
}

TEST(AvailableComPorts, ListsBoundPseudoTerminalsByTheirFullNameAndNothingThatIsNoSerialPort)
{
    const PortLinks links;
    const Pty first;
    const Pty second;
    links.bind(3, first.slavePath());
    links.bind(10, second.slavePath());
    std::ofstream(links.scratchPath("plain-file")) << "x";
    links.bind(4, links.scratchPath("plain-file"));
    links.bind(5, links.scratchPath("gone"));
    links.bind(6, "/dev/null");        // a character device, but no tty
    links.bind(7, links.configHome()); // a folder
    links.bind(8, "/dev/tty");         // a tty, but no port: nothing behind it

    const std::vector<std::string> ports = availableComPorts();
    const auto listed = [&](const char *name) {
        return std::find(ports.begin(), ports.end(), name) != ports.end();
    };
    EXPECT_TRUE(listed("COM3"));
    EXPECT_TRUE(listed("COM10"));
    for (const char *notPort : {"COM4", "COM5", "COM6", "COM7", "COM8"})
        EXPECT_FALSE(listed(notPort)) << notPort;
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const std::string &a, const std::string &b) {
        return comNumber(a) < comNumber(b);
    }));
}

// The kernel's console by sysfs's tty class, here a folder of the test's
// own: "console/active" names the consoles, "<name>/dev" gives each one's
// device number.
TEST(KernelConsole, IsTheDeviceThatTheActiveConsolesName)
{
    TempFolder ttyClass;
    const auto put = [&](const std::string &file, const std::string &text) {
        std::filesystem::create_directories(std::filesystem::path(ttyClass.path() + '/' + file).parent_path());
        std::ofstream(ttyClass.path() + '/' + file) << text;
    };
    put("ttyS0/dev", "4:64\n");
    put("ttyS1/dev", "4:65\n");
    put("tty0/dev", "4:0\n");
    const struct {
        const char *active;
        dev_t device;
        bool console;
    } cases[] = {
        {"ttyS0\n", makedev(4, 64), true},
        {"tty0 ttyS0\n", makedev(4, 64), true}, // a virtual console and a serial one
        {"ttyS1 tty0\n", makedev(4, 64), false},
        {"tty0\n", makedev(4, 64), false},
        {"", makedev(4, 64), false},
        {"ttyS9\n", makedev(4, 64), false},    // a name without a device folder
        {"../ttyS0\n", makedev(4, 64), false}, // no path outside the class folder
        {"tty0\n", makedev(5, 1), true},       // /dev/console itself, always
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.active);
        put("console/active", c.active);
        EXPECT_EQ(isKernelConsole(c.device, ttyClass.path()), c.console);
    }
    // No console folder at all (no sysfs): nothing but /dev/console.
    const TempFolder empty;
    EXPECT_FALSE(isKernelConsole(makedev(4, 64), empty.path()));
}

} // namespace
} // namespace skarvel
