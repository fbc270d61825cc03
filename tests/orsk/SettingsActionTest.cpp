// "Settings..." on a machine: its settings window opens on the machine's hardware, once per
// machine: asked again, the open window comes to the front; closed, the next request opens anew.
#include "ManagementFixture.h"

#include "dialogs/settings/TVMSettings.h"

namespace {

const char *kLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV12", "generation": "2012R2", "machines": [
    { "name": "6F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", "elementName": "ONE", "state": "off" },
    { "name": "6F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F1", "elementName": "TWO", "state": "running" } ] } ] })";

class SettingsActionTest : public ManagementFixture {
protected:
    // The order matters. labJson is set before the base SetUp, and the shell is started before a
    // host can be registered with its engine. The polling threads are switched off before the host
    // connects, so the machine list is filled by the explicit refresh at the end and not by
    // background timing.
    void SetUp() override
    {
        labJson = kLab;
        ManagementFixture::SetUp();
        startShell();
        engine().SetPollingThreads(false);
        host = registerHost(QStringLiteral("HV12"));
        host->Connect(-1);
        window().RefreshClick();
    }
    // Looks the machine up by its display name, on this test's host only. The test asserts both
    // results before it uses them.
    TVirtualMachineItem *machineNamed(const char *name)
    {
        return engine().VirtualMachineCollection()->ItemByElementName(host, QLatin1String(name));
    }
    THyperVServerItem *host = nullptr;
};

TEST_F(SettingsActionTest, OneWindowPerMachine)
{
    TVirtualMachineItem *one = machineNamed("ONE");
    TVirtualMachineItem *two = machineNamed("TWO");
    ASSERT_TRUE(one && two);
    window().SetCMachine(one);
    window().Settings1Click();
    auto *first = qobject_cast<TVMSettings *>(window().SettingsDialogOf(one->ItemSerial));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->Panel1->text(), QStringLiteral("ONE"));
    EXPECT_EQ(first->DevTree->topLevelItem(4)->text(0), QStringLiteral("IDE Controller 0"));
    EXPECT_GE(first->DevTree->topLevelItem(4)->childCount(), 1) << "its drives are read before it opens";

    window().Settings1Click();
    EXPECT_EQ(window().SettingsDialogOf(one->ItemSerial), first) << "the same window again";

    window().SetCMachine(two);
    window().Settings1Click();
    QWidget *second = window().SettingsDialogOf(two->ItemSerial);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);

    // close() only schedules the deletion, and no event loop runs here to carry it out, so the
    // deferred delete events are sent by hand. The QPointer then turns null, while first is left
    // dangling and must not be used again.
    const QPointer<TVMSettings> closed(first);
    first->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull()) << "freed at its close";
    EXPECT_EQ(window().SettingsDialogOf(one->ItemSerial), nullptr);
    window().SetCMachine(one);
    window().Settings1Click();
    // Only the existence of a window is checked, because a new one may be given the address of the
    // freed one and a comparison with first would prove nothing.
    EXPECT_NE(window().SettingsDialogOf(one->ItemSerial), nullptr);
}

} // namespace
