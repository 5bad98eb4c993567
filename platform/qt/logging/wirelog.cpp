#include "wirelog.h"

#include <QString>

namespace skarvel {

// Debug messages are off by default; warnings and above would be on.
Q_LOGGING_CATEGORY(wireCategory, "skarvel.wire", QtInfoMsg)

bool QtWireLog::enabled() const
{
    return wireCategory().isDebugEnabled();
}

void QtWireLog::record(const std::string &line)
{
    qCDebug(wireCategory).noquote() << QString::fromStdString(line);
}

} // namespace skarvel
