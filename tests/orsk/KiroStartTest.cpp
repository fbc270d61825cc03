// Orsk starts Kiro: Shift with a machine's console, "Connect" on a host. Each value is one
// argument, the password is in the started process's environment only, and a missing Kiro is
// said before the console opens in a tab instead.
#include "ManagementFixture.h"

#include "kiro/KiroStart.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryTreeModel.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// In the JSON the backslashes are escapes, so the user is LAB\admin and the password is p w"x. Its
// space and quote would expose a value that was split or quoted on the way. The machine is looked
// up as WEB12 but handed to Kiro by its GUID name.
const char *kKiroLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV12", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "p w\"x" },
    "machines": [ { "name": "7C21A0B5-3E4F-4A6B-8D9C-1F2E3D4C5B01", "elementName": "WEB12", "state": "running" } ] } ] })";

struct Start {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
};

class KiroStartTest : public ManagementFixture {
protected:
    void SetUp() override
    {
        labJson = kKiroLab;
        ManagementFixture::SetUp();
        startShell();
        engine().SetPollingThreads(false);
        ASSERT_TRUE(folder.isValid());
        // The folder starts empty, so Kiro counts as missing until a test calls placeKiro().
        ThvMGMMainF::KiroDirectory = folder.path();
        // Records each start and reports success, so no process runs. The lambda holds this
        // fixture and must be replaced before the fixture is destroyed.
        ThvMGMMainF::StartProcess = [this](const QString &p, const QStringList &a, const QProcessEnvironment &e) {
            starts.push_back({p, a, e});
            return true;
        };
        // Reads shift at the time of the call, so a test can still change it after SetUp.
        ThvMGMMainF::KeyboardModifiers = [this] { return shift ? Qt::ShiftModifier : Qt::NoModifier; };
        host = registerHost(QStringLiteral("HV12"), QStringLiteral("LAB\\admin"), QStringLiteral("p w\"x"));
        host->Connect(-1);
        window().RefreshClick();
        machine = engine().VirtualMachineCollection()->ItemByElementName(host, QStringLiteral("WEB12"));
        // A fatal failure here makes GoogleTest skip the test body, which can therefore use
        // machine without a check.
        ASSERT_TRUE(machine);
    }
    void TearDown() override
    {
        // These hooks are static and outlive the test; left set, they would point into a destroyed
        // fixture or a deleted folder.
        ThvMGMMainF::KiroDirectory.clear();
        ThvMGMMainF::KeyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
        ThvMGMMainF::StartProcess = nullptr;
        ManagementFixture::TearDown();
    }
    void placeKiro()
    {
        QFile kiro(folder.filePath(QStringLiteral("kiro")));
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_TRUE(kiro.open(QIODevice::WriteOnly));
        kiro.write("#!/bin/sh\n");
        kiro.close();
        kiro.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    static void expectNoPassword(const Start &s)
    {
        // Searches for the part before the quote, so a password whose quote was escaped is found
        // too.
        for (const QString &a : s.arguments)
            EXPECT_FALSE(a.contains(QStringLiteral("p w"))) << qPrintable(a);
        EXPECT_EQ(s.environment.value(QString::fromLatin1(kiro::kPasswordVariable)), "p w\"x");
    }

    QTemporaryDir folder;
    std::vector<Start> starts;
    bool shift = true;
    THyperVServerItem *host = nullptr;
    TVirtualMachineItem *machine = nullptr;
};

TEST_F(KiroStartTest, ShiftWithAConsoleStartsKiroForTheMachine)
{
    placeKiro();
    window().ConnectRDP(machine, false);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].program, folder.filePath(QStringLiteral("kiro")));
    EXPECT_EQ(starts[0].arguments, (QStringList{"Host=HV12", "Username=LAB\\admin", "VMName=7C21A0B5-3E4F-4A6B-8D9C-1F2E3D4C5B01"}));
    expectNoPassword(starts[0]);
    EXPECT_FALSE(window().FindRdpTabSheet(machine));   // no tab
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(KiroStartTest, AMissingKiroIsSaidAndTheConsoleOpensInATab)
{
    // Shift is still held as in the test above; only the absent file sends the console to a tab.
    window().ConnectRDP(machine, false);
    EXPECT_TRUE(starts.empty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Error, Failed to find \"") + folder.path() + QStringLiteral("/kiro\"! You may have to reinstall."));
    EXPECT_TRUE(window().FindRdpTabSheet(machine));
}

TEST_F(KiroStartTest, KiroIsToldWhereOrsksLabIsServed)
{
    placeKiro();
    ThvMGMMainF::LabSocket = folder.filePath(QStringLiteral("orsk-lab.sock"));
    window().ConnectRDP(machine, false);
    // Cleared before the ASSERT below, which may return early, because TearDown does not reset
    // this static.
    ThvMGMMainF::LabSocket.clear();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].environment.value(QString::fromLatin1(kiro::kLabSocketVariable)), folder.filePath(QStringLiteral("orsk-lab.sock")));
}

TEST_F(KiroStartTest, ConnectOnAHostStartsKiroForItsDesktop)
{
    shift = false;
    // ConnectClick() takes no argument, so the host is chosen by making its row current.
    window().MainTree->setCurrentIndex(window().TreeModel->indexOf(orsk::keyOf(host)));
    window().ConnectClick();
    ASSERT_EQ(starts.size(), 1u);
    // Without a VMName the start is for the host itself. No Kiro file was placed, and the start is
    // expected all the same.
    EXPECT_EQ(starts[0].arguments, (QStringList{"Host=HV12", "Username=LAB\\admin"}));
    expectNoPassword(starts[0]);
}

TEST_F(KiroStartTest, WithoutShiftTheConsoleOpensInATab)
{
    // With Kiro in place, the released Shift is the only reason for the tab.
    placeKiro();
    shift = false;
    window().ConnectRDP(machine, false);
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(window().FindRdpTabSheet(machine));
}

} // namespace
