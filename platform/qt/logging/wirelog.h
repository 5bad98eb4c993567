#pragma once
// The wire trace as Qt's logging category "skarvel.wire": off unless asked
// for the Qt way, e.g. QT_LOGGING_RULES="skarvel.wire.debug=true". Each
// record is one debug message of the category, so it goes wherever the
// program's messages go (standard error, or the journal under a desktop
// session) with QT_MESSAGE_PATTERN's decoration.

#include "wiretrace.h"

#include <QLoggingCategory>

namespace skarvel {

Q_DECLARE_LOGGING_CATEGORY(wireCategory)

class QtWireLog : public TraceSink {
public:
    bool enabled() const override;
    void record(const std::string &line) override;
};

} // namespace skarvel
