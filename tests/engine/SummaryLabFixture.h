/*
 * Puts a recording layer between the component and a lab host, and gives tests the few calls they
 * need to drive a refresh. A test calls startHost, which builds the lab, points the tap at it,
 * registers the tap under kHostName and adds a host item already marked connected; refresh then
 * runs one pass on the calling thread. The pass connects through the tap, and the session it gets
 * logs queries and method inputs and runs the hooks around the real calls. Log, hooks and target
 * share one mutex, because passes may run on other threads.
 */
#pragma once
// A component on a hand-driven clock over one lab host that a test can watch and steer. The host
// is reached through a tap that records the queries and method calls, may change an answer, may
// run a step while a call is under way, and can be pointed at a new build of the host (the same
// host after a change on it, such as a machine deleted there).
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "lab/Lab.h"
#include "platform/Clock.h"
#include "wmi/Directory.h"
#include "wmi/Provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace,
// where QString is declared. With it, a failed comparison shows readable text.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace summarytest {

const QString kHostName = QStringLiteral("HVSUM");
// Leaves out the picture codes 5, 6 and 7 as well as 107 and 108. Tests that need those append
// them.
const QString kAllRequest = QStringLiteral("0,1,2,3,4,100,101,102,103,104,105,106,109,110,111,112,113");

// Steps a test runs inside the host's calls, on the thread that makes the call.
struct TapHooks {
    // Runs after the query is logged and before the host sees it. An exception thrown here reaches
    // the caller as the failure of the query.
    std::function<void(const QString &wql)> beforeQuery;
    // Runs once the host has answered, and may rewrite out before the caller gets it.
    std::function<void(const wmi::ObjectData &in, wmi::ObjectData &out)> afterMethod;
    std::function<void(const QString &path, wmi::ObjectData &object)> afterGet;
};

// Sessions keep a plain pointer to their tap, so the tap has to outlive every session it hands
// out.
class Tap final : public wmi::Provider {
public:
    // Affects later connections only. A session that is already open keeps talking to the host it
    // was opened on.
    void setTarget(std::shared_ptr<wmi::Provider> target)
    {
        std::lock_guard lock(m_mutex);
        m_target = std::move(target);
    }
    void setHooks(TapHooks hooks)
    {
        std::lock_guard lock(m_mutex);
        // The hooks are replaced as a whole and never changed in place. A call under way holds the
        // set it started with, so a swap cannot pull a running hook away.
        m_hooks = std::make_shared<const TapHooks>(std::move(hooks));
    }
    QStringList queries() const
    {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }
    // The queries that read a class (named after FROM, in any case).
    int queriesOf(const QString &className) const
    {
        // For "SELECT * FROM Msvm_X WHERE ..." the first section gives "Msvm_X WHERE ..." and the
        // second "Msvm_X". Only the class name is compared without regard to case; " FROM " has to
        // be in capitals.
        int n = 0;
        for (const QString &q : queries())
            n += q.section(QStringLiteral(" FROM "), 1).section(u' ', 0, 0).compare(className, Qt::CaseInsensitive) == 0;
        return n;
    }
    std::vector<wmi::ObjectData> methodInputs() const
    {
        std::lock_guard lock(m_mutex);
        return m_inputs;
    }
    int connects() const
    {
        std::lock_guard lock(m_mutex);
        return m_connects;
    }
    // Empties the queries and the inputs but leaves the connection count running, so tests compare
    // connects() before and after.
    void clearLog()
    {
        std::lock_guard lock(m_mutex);
        m_queries.clear();
        m_inputs.clear();
    }

    std::unique_ptr<wmi::Session> connect(const wmi::ConnectRequest &request) override
    {
        std::shared_ptr<wmi::Provider> target;
        {
            std::lock_guard lock(m_mutex);
            // The target is copied under the lock and connected to after it is released, so a slow
            // connection does not block the log or a change of target.
            target = m_target;
            ++m_connects;
        }
        return std::make_unique<Session>(this, target->connect(request));
    }

private:
    class Session final : public wmi::Session {
    public:
        Session(Tap *tap, std::unique_ptr<wmi::Session> inner) : m_tap(tap), m_inner(std::move(inner)) {}
        wmi::QueryResult execQuery(const QString &wql, int flags) override
        {
            // The query is logged before the hook runs, so one that the hook refuses is still
            // counted. Hooks run without the mutex held and may therefore call the tap themselves.
            const auto hooks = m_tap->note(wql);
            if (hooks->beforeQuery)
                hooks->beforeQuery(wql);
            return m_inner->execQuery(wql, flags);
        }
        wmi::ObjectData getObject(const QString &path) override
        {
            // Object reads run their hook but are not logged.
            const auto hooks = m_tap->hooks();
            wmi::ObjectData object = m_inner->getObject(path);
            if (hooks->afterGet)
                hooks->afterGet(path, object);
            return object;
        }
        wmi::ClassDef getClass(const QString &className) override { return m_inner->getClass(className); }
        wmi::ObjectData execMethod(const QString &path, const QString &method,
                                   const std::optional<wmi::ObjectData> &in) override
        {
            // A call without input is logged as an empty object, so the size of methodInputs is
            // the number of calls made.
            const auto hooks = m_tap->note(in ? *in : wmi::ObjectData());
            wmi::ObjectData out = m_inner->execMethod(path, method, in);
            if (hooks->afterMethod)
                hooks->afterMethod(in ? *in : wmi::ObjectData(), out);
            return out;
        }
        QString putInstance(const wmi::ObjectData &o, int flags) override { return m_inner->putInstance(o, flags); }
        void deleteInstance(const QString &path) override { m_inner->deleteInstance(path); }

