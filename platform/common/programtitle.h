#pragma once
// The path the application's title is cut from (the executable's file name
// up to its first "."), as each system gives it: on Linux the executable's
// path as it is; on Windows the path read in the OEM code page and turned
// into the ANSI one first, as the tester's title always was made there,
// which can change letters outside ASCII.

#include <string>

namespace skarvel {

// executablePath and the result in UTF-8.
std::string titleSourcePath(const std::string &executablePath);

} // namespace skarvel
