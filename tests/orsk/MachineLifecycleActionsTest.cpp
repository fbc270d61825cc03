// "Remove VM" and "New VM" of the tree's pop-up menu against lab hosts of both generations: an off
// machine leaves the lab and the tree, a running one is refused with its item kept, and every host
// that was active is active again afterwards.
#include "ActionsFixture.h"

#include "dialogs/wizards/TNewVMXiz.h"

using namespace actionstest;

// Checks removal and creation from both ends: labHas asks the lab host whether the machine exists,
// while machine() asks the engine for its item. The tests make a machine current, run the menu
// action or its handler, and read the recorded message boxes. They finish with expectHostsActive,
// which catches polling that an action paused and did not resume.
class MachineLifecycleActionsTest : public ActionsTest {
protected:
    // Looks the machine up inside withState, in the lab's own data, so the answer does not depend
    // on what the engine has polled so far; a null pointer means the lab no longer has it.
    bool labHas(const char *host, const QString &id)
    {
        return labHosts().host(QString::fromLatin1(host))->withState([&](lab::HostState &s) { return s.machine(id) != nullptr; });
    }
    // Hosts that are not connected are passed over, as they need not be active; the engine's own
    // flags must be set in either case.
    void expectHostsActive()
    {
        THyperVServerCollection *hosts = engine().HyperVServerCollection();
        for (int i = 0; i < hosts->Count(); ++i)
            if (hosts->GetItem(i)->Status() == ssConnected)
                EXPECT_TRUE(hosts->GetItem(i)->Active()) << hosts->GetItem(i)->FServerNameOrIP.toStdString();
        EXPECT_TRUE(engine().Active());
        EXPECT_TRUE(engine().PollMachinesActive());
        EXPECT_TRUE(engine().PollFocusedMachineActive());
    }
};

TEST_F(MachineLifecycleActionsTest, RemovingAnOffMachineTakesItFromTheLabAndTheTree)
{
    for (const auto &[hostName, id] : {std::pair{"HV12", kRun12}, std::pair{"HV08", kRun08}}) {
        SCOPED_TRACE(hostName);
        THyperVServerItem *h = connectedHost(QString::fromLatin1(hostName));
        TVirtualMachineItem *m = machine(h, id);
        ASSERT_TRUE(m);
        current(m);
        ASSERT_TRUE(window().RemoveVM1->isEnabled());
        // Emptied right before the action, so the count of one below covers the confirmation and
        // nothing earlier.
        messages.clear();
        window().RemoveVM1->trigger();
        ASSERT_FALSE(messages.isEmpty());
        EXPECT_TRUE(messages.at(0).startsWith(QStringLiteral("Remove machine \""))) << messages.at(0).toStdString();
        EXPECT_EQ(messages.size(), 1) << messages.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(labHas(hostName, id));
        // Checked before the poll, so the item has to go with the action itself; the second check
        // shows that a poll does not bring it back.
        EXPECT_EQ(machine(h, id), nullptr);
        pollMachines(h);
        EXPECT_EQ(machine(h, id), nullptr) << "the host no longer lists it";
        expectHostsActive();
    }
}

TEST_F(MachineLifecycleActionsTest, ARunningMachineIsRefusedBeforeAnythingIsSentAndKeepsItsItem)
{
    THyperVServerItem *h = connectedHost(QStringLiteral("HV12"));
    TVirtualMachineItem *m = machine(h, kSnap12);
    ASSERT_TRUE(m);
    current(m);
    EXPECT_FALSE(window().RemoveVM1->isEnabled()) << "the menu offers no removal of a running machine";
    // A machine that started after the menu was shown: the handler itself refuses.
    messages.clear();
    window().RemoveVM1Click();
    // Two boxes are expected: the refusal is the second, after the one at index 0.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages.at(1).contains(QStringLiteral("off or saved"))) << messages.at(1).toStdString();
    EXPECT_TRUE(labHas("HV12", kSnap12));
    EXPECT_EQ(machine(h, kSnap12), m);
    EXPECT_TRUE(rowOf(m).isValid());
    expectHostsActive();
}

TEST_F(MachineLifecycleActionsTest, NewVMOpensTheWizardOnTheCurrentHostAndLeavesEveryHostActive)
{
    THyperVServerItem *h = connectedHost(QStringLiteral("HV12"));
    current(machine(h, kRun12));
    bool shown = false;
    onModal<TNewVMXiz>([&](TNewVMXiz &w) {
        shown = w.Host() == h;
        // Rejecting closes the wizard without creating a machine, which lets the blocked trigger()
        // return.
        w.reject();
    });
    ASSERT_TRUE(window().NewVM1->isEnabled());
    window().NewVM1->trigger();
    EXPECT_TRUE(shown);
    expectHostsActive();
    EXPECT_TRUE(engine().PollJobsActive());
}
