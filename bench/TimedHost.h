/*
 * Puts forwarding objects around a wmi::Provider and the sessions it opens, and runs each
 * forwarded call between two stopwatch readings. connect wraps the real session in a Session that
 * points back at its TimedHost, so time spent connecting and time spent in session calls reach the
 * same atomic counter. A benchmark calls reset before the stretch it measures and ms after it.
 */
#pragma once
// A host reached through a stopwatch: the time the calling threads spend inside the host's calls
// is added to a counter, so that a benchmark can tell the lab's own time from the engine's. The
// stopwatch reads nanoseconds: wall time, or the calling thread's processor time.
#include "wmi/Provider.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <time.h>

namespace bench {

using Stopwatch = int64_t (*)();

inline int64_t wallNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stands still while the thread sleeps or waits, so only work is counted. Two readings can be
// subtracted only when the same thread took both, as timed does.
inline int64_t threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Widened before multiplying so that the product is 64-bit: 2 s and 5 ns give 2000000005.
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

class TimedHost final : public wmi::Provider {
    template <class F>
    auto timed(F f)
    {
        // Calls that overlap add up: two threads inside for the same 3 ms of wall time add 6 ms. A
        // call that throws adds nothing, as the addition comes after it.
        const int64_t start = m_now();
        auto result = f();
        *m_ns += m_now() - start;
        return result;
    }

public:
    // A counter passed in lets several hosts add to one total; otherwise each host gets a new one.
    TimedHost(std::shared_ptr<wmi::Provider> host, Stopwatch now,
              std::shared_ptr<std::atomic<int64_t>> ns = std::make_shared<std::atomic<int64_t>>(0))
        : m_host(std::move(host)), m_now(now), m_ns(std::move(ns))
    {
    }
    // Sessions already open keep the host they came from; only later connects reach the new one.
    void setHost(std::shared_ptr<wmi::Provider> host) { m_host = std::move(host); }   // between calls only
    void reset() { *m_ns = 0; }
    double ms() const { return double(m_ns->load()) / 1e6; }

    std::unique_ptr<wmi::Session> connect(const wmi::ConnectRequest &request) override
    {
        return timed([&]() -> std::unique_ptr<wmi::Session> {
            return std::make_unique<Session>(*this, m_host->connect(request));
        });
    }

private:
    class Session final : public wmi::Session {
    public:
        Session(TimedHost &timer, std::unique_ptr<wmi::Session> inner) : m_timer(timer), m_inner(std::move(inner)) {}
        wmi::QueryResult execQuery(const QString &wql, int flags) override
        {
            return m_timer.timed([&] { return m_inner->execQuery(wql, flags); });
        }
        wmi::ObjectData getObject(const QString &path) override
        {
            return m_timer.timed([&] { return m_inner->getObject(path); });
        }
        wmi::ClassDef getClass(const QString &name) override
        {
            return m_timer.timed([&] { return m_inner->getClass(name); });
        }
        wmi::ObjectData execMethod(const QString &path, const QString &method,
                                   const std::optional<wmi::ObjectData> &in) override
        {
            return m_timer.timed([&] { return m_inner->execMethod(path, method, in); });
        }
        QString putInstance(const wmi::ObjectData &o, int flags) override
        {
            return m_timer.timed([&] { return m_inner->putInstance(o, flags); });
        }
        void deleteInstance(const QString &path) override
        {
            m_timer.timed([&] {
                m_inner->deleteInstance(path);
                // A dummy value, because timed stores and returns what the call gives and cannot
                // store void.
                return 0;
            });
        }

    private:
        // Not owned: the TimedHost must outlive the sessions it gave out.
        TimedHost &m_timer;
        std::unique_ptr<wmi::Session> m_inner;
    };

    std::shared_ptr<wmi::Provider> m_host;
    const Stopwatch m_now;
    std::shared_ptr<std::atomic<int64_t>> m_ns;
};

} // namespace bench
