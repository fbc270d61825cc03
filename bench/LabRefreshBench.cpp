// The lab's own cost of one all-machine refresh as a console makes it (the machine, heartbeat and
// setting-data reads, one summary call per machine, one walk from each machine to its settings,
// the jobs), for hosts of 20, 200 and 2,000 machines: it should grow with the machines, not with
// their square. And the load of one host of 1,000 and 10,000 machines from its lab file, which
// Orsk does at its start.
#include "lab/Lab.h"
#include "platform/Clock.h"
#include "wmi/Provider.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using wmi::Value;

std::unique_ptr<lab::Lab> bigLab(int machines, const char *generation)
{
    const QByteArray json = QStringLiteral(R"({"hosts": [{"name": "big", "generation": "%1", "generateMachines": %2}]})")
                                .arg(QLatin1String(generation)).arg(machines).toUtf8();
    return lab::Lab::fromJson(json, {std::make_shared<platform::ManualClock>(), QStringLiteral("labpc")});
}

void refresh(lab::Lab &lab, bool v1)
{
    wmi::ConnectRequest r;
    r.server = QStringLiteral("big");
    r.nameSpace = v1 ? QStringLiteral("root\\virtualization") : QStringLiteral("root\\virtualization\\v2");
    auto s = lab.host(QStringLiteral("big"))->connect(r);
    const auto machines = s->execQuery("SELECT * FROM Msvm_ComputerSystem WHERE Caption <> \"Hosting Computer System\"", 0);
    s->execQuery("SELECT SystemName,StatusDescriptions FROM Msvm_HeartbeatComponent", 0);
    s->execQuery("SELECT * FROM Msvm_VirtualSystemsettingData", 0);
    const QString service = s->execQuery("SELECT * FROM Msvm_VirtualSystemManagementService", 0).objects.at(0).path();
    const auto settings = s->execQuery(v1 ? "SELECT SystemName,SettingType FROM Msvm_VirtualSystemsettingData WHERE SettingType = 3"
                                          : "SELECT ConfigurationID,VirtualSystemType FROM Msvm_VirtualSystemsettingData "
                                            "WHERE VirtualSystemType = 'Microsoft:Hyper-V:System:Realized'", 0);
    std::vector<Value> codes;
    for (uint32_t c : {0, 1, 2, 3, 4, 100, 101, 102, 103, 104, 105, 106, 109, 110, 111, 112, 113})
        codes.push_back(Value::uint32(c));
    for (const wmi::ObjectData &o : settings.objects) {
        wmi::ObjectData in;
        in.className = "__PARAMETERS";
        in.properties.push_back({"SettingData", Value::array(wmi::CimType::Reference, {Value::reference(o.path())})});
        in.properties.push_back({"RequestedInformation", Value::array(wmi::CimType::UInt32, codes)});
        s->execMethod(service, "GetSummaryInformation", in);
    }
    for (const wmi::ObjectData &m : machines.objects)
        s->execQuery(QStringLiteral("ASSOCIATORS OF {%1} WHERE ResultClass = Msvm_VirtualSystemSettingData").arg(m.path()), 0);
    s->execQuery("SELECT * FROM Msvm_ConcreteJob", 0);
}

void BM_LabRefresh(benchmark::State &state, const char *generation, bool v1)
{
    auto lab = bigLab(int(state.range(0)), generation);
    for (auto _ : state)
        refresh(*lab, v1);
    state.SetComplexityN(state.range(0));
}

void BM_LabLoad(benchmark::State &state, const char *generation)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bigLab(int(state.range(0)), generation));
}

BENCHMARK_CAPTURE(BM_LabLoad, v2_2012R2, "2012R2")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LabLoad, v1_2008R2SP1, "2008R2SP1")->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_LabRefresh, v1_2008R2SP1, "2008R2SP1", true)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_CAPTURE(BM_LabRefresh, v2_2012R2, "2012R2", false)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
