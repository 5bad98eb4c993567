#pragma once
// Binding a device as a COM name: the symbolic link <portLinkFolder()>/comN
// that the tester follows (see comports.h).

#include <stdexcept>
#include <string>

namespace skarvel::sim {

class BindError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Points COMn at device, creating the link folder as needed. An existing link
// whose device is gone (a pseudo-terminal whose owner ended) is replaced; a
// link to a device that is there is replaced only when force is set. Anything
// at that path that is not a symbolic link is never touched. Throws BindError.
void bindComLink(int number, const std::string &device, bool force);

// Removes the link of COMn, but only while it still points at device:
// somebody may have bound the name anew in the meantime. Returns whether it
// removed the link.
bool unbindComLink(int number, const std::string &device) noexcept;

// Whether the device behind a link is gone: nothing there any more, or a
// pseudo-terminal slave whose master side has been closed.
bool isDeadDevice(const std::string &path);

} // namespace skarvel::sim
