#pragma once
// A component against lab hosts, the lab and the engine on one hand-driven clock. Helpers let the
// workers that a test left behind run to their end, moving the clock only while someone waits for
// it, so that no test sleeps and no worker outlives its test.
#include "engine/core/BlockingWait.h"
#include "engine/core/GuiRelay.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "lab/Lab.h"
#include "platform/Clock.h"
#include "wmi/Directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace connecttest {

// Moves the clock on a thread of its own whenever a thread waits for it, until destroyed: for
// waits that the GUI thread cannot drive itself (a host's destruction waiting for its workers).
class ClockDriver {
public:
    explicit ClockDriver(platform::ManualClock &clock, qint64 stepMs = 1000)
        : m_thread([this, &clock, stepMs] {
              while (!m_stop) {
                  if (clock.blockedWaiters() > 0)
                      clock.advance(stepMs);
                  std::this_thread::yield();
              }
          })
    {
    }
    ~ClockDriver()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

template <class Manager>
class LabEngine : public ::testing::Test {
protected:
    // A lab description of the test's own, installed in the process's directory; one started
    // before goes.
    void startLab(const QByteArray &json)
    {
        if (m_lab)
            m_lab->uninstall(*wmi::Directory::global());
        m_lab = lab::Lab::fromJson(json, {clock, QStringLiteral("LABPC")});
        m_lab->install();
    }
    void SetUp() override
    {
        platform::Clock::install(clock);
        manager = std::make_unique<Manager>();
        manager->SetPollingThreads(false);
        manager->SetActive(true);
    }
    void TearDown() override
    {
        finishWorkers();
        manager.reset();
        if (m_lab) {
            m_lab->uninstall(*wmi::Directory::global());
            m_lab.reset();
        }
        platform::Clock::install(nullptr);
    }

    lab::Host &labHost(const char *name) { return *m_lab->host(QString::fromLatin1(name)); }

    THyperVServerItem *addHost(const QString &name, TServerStatusType status = ssConnected, bool active = true)
    {
        THyperVServerItem *host = manager->HyperVServerCollection()->Add();
        host->SetServerNameOrIP(name);
        host->SetStatus(status);
        host->SetActive(active);
        return host;
    }

    // Lets every worker of the component's hosts run to its end: the clock moves while a worker
    // waits for it, and the relays they hand to the GUI thread run.
    void finishWorkers()
    {
        if (m_lab)
            for (const auto &h : m_lab->hosts()) {
                h->setSlowMs(0);
                h->release();
            }
        auto busy = [this] {
            THyperVServerCollection *hosts = manager ? manager->HyperVServerCollection() : nullptr;
            for (int i = 0; hosts && i < hosts->Count(); ++i)
                if (hosts->GetItem(i)->RunningWorkers > 0)
                    return true;
            return false;
        };
        while (busy()) {
            if (clock->blockedWaiters() > 0)
                clock->advance(60000);
            ProcessPendingMessages();
            std::this_thread::yield();
        }
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<Manager> manager;

private:
    std::unique_ptr<lab::Lab> m_lab;
};

} // namespace connecttest
