#pragma once
// Exceptions that carry the stack of the place that raised them. The trace is captured when the
// exception object is made (at the throw), so it shows the raiser, not the handler.
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// The frames of the calling thread's stack, one line per frame; empty when none can be read.
QString currentStackTrace();

class TracedError : public std::runtime_error {
public:
    explicit TracedError(const std::string &message);
    explicit TracedError(const QString &message) : TracedError(message.toStdString()) {}
    const QString &stackTrace() const { return m_trace; }

private:
    QString m_trace;
};

// The trace of any exception: a TracedError's own, otherwise empty.
QString stackTraceOf(const std::exception &error);

} // namespace platform
