// The state change and the guest shutdown against lab hosts of both generations: what the host
// did with the machine once its clock moved, and what the operations answered.
#include "SummaryLabFixture.h"

#include "lab/MachineStates.h"

#include <thread>

namespace {

using namespace summarytest;
using lab::MachineState;

const QString kVm = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");

class StateChangeTest : public SummaryLabTest, public ::testing::WithParamInterface<lab::Generation> {
protected:
    THyperVServerItem *start(MachineState state, const QString &guestOS = {})
    {
        lab::MachineDescription m = machineOf(kVm, QStringLiteral("VM"), state);
        m.guestOS = guestOS;
        THyperVServerItem *h = startHost(GetParam(), {m});
        TVirtualMachineItem *vm = manager->VirtualMachineCollection()->Add(h, versionOf(GetParam()));
        vm->SetName(kVm);
        return h;
    }
    // The machine's state on the host once every transition had its time.
    std::optional<MachineState> settledState()
    {
        clock->advance(10000);
        return labHost().withState([](lab::HostState &s) -> std::optional<MachineState> {
            s.settleMachines();
            const lab::MachineRuntime *m = s.machine(kVm);
            return m ? std::optional(m->state()) : std::nullopt;
        });
    }
};

TEST_P(StateChangeTest, EachRequestedStateMovesTheMachineOnTheHost)
{
    struct Case {
        MachineState from;
        qint32 request;   // as the callers pass it, to hosts of both generations
        bool accepted;
        MachineState to;
    };
    const Case cases[] = {
        {MachineState::Off, 2, true, MachineState::Running},
        {MachineState::Running, 3, true, MachineState::Off},
        {MachineState::Running, 6, true, MachineState::Saved},
        {MachineState::Running, 9, true, MachineState::Paused},
        {MachineState::Running, 10, true, MachineState::Running},
        {MachineState::Running, 11, true, MachineState::Running},
        {MachineState::Paused, 2, true, MachineState::Running},
        {MachineState::Saved, 2, true, MachineState::Running},
        {MachineState::Saved, 3, true, MachineState::Off},
        // What the machine cannot do now is refused and answered False.
        {MachineState::Off, 9, false, MachineState::Off},
        {MachineState::Off, 6, false, MachineState::Off},
        {MachineState::Running, 2, false, MachineState::Running},
        {MachineState::Saved, 9, false, MachineState::Saved},
        {MachineState::Running, 4, false, MachineState::Running},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << int(c.from) << " request " << c.request);
        THyperVServerItem *h = start(c.from);
        EXPECT_EQ(manager->SetMachineStateInt(nullptr, kVm, c.request, h), c.accepted);
        EXPECT_EQ(settledState(), c.to);
        EXPECT_EQ(h->Status(), ssConnected);
        TearDown();
        SetUp();
    }
}

TEST_P(StateChangeTest, TheSummaryPollShowsTheTransitionAndThenTheNewState)
{
    THyperVServerItem *h = start(MachineState::Off);
    const bool v1 = versionOf(GetParam()) < wmi2012;
    ASSERT_TRUE(manager->SetMachineStateInt(nullptr, kVm, 2, h));
    ASSERT_TRUE(refresh(kVm, QStringLiteral("0")));
    EXPECT_EQ(machine(kVm)->EnabledState(), v1 ? 32770 : 10);
    clock->advance(2000);
    ASSERT_TRUE(refresh(kVm, QStringLiteral("0")));
    EXPECT_EQ(machine(kVm)->EnabledState(), 2);
    ASSERT_TRUE(manager->SetMachineStateInt(nullptr, kVm, 6, h));
    clock->advance(2000);
    ASSERT_TRUE(refresh(kVm, QStringLiteral("0")));
    EXPECT_EQ(machine(kVm)->EnabledState(), v1 ? 32769 : 6);
}

TEST_P(StateChangeTest, ANameTheHostDoesNotKnowOrAHostNotConnectedSendsNothingAndAnswersFalse)
{
    THyperVServerItem *h = start(MachineState::Off);
    EXPECT_FALSE(manager->SetMachineStateInt(nullptr, QStringLiteral("BBBBBBBB-0000-0000-0000-000000000009"), 2, h));
    // A Name with a quote in it stays inside its literal.
    EXPECT_FALSE(manager->SetMachineStateInt(nullptr, kVm + QStringLiteral("\" OR Name <> \""), 2, h));
    EXPECT_FALSE(manager->ShutdownMachineInt(nullptr, QStringLiteral("BBBBBBBB-0000-0000-0000-000000000009"), QStringLiteral("x"), h));
    h->SetStatus(ssConnecting);
    EXPECT_FALSE(manager->SetMachineStateInt(nullptr, kVm, 2, h));
    EXPECT_EQ(settledState(), MachineState::Off);
    EXPECT_EQ(tap->queriesOf(QStringLiteral("Msvm_ComputerSystem")), 2);
}

