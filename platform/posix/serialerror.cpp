#include "serialerror.h"

#include <cerrno>

namespace skarvel {

SerialErrorKind serialErrorKind(int osError) noexcept
{
    switch (osError) {
    // A tty whose line is gone fails every call with one of these; a
    // USB adapter pulled while held gives ENXIO or ENODEV, a hung-up pty EIO.
    case EIO:
    case ENXIO:
    case ENODEV: return SerialErrorKind::LineGone;
    // A lock file of a live process (EBUSY), a flock held elsewhere (EAGAIN
    // is EWOULDBLOCK on Linux), a tty opened exclusively by another (EBUSY).
    case EBUSY:
    case EAGAIN: return SerialErrorKind::Busy;
    case ENOENT:
    case ENOTDIR:
    case ENOTTY:
    case EISDIR:
    case ELOOP: return SerialErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS: return SerialErrorKind::Access;
    case EINVAL: return SerialErrorKind::InvalidSetting;
    default: return SerialErrorKind::Other;
    }
}

} // namespace skarvel
