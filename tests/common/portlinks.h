#pragma once
// COM names of the test's own: XDG_CONFIG_HOME pointed at a fresh folder for
// the scope, so that "COMn" resolves through links the test makes (or the
// simulated programmer makes) and never through the machine's own. With the
// two pieces it is built from: an environment variable set for a scope, and a
// folder removed with everything in it at the end of one.

#include "comports.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

namespace skarvel::testing {

// Sets or unsets an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh folder, removed with everything in it at the end of the scope.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "skarvel-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed, errno " << errno;
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// XDG_CONFIG_HOME pointed at a temporary folder, so that COM names resolve
// through links of the test's own. The variable is given back before the
// folder goes.
class PortLinks {
public:
    PortLinks() : env_("XDG_CONFIG_HOME", config_.path().c_str()) {}

    const std::string &configHome() const { return config_.path(); }
    // A file or folder of the test's own, beside the links.
    std::string scratchPath(const std::string &name) const { return config_.path() + "/" + name; }

    // ln -s target <folder>/com<number>
    void bind(int number, const std::string &target) const
    {
        std::filesystem::create_directories(portLinkFolder());
        const std::string link = portLinkPath(number);
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link << " errno " << errno;
    }

private:
    TempFolder config_;
    ScopedEnv env_;
};

} // namespace skarvel::testing
