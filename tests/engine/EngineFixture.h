/*
 * Each test gets a fresh SpyManager, built after the manual clock is installed and freed before
 * that clock is taken out again, so the component lives on one clock from start to end. The add
 * helpers go through the manager's own collections and return plain pointers into them, so a test
 * must not use one after the manager is gone. The two overridden reads ignore the WMI connection,
 * answer true and note what they were asked for.
 */
#pragma once
// A component on a hand-driven clock, with helpers that register hosts and machines the way the
// engine's own reads do, and a spy on the summary and memory reads that selection and the memory
// accessor start.
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

struct SummaryCall {
    QString machineName;
    THyperVServerItem *server;
    QString resInfo;
    QString reqInfo;
};

class SpyManager : public THyperV_Manager {
public:
    // Its overrides are called by the threads: they stop before this part goes.
    ~SpyManager() override { BeforeDestruction(); }
    bool GetVMSummaryInformationInt(wmi::SWbemServices *, const QString &AMachineName, THyperVServerItem *AServer,
                                    const QString &ResInfo, const QString &ReqInfo, TServerThread *) override
    {
        summaryCalls.push_back({AMachineName, AServer, ResInfo, ReqInfo});
        return true;
    }
    bool GetVirtualMachineMemoryInt(wmi::SWbemServices *, const QString &MachineName, THyperVServerItem *AServer) override
    {
        // A memory read has no info lists, so the last two fields of the shared record stay empty.
        memoryCalls.push_back({MachineName, AServer, {}, {}});
        // Above 0, the read also stores this amount in the machine's item; at the default 0, or
        // when the host has no machine of that name, the call is only recorded.
        if (memoryReadGives > 0)
            if (TVirtualMachineItem *m = VirtualMachineCollection()->ItemByName(AServer, MachineName))
                m->SetMemoryVirtualQuantity(memoryReadGives);
        return true;
    }

    std::vector<SummaryCall> summaryCalls;
    std::vector<SummaryCall> memoryCalls;
    double memoryReadGives = 0;
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::install(clock);
        manager = std::make_unique<SpyManager>();
        manager->SetPollingThreads(false);
    }
    void TearDown() override
    {
        manager.reset();
        platform::Clock::install(nullptr);
    }

    THyperVServerItem *addHost(const QString &name, TServerStatusType status = ssConnected)
    {
        THyperVServerItem *host = manager->HyperVServerCollection()->Add();
        host->SetServerNameOrIP(name);
        // The status is written straight into the item, so the host counts as connected although
        // no connection was made.
        host->SetStatus(status);
        return host;
    }
    TVirtualMachineItem *addMachine(THyperVServerItem *host, const QString &name, const QString &elementName = {})
    {
        TVirtualMachineItem *machine = manager->VirtualMachineCollection()->Add(host, wmi2012R2);
        machine->SetName(name);
        machine->SetElementName(elementName);
        return machine;
    }
    THyperVClusterItem *addCluster(const QString &name)
    {
        THyperVClusterItem *cluster = manager->HyperVClusterCollection()->Add();
        cluster->SetClusterNameOrIP(name);
        return cluster;
    }
    int machineCount() const { return manager->VirtualMachineCollection()->Count(); }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<SpyManager> manager;
};
