#pragma once
// Whether an X display can be reached at all, asked before Qt tries to and
// aborts when it cannot.

#include <string>

namespace skarvel {

// Whether the X display named by DISPLAY takes a connection. Returns false
// and the name used when it does not.
bool xDisplayReachable(std::string &displayName);

} // namespace skarvel
