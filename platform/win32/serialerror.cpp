#include "serialerror.h"

#include <windows.h>

namespace skarvel {

// Windows' system error codes, as GetLastError() gives them after a
// communications call.
SerialErrorKind serialErrorKind(int osError) noexcept
{
    switch (osError) {
    // The device went away. ERROR_GEN_FAILURE ("a device attached to the
    // system is not functioning") and ERROR_BAD_COMMAND ("the device does not
    // recognize the command") are what a USB adapter's driver answers on the
    // handle of an adapter that was pulled; ERROR_DEVICE_NOT_CONNECTED says
    // so outright; ERROR_OPERATION_ABORTED is a call that the driver cut off,
    // which the port never asks for itself (it aborts nothing on a line
    // error and cancels nothing), so it is the device's going. Wine answers
    // ERROR_NOT_READY ("the device is not ready") on a pseudo-terminal whose
    // far end closed. (ERROR_ACCESS_DENIED on a handle that is open already
    // means the same, but as a number it is the refusal of an open: see the
    // port's lineGone().)
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED: return SerialErrorKind::LineGone;
    // Windows refuses the open of a port that another program holds with
    // ERROR_ACCESS_DENIED; a device that some driver holds busy answers
    // ERROR_BUSY, a file shared against us ERROR_SHARING_VIOLATION.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY: return SerialErrorKind::Busy;
    // No such port: a COM name that nothing stands behind (ERROR_FILE_NOT_FOUND),
    // a path through a folder that is not there, a name that cannot be one.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return SerialErrorKind::NotFound;
    // The driver refused a value of the line, the queues or the time-outs.
    case ERROR_INVALID_PARAMETER: return SerialErrorKind::InvalidSetting;
    // Windows has no error of its own for "not allowed" on a port: a port is
    // everybody's to open while nobody holds it.
    default: return SerialErrorKind::Other;
    }
}

} // namespace skarvel
