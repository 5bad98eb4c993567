// Windows' error numbers as the serial layer reads them, and the text the
// operator sees.

#include "serialerror.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace skarvel;

namespace {

struct KindCase {
    int error;
    SerialErrorKind kind;
};

TEST(SerialErrorKinds, WindowsErrorNumbers)
{
    const KindCase cases[] = {
        // No such port.
        {ERROR_FILE_NOT_FOUND, SerialErrorKind::NotFound},
        {ERROR_PATH_NOT_FOUND, SerialErrorKind::NotFound},
        {ERROR_INVALID_NAME, SerialErrorKind::NotFound},
        {ERROR_BAD_PATHNAME, SerialErrorKind::NotFound},
        // Windows' answer to the open of a port that another program holds.
        {ERROR_ACCESS_DENIED, SerialErrorKind::Busy},
        {ERROR_SHARING_VIOLATION, SerialErrorKind::Busy},
        {ERROR_BUSY, SerialErrorKind::Busy},
        // The device went away (Wine's hung-up pseudo-terminal: ERROR_NOT_READY).
        {ERROR_NOT_READY, SerialErrorKind::LineGone},
        {ERROR_BAD_COMMAND, SerialErrorKind::LineGone},
        {ERROR_GEN_FAILURE, SerialErrorKind::LineGone},
        {ERROR_OPERATION_ABORTED, SerialErrorKind::LineGone},
        {ERROR_DEVICE_NOT_CONNECTED, SerialErrorKind::LineGone},
        {ERROR_INVALID_PARAMETER, SerialErrorKind::InvalidSetting},
        // Neither: a closed port's handle, a driver without modem lines, a
        // time-out reported as an error.
        {ERROR_INVALID_HANDLE, SerialErrorKind::Other},
        {ERROR_NOT_SUPPORTED, SerialErrorKind::Other},
        {ERROR_TIMEOUT, SerialErrorKind::Other},
        {0, SerialErrorKind::Other},
    };
    for (const KindCase &c : cases)
        EXPECT_EQ(serialErrorKind(c.error), c.kind) << "error " << c.error;
}

TEST(SerialErrorKinds, TheErrorCarriesItsNumberAndKind)
{
    const SerialError missing(OpenFailed, ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(missing.what(), "Unable to open com port (win error code: 2)");
    EXPECT_EQ(missing.kind(), SerialErrorKind::NotFound);
    EXPECT_EQ(missing.osError(), 2);

    const SerialError timeouts(SetCommTimeoutsFailed, ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(timeouts.what(), "SetCommTimeouts failed (win error code: 87)");
    EXPECT_EQ(timeouts.kind(), SerialErrorKind::InvalidSetting);
}

} // namespace