    private:
        Tap *m_tap;
        std::unique_ptr<wmi::Session> m_inner;
    };

    std::shared_ptr<const TapHooks> hooks() const
    {
        std::lock_guard lock(m_mutex);
        return m_hooks;
    }
    std::shared_ptr<const TapHooks> note(const QString &wql)
    {
        std::lock_guard lock(m_mutex);
        m_queries << wql;
        return m_hooks;
    }
    std::shared_ptr<const TapHooks> note(const wmi::ObjectData &in)
    {
        std::lock_guard lock(m_mutex);
        m_inputs.push_back(in);
        return m_hooks;
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<wmi::Provider> m_target;
    // Starts as an empty set and is never null, so sessions may use it without a check.
    std::shared_ptr<const TapHooks> m_hooks = std::make_shared<const TapHooks>();
    QStringList m_queries;
    std::vector<wmi::ObjectData> m_inputs;
    int m_connects = 0;
};

inline lab::MachineDescription machineOf(const QString &id, const QString &elementName,
                                         lab::MachineState state = lab::MachineState::Running)
{
    lab::MachineDescription m;
    m.id = id;
    m.elementName = elementName;
    m.state = state;
    // A fixed creation time in UTC, the same in every run and time zone.
    m.created = QDateTime(QDate(2025, 2, 14), QTime(9, 0), Qt::UTC);
    return m;
}

inline TWMIVersionType versionOf(lab::Generation g)
{
    switch (g) {
    case lab::Generation::W2008: return wmi2008;
    case lab::Generation::W2008R2: return wmi2008R2;
    case lab::Generation::W2008R2SP1: return wmi2008R2sp1;
    case lab::Generation::W2012: return wmi2012;
    default: return wmi2012R2;
    }
}

inline const char *nameOf(lab::Generation g)
{
    return lab::generationInfo(g).key;
}

class SummaryLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in before the component is made, so the component never works with
        // another one.
        platform::Clock::install(clock);
        manager = std::make_unique<THyperV_Manager>();
        // With the polling threads off, the log holds only reads the test itself asked for.
        manager->SetPollingThreads(false);
    }
    void TearDown() override
    {
        // The component goes first, while its host and clock still exist. The labs and the clock
        // it used follow.
        manager.reset();
        wmi::Directory::global()->remove(kHostName);
        labs.clear();
        platform::Clock::install(nullptr);
    }

    // The lab host with these machines, and the component's connected host item for it.
    THyperVServerItem *startHost(lab::Generation g, std::vector<lab::MachineDescription> machines)
    {
        generation = g;
        // Gives the tap a target before the host can be reached under its name.
        changeHost(std::move(machines));
        wmi::Directory::global()->add(kHostName, tap);
        host = manager->HyperVServerCollection()->Add();
        // Hosts from 2012 on are read in the v2 namespace, older ones in the namespace without it.
        const bool v2 = versionOf(g) >= wmi2012;
        {
            InventoryLock lock;
            host->FServerNameOrIP = kHostName;
            host->StringVMIPath = v2 ? QStringLiteral("root\\virtualization\\v2") : QStringLiteral("root\\virtualization");
        }
        host->FServerVersion = versionOf(g);
        // Set by hand, because refresh reads nothing from a host that is not connected.
        host->SetStatus(ssConnected);
        return host;
    }
    // The host as it is after a change on it: these machines now. The old build stays alive, so a
    // pass that still holds its connection finishes on it.
    void changeHost(std::vector<lab::MachineDescription> machines)
    {
        lab::HostDescription h;
        h.name = kHostName;
        h.generation = generation;
        h.machines = std::move(machines);
        h.switches = switches;
        // Earlier builds stay in the list until TearDown, which is what keeps them alive.
        labs.push_back(std::make_unique<lab::Lab>(lab::LabDescription{{h}}, lab::LabOptions{clock, QStringLiteral("labpc")}));
        tap->setTarget(labs.back()->host(kHostName));
    }
    // The newest build. A failure or heartbeat set on it does not carry over to the build a later
    // changeHost makes.
    lab::Host &labHost() const { return *labs.back()->host(kHostName); }

    // An empty machineName means all machines. resInfo lists the stages to run, and an empty one
    // asks for the light query. The result is false when the host was not read.
    bool refresh(const QString &machineName, const QString &resInfo, const QString &reqInfo = kAllRequest)
    {
        return manager->GetVMSummaryInformationInt(nullptr, machineName, host, resInfo, reqInfo, nullptr);
    }
    // Names of the host's machines in the component, in collection order.
    QStringList machineNames() const
    {
        InventoryLock lock;
        QStringList names;
        TVirtualMachineCollection *machines = manager->VirtualMachineCollection();
        for (int i = 0; i < machines->Count(); ++i)
            if (machines->GetItem(i)->FHost == host)
                names << machines->GetItem(i)->FName;
        return names;
    }
    TVirtualMachineItem *machine(const QString &name) const
    {
        return manager->VirtualMachineCollection()->ItemByName(host, name);
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<THyperV_Manager> manager;
    std::shared_ptr<Tap> tap = std::make_shared<Tap>();
    std::vector<std::unique_ptr<lab::Lab>> labs;
    lab::Generation generation = lab::Generation::W2012R2;
    // Copied into the host description by changeHost, so it has to be filled before startHost or
    // changeHost.
    std::vector<lab::SwitchDescription> switches;   // the host's, for the machines' adapters
    THyperVServerItem *host = nullptr;
};

} // namespace summarytest