TEST_P(StateChangeTest, AnAnswerWithANullReturnValueIsNoAcceptance)
{
    THyperVServerItem *h = start(MachineState::Off);
    tap->setHooks({{}, [](const wmi::ObjectData &, wmi::ObjectData &out) {
        if (wmi::PropertyData *p = out.property(QStringLiteral("ReturnValue")))
            p->value = wmi::Value::null(wmi::CimType::UInt32, false);
    }});
    EXPECT_FALSE(manager->SetMachineStateInt(nullptr, kVm, 2, h));
    tap->setHooks({});
}

TEST_P(StateChangeTest, AnUnreachableHostAnswersFalseAndKeepsItsStatus)
{
    THyperVServerItem *h = start(MachineState::Off);
    labHost().setDown(true);
    EXPECT_FALSE(manager->SetMachineStateInt(nullptr, kVm, 2, h));
    EXPECT_FALSE(manager->ShutdownMachineInt(nullptr, kVm, QStringLiteral("Just do it..."), h));
    EXPECT_EQ(h->Status(), ssConnected);
}

TEST_P(StateChangeTest, TheGuestShutsDownForcedWithTheReasonGiven)
{
    THyperVServerItem *h = start(MachineState::Running, QStringLiteral("Windows Server 2012 R2 Standard"));
    EXPECT_TRUE(manager->ShutdownMachineInt(nullptr, kVm, QStringLiteral("Just do it..."), h));
    const std::vector<wmi::ObjectData> inputs = tap->methodInputs();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].property(QStringLiteral("Reason"))->value.toString(), QStringLiteral("Just do it..."));
    EXPECT_TRUE(inputs[0].property(QStringLiteral("Force"))->value.toBool());
    EXPECT_EQ(settledState(), MachineState::Off);
    // Off, the guest has no shutdown component left to ask.
    EXPECT_FALSE(manager->ShutdownMachineInt(nullptr, kVm, QStringLiteral("Just do it..."), h));
}

TEST_P(StateChangeTest, APausedGuestRefusesToShutDown)
{
    THyperVServerItem *h = start(MachineState::Paused, QStringLiteral("Windows Server 2012 R2 Standard"));
    EXPECT_FALSE(manager->ShutdownMachineInt(nullptr, kVm, QStringLiteral("Just do it..."), h));
    EXPECT_EQ(settledState(), MachineState::Paused);
}

TEST_P(StateChangeTest, TheBlockingFormsAnswerTheWorkersResult)
{
    THyperVServerItem *h = start(MachineState::Running, QStringLiteral("Windows Server 2012 R2 Standard"));
    // Refused before any thread while the host or the component is inactive.
    EXPECT_FALSE(manager->SetMachineState(h, kVm, 9));
    manager->SetActive(true);
    h->SetActive(true);
    EXPECT_TRUE(manager->SetMachineState(h, kVm, 9));
    EXPECT_EQ(settledState(), MachineState::Paused);
    EXPECT_TRUE(manager->SetMachineState(kVm, 2, h));
    EXPECT_EQ(settledState(), MachineState::Running);
    EXPECT_FALSE(manager->SetMachineState(h, kVm, 2)) << "already running";
    EXPECT_TRUE(manager->ShutdownMachine(h, kVm, QStringLiteral("Just do it...")));
    EXPECT_EQ(settledState(), MachineState::Off);
    // A host still connecting runs a worker that refuses: False without a time-out.
    h->SetStatus(ssConnecting);
    const qint64 before = clock->monotonicMs();
    EXPECT_FALSE(manager->SetMachineState(h, kVm, 2));
    EXPECT_LT(clock->monotonicMs() - before, manager->WMILocatorTimeOutMilliSec());
    EXPECT_EQ(h->Status(), ssConnecting);
    manager->SetActive(false);
}

TEST_P(StateChangeTest, AHostTooSlowForTheWaitIsMarkedOfflineThoughItCarriesTheRequestOutLater)
{
    THyperVServerItem *h = start(MachineState::Off);
    manager->SetWMILocatorTimeOutMilliSec(3000);
    manager->SetActive(true);
    h->SetActive(true);
    labHost().setSlowMs(2000);   // each call: the connection, the query, the method
    EXPECT_FALSE(manager->SetMachineState(h, kVm, 2));
    EXPECT_EQ(h->Status(), ssOffline);
    manager->SetActive(false);
    // The worker goes on alone; time moves whenever it waits for the slow host.
    labHost().setSlowMs(0);
    for (long spins = 0; h->RunningWorkers > 0 && spins < 100000000; ++spins) {
        if (clock->blockedWaiters() > 0)
            clock->advance(2000);
        std::this_thread::yield();
    }
    EXPECT_EQ(h->RunningWorkers, 0);
    EXPECT_EQ(settledState(), MachineState::Running);
}

INSTANTIATE_TEST_SUITE_P(Generations, StateChangeTest, ::testing::Values(lab::Generation::W2008R2, lab::Generation::W2012R2),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

} // namespace
