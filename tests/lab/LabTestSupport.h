#pragma once
// Small helpers for the lab's tests: a lab from inline JSON on a manual clock, and sessions.
#include "lab/Lab.h"

#include "wmi/WbemError.h"

#include <QStringList>

#include <atomic>

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace labtest {

// A manual clock that tells how many threads wait on it, so that a test knows a slow call is
// in its wait before it moves time on.
class CountingClock final : public platform::Clock {
public:
    platform::TDateTime now() const override { return m_clock.now(); }
    qint64 monotonicMs() const override { return m_clock.monotonicMs(); }
    void sleepMs(qint64 ms) override { m_clock.sleepMs(ms); }
    void waitUntilMs(qint64 target) override
    {
        ++m_waiting;
        m_clock.waitUntilMs(target);
        --m_waiting;
    }
    void advance(qint64 ms) { m_clock.advance(ms); }
    int waiting() const { return m_waiting; }

private:
    platform::ManualClock m_clock;
    std::atomic<int> m_waiting{0};
};

inline std::unique_ptr<lab::Lab> makeLab(const QByteArray &json, std::shared_ptr<platform::Clock> clock = nullptr)
{
    if (!clock)
        clock = std::make_shared<platform::ManualClock>();
    return lab::Lab::fromJson(json, {clock, QStringLiteral("labpc")});
}

inline std::unique_ptr<wmi::Session> connect(lab::Host &host, const QString &ns, const QString &user = {},
                                             const QString &password = {})
{
    wmi::ConnectRequest r;
    r.server = host.name();
    r.nameSpace = ns;
    r.user = user;
    r.password = password;
    return host.connect(r);
}

// The text of the error a call raises, or "" when it succeeds.
template <typename F>
QString errorOf(F &&f)
{
    try {
        f();
        return QString();
    } catch (const wmi::WbemError &e) {
        return e.description();
    }
}

inline QStringList values(const wmi::QueryResult &result, const QString &property)
{
    QStringList out;
    for (const wmi::ObjectData &o : result.objects)
        out << (o.property(property) ? o.property(property)->value.toString() : QStringLiteral("<none>"));
    return out;
}

} // namespace labtest
