// ModifyServiceSettings of both generations: the folders a host takes, those it refuses, and when
// the change shows in Msvm_VirtualSystemManagementServiceSettingData.
#include "CimTestSupport.h"

#include "lab/ServiceSettings.h"
#include "wmi/CimXml.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::makeLab;
using labtest::returnValue;
using labtest::textOf;
using wmi::Value;

const QByteArray kLab = R"({"hosts": [{"name": "HV08", "generation": "2008R2"}, {"name": "HV12", "generation": "2012R2"}]})";
const QString kVmRoot = QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Hyper-V");
const QString kVhdRoot = QStringLiteral("C:\\Users\\Public\\Documents\\Hyper-V\\Virtual Hard Disks");

struct Generation {
    const char *host, *nameSpace;
    bool withJob;
};
const Generation kGenerations[] = {{"HV08", "root\\virtualization", false}, {"HV12", "root\\virtualization\\v2", true}};

class ModifyServiceSettingsTest : public ::testing::TestWithParam<Generation> {
protected:
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab = makeLab(kLab, clock);
    std::unique_ptr<wmi::Session> session = connect(*lab->host(QString::fromUtf8(GetParam().host)),
                                                    QString::fromUtf8(GetParam().nameSpace));

    QString servicePath()
    {
        return session->execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService"), 0).objects.at(0).path();
    }
    wmi::ObjectData settings()
    {
        return session->execQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementServiceSettingData"), 0).objects.at(0);
    }
    static QString embedded(std::vector<std::pair<QString, Value>> values,
                            const QString &cls = QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData"))
    {
        wmi::ObjectData o;
        o.className = cls;
        for (auto &[name, value] : values)
            o.properties.push_back({name, value});
        return wmi::toCimXml(o);
    }
    wmi::ObjectData modify(const Value &settingData)
    {
        return call(*session, servicePath(), QStringLiteral("ModifyServiceSettings"), {{QStringLiteral("SettingData"), settingData}});
    }
};

Value s(const QString &text)
{
    return Value::string(text);
}

TEST_P(ModifyServiceSettingsTest, TheHostTakesNewFolders)
{
    const wmi::ObjectData out = modify(s(embedded({{QStringLiteral("DefaultExternalDataRoot"), s(QStringLiteral("D:\\x"))}})));
    EXPECT_EQ(returnValue(out), 32773u);   // no such drive

    const wmi::ObjectData done = modify(s(embedded({{QStringLiteral("DefaultExternalDataRoot"), s(QStringLiteral("C:\\VMs\\Neu Ordner"))},
                                                    {QStringLiteral("DefaultVirtualHardDiskPath"), s(QStringLiteral("C:\\"))}})));
    if (!GetParam().withJob) {
        EXPECT_EQ(returnValue(done), 0u);
        EXPECT_EQ(textOf(done, QStringLiteral("Job")), QStringLiteral("NULL"));
    } else {
        ASSERT_EQ(returnValue(done), 4096u);
        const QString job = textOf(done, QStringLiteral("Job"));
        EXPECT_EQ(textOf(session->getObject(job), QStringLiteral("JobState")), QStringLiteral("3"));
        EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), kVmRoot);   // not yet
        clock->advance(1000);
        EXPECT_EQ(textOf(session->getObject(job), QStringLiteral("JobState")), QStringLiteral("7"));
    }
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), QStringLiteral("C:\\VMs\\Neu Ordner"));
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultVirtualHardDiskPath")), QStringLiteral("C:\\"));

    // A property the instance leaves null stays as it is.
    modify(s(embedded({{QStringLiteral("DefaultVirtualHardDiskPath"), s(QStringLiteral("C:\\Disks"))},
                       {QStringLiteral("DefaultExternalDataRoot"), Value::null(wmi::CimType::String)}})));
    clock->advance(1000);
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), QStringLiteral("C:\\VMs\\Neu Ordner"));
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultVirtualHardDiskPath")), QStringLiteral("C:\\Disks"));
}

TEST_P(ModifyServiceSettingsTest, AFolderTheHostCannotUseIsRefusedAndNothingChanges)
{
    const QString refused[] = {
        QString(), QStringLiteral("VMs"), QStringLiteral("\\VMs"), QStringLiteral("C:VMs"), QStringLiteral("E:\\VMs"),
        QStringLiteral("\\\\filer\\vms"), QStringLiteral("C:\\VMs|new"), QStringLiteral("C:\\a\\\\b"),
        QStringLiteral("C:\\VMs\\con"), QStringLiteral("C:\\VMs."), QStringLiteral("C:\\VMs \\x"),
        QStringLiteral("C:\\VMs\\a:b"), QStringLiteral("C:/VMs"), QStringLiteral("C:\\VMs\x01"),
    };
    for (const QString &folder : refused) {
        SCOPED_TRACE(folder.toStdString());
        // The good folder in the same instance does not go through either.
        const wmi::ObjectData out = modify(s(embedded({{QStringLiteral("DefaultExternalDataRoot"), s(QStringLiteral("C:\\Good"))},
                                                       {QStringLiteral("DefaultVirtualHardDiskPath"), s(folder)}})));
        EXPECT_EQ(returnValue(out), 32773u);
        EXPECT_EQ(textOf(out, QStringLiteral("Job")), QStringLiteral("NULL"));
    }
    const Value others[] = {
        Value::null(wmi::CimType::String),
        s(QStringLiteral("not an instance")),
        s(embedded({{QStringLiteral("DefaultExternalDataRoot"), s(QStringLiteral("C:\\Good"))}}, QStringLiteral("Msvm_VirtualSystemSettingData"))),
    };
    for (const Value &v : others)
        EXPECT_EQ(returnValue(modify(v)), 32773u);
    clock->advance(1000);
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultExternalDataRoot")), kVmRoot);
    EXPECT_EQ(textOf(settings(), QStringLiteral("DefaultVirtualHardDiskPath")), kVhdRoot);
}

INSTANTIATE_TEST_SUITE_P(Generations, ModifyServiceSettingsTest, ::testing::ValuesIn(kGenerations),
                         [](const auto &info) { return std::string(info.param.host); });

} // namespace
