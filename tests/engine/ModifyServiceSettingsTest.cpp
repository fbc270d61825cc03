// The host's default folders changed and read back, on hosts of both generations: what the host
// accepts gives True and shows in GetServiceSettings, what it refuses gives False and changes
// nothing.
#include "ConnectTestSupport.h"

#include "engine/core/PropertyBag.h"

namespace {

const QByteArray kLab = R"({"hosts": [
    {"name": ".", "generation": "2012R2"},
    {"name": "HV08", "generation": "2008R2SP1"},
    {"name": "HV12", "generation": "2012R2", "credentials": {"user": "LAB\\hvadmin", "password": "pw"}}]})";
const QString kVmRoot = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V");
const QString kVhdRoot = QStringLiteral("C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks");

class ModifyServiceSettingsTest : public connecttest::LabEngine<THyperV_Manager>,
                                  public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        LabEngine::SetUp();
        startLab(kLab);
        hv = addHost(QString::fromLatin1(GetParam()), ssNotConnected, false);
        hv->SetUserName(QStringLiteral("LAB\\hvadmin"));
        hv->SetPassword(QStringLiteral("pw"));
        ASSERT_EQ(hv->ConnectInt(), ssConnected);
        stampsBefore = stamps();
    }

    std::vector<platform::TDateTime> stamps() const
    {
        return {hv->LastGot_Msvm_ComputerSystem, hv->LastGot_Msvm_HeartbeatComponent,
                hv->LastGot_Msvm_VirtualSystemsettingData, hv->LastGotConcreteJobs, hv->LastPoll};
    }
    static TPropertyBag bag(const QString &vmPath, const QString &vhdPath)
    {
        TPropertyBag b;
        if (!vhdPath.isNull())
            b.Add(QStringLiteral("DefaultVirtualHardDiskPath"), vhdPath);
        if (!vmPath.isNull())
            b.Add(QStringLiteral("DefaultExternalDataRoot"), vmPath);
        return b;
    }
    // The folders as the host reports them now.
    std::pair<QString, QString> readBack()
    {
        EXPECT_TRUE(manager->GetServiceSettings(nullptr, hv));
        return {hv->DefaultVMPath(), hv->DefaultVHDPath()};
    }

    THyperVServerItem *hv = nullptr;
    std::vector<platform::TDateTime> stampsBefore;
};

TEST_P(ModifyServiceSettingsTest, AcceptedFoldersComeBackAndThePollsStartAfresh)
{
    clock->advance(5000);
    const TPropertyBag both = bag(QStringLiteral("C:\\Hyper-V\\Machines"), QStringLiteral("C:\\Hyper-V\\Disks"));
    EXPECT_TRUE(manager->ModifyServiceSettings(nullptr, hv, &both));
    const std::vector<platform::TDateTime> after = stamps();
    for (const platform::TDateTime stamp : after)
        EXPECT_NEAR(stamp, platform::incMilliSeconds(clock->now(), -65000), 1e-9);
    EXPECT_EQ(readBack(), std::make_pair(QStringLiteral("C:\\Hyper-V\\Machines"), QStringLiteral("C:\\Hyper-V\\Disks")));
    EXPECT_EQ(both.Count(), 2);   // the caller's bag as it was

    // A bag with one folder leaves the other as it is.
    const TPropertyBag one = bag(QStringLiteral("C:\\Elsewhere"), QString());
    EXPECT_TRUE(manager->ModifyServiceSettings(nullptr, hv, &one));
    EXPECT_EQ(readBack(), std::make_pair(QStringLiteral("C:\\Elsewhere"), QStringLiteral("C:\\Hyper-V\\Disks")));
}

TEST_P(ModifyServiceSettingsTest, ARefusedChangeGivesFalseAndTheFoldersStay)
{
    const struct {
        const char *what;
        QString vm, vhd;
    } cases[] = {
        {"a drive the host lacks", QStringLiteral("Q:\\VMs"), QStringLiteral("C:\\Disks")},
        {"a relative folder", QStringLiteral("C:\\VMs"), QStringLiteral("Disks")},
        {"an empty folder", QString(QLatin1String("")), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const TPropertyBag b = bag(c.vm, c.vhd);
        EXPECT_FALSE(manager->ModifyServiceSettings(nullptr, hv, &b));
        EXPECT_EQ(readBack(), std::make_pair(kVmRoot, kVhdRoot));
    }
}

TEST_P(ModifyServiceSettingsTest, OnlyAConnectedHostIsAsked)
{
    const TPropertyBag b = bag(QStringLiteral("C:\\VMs"), QStringLiteral("C:\\Disks"));
    for (const TServerStatusType status : {ssConnecting, ssNotConnected, ssOffline}) {
        hv->SetStatus(status);
        EXPECT_FALSE(manager->ModifyServiceSettings(nullptr, hv, &b));
        EXPECT_EQ(stamps(), stampsBefore);
    }
    hv->SetStatus(ssConnected);
    EXPECT_EQ(readBack(), std::make_pair(kVmRoot, kVhdRoot));

    // A host that went down meanwhile: False, and the stamps keep their values.
    labHost(GetParam()).setDown(true);
    EXPECT_FALSE(manager->ModifyServiceSettings(nullptr, hv, &b));
    EXPECT_EQ(stamps(), stampsBefore);
    EXPECT_FALSE(manager->ModifyServiceSettings(nullptr, nullptr, &b));
}

INSTANTIATE_TEST_SUITE_P(Generations, ModifyServiceSettingsTest, ::testing::Values("HV08", "HV12"));

using ModifyServiceSettingsJobTest = connecttest::LabEngine<THyperV_Manager>;

TEST_F(ModifyServiceSettingsJobTest, AJobThatHasNotCompletedIsNoSuccess)
{
    // The 2012 generation changes the folders by a job of some 250 ms; a caller that may wait
    // only 100 ms does not hear that it worked.
    startLab(kLab);
    THyperVServerItem *hv = addHost(QStringLiteral("HV12"), ssNotConnected, false);
    hv->SetUserName(QStringLiteral("LAB\\hvadmin"));
    hv->SetPassword(QStringLiteral("pw"));
    ASSERT_EQ(hv->ConnectInt(), ssConnected);
    manager->SetWMILocatorTimeOutMilliSec(100);
    TPropertyBag b;
    b.Add(QStringLiteral("DefaultExternalDataRoot"), QStringLiteral("C:\\Later"));
    EXPECT_FALSE(manager->ModifyServiceSettings(nullptr, hv, &b));
    clock->advance(1000);
    EXPECT_TRUE(manager->GetServiceSettings(nullptr, hv));
    EXPECT_EQ(hv->DefaultVMPath(), QStringLiteral("C:\\Later"));
}

} // namespace
