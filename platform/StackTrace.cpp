/*
 * Captures the calling thread's stack as text and keeps it in an exception, from which a handler
 * reads it back through the base class.
 */
#include "platform/StackTrace.h"

#include <boost/stacktrace.hpp>

#include <sstream>

namespace platform {

QString currentStackTrace()
{
    // Any failure while tracing gives an empty text, so it does not replace the error being
    // raised.
    try {
        // Skip this function's own frame.
        boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
        std::ostringstream out;
        out << trace;
        return QString::fromStdString(out.str()).trimmed();
    } catch (...) {
        return {};
    }
}

TracedError::TracedError(const std::string &message) : std::runtime_error(message), m_trace(currentStackTrace())
{
}

QString stackTraceOf(const std::exception &error)
{
    if (auto traced = dynamic_cast<const TracedError *>(&error))
        return traced->stackTrace();
    return {};
}

} // namespace platform
