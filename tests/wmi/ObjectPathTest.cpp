#include "wmi/ObjectData.h"
#include "wmi/ObjectPath.h"
#include "wmi/WbemError.h"

#include <gtest/gtest.h>

using namespace wmi;
using Kind = ObjectPath::KeyKind;

namespace {

const QString kComputerSystem = QStringLiteral(
    R"(\\HOST1\root\virtualization\v2:Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="3F2504E0-4F89-11D3-9A0C-0305E82C3301")");
const QString kSettingData = QStringLiteral(
    R"(\\HOST1\root\virtualization:Msvm_VirtualSystemSettingData.InstanceID="Microsoft:3F2504E0-4F89-11D3-9A0C-0305E82C3301")");

TEST(ObjectPath, TakesHostPathsApart)
{
    const ObjectPath p = ObjectPath::parse(kComputerSystem);
    EXPECT_EQ(p.server, QStringLiteral("HOST1"));
    EXPECT_EQ(p.nameSpace, QStringLiteral(R"(root\virtualization\v2)"));
    EXPECT_EQ(p.className, QStringLiteral("Msvm_ComputerSystem"));
    ASSERT_EQ(p.keys.size(), 2u);
    EXPECT_EQ(p.keys[0].name, QStringLiteral("CreationClassName"));
    EXPECT_EQ(p.keys[1].value, QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
    EXPECT_EQ(p.relPath(), kComputerSystem.mid(kComputerSystem.indexOf(QLatin1Char(':')) + 1));
    ASSERT_NE(p.key(QStringLiteral("name")), nullptr);

    const ObjectPath s = ObjectPath::parse(kSettingData);
    EXPECT_EQ(s.nameSpace, QStringLiteral(R"(root\virtualization)"));
    EXPECT_EQ(s.keys.at(0).value, QStringLiteral("Microsoft:3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
}

TEST(ObjectPath, RoundTripsExactly)
{
    const QString texts[] = {
        kComputerSystem,
        kSettingData,
        QStringLiteral(R"(Win32_Process.Handle="4242")"),
        QStringLiteral(R"(CIM_DataFile.Name="C:\\VMs\\disk \"one\".vhdx")"),
        QStringLiteral(R"(Win32_NTLogEvent.Logfile="System",RecordNumber=1234)"),
        QStringLiteral(R"(Foo.Offset=-5,Big=18446744073709551615)"),
        QStringLiteral(R"(Foo.Enabled=TRUE)"),
        QStringLiteral(R"(Win32_WMISetting=@)"),
        QStringLiteral(R"(Win32_LogicalDisk="C:")"),
        QStringLiteral(R"(\\.\root\cimv2:Win32_Process)"),
        QStringLiteral(R"(StdRegProv)"),
        QStringLiteral(R"(root\cimv2:Win32_Process.Handle="1")"),
        QStringLiteral(R"(Msvm_Foo.Name="")"),
        // a reference key: the whole path quoted, its own quotes and backslashes escaped
        QStringLiteral(R"(Msvm_SystemDevice.GroupComponent="\\\\HOST1\\root\\virtualization:Msvm_ComputerSystem.Name=\"X\"",PartComponent="Msvm_Disk.DeviceID=\"D\"")"),
    };
    for (const QString &text : texts) {
        const ObjectPath p = ObjectPath::parse(text);
        EXPECT_EQ(p.toString(), text);
        EXPECT_EQ(ObjectPath::parse(p.toString()), p) << qPrintable(text);
    }
}

TEST(ObjectPath, KeyKindsAndEscapes)
{
    const ObjectPath p = ObjectPath::parse(QStringLiteral(R"(C.A="x\\y\"z",B=12,D="12",E=false,F=0x1F)"));
    ASSERT_EQ(p.keys.size(), 5u);
    EXPECT_EQ(p.keys[0].value, QStringLiteral(R"(x\y"z)"));
    EXPECT_EQ(p.keys[0].kind, Kind::String);
    EXPECT_EQ(p.keys[1].kind, Kind::Number);
    EXPECT_EQ(p.keys[1].toValue(), Value::sint(CimType::SInt64, 12));
    EXPECT_EQ(p.keys[2].kind, Kind::String);   // a quoted number stays a string
    EXPECT_EQ(p.keys[3].toValue(), Value::boolean(false));
    EXPECT_EQ(p.keys[4].toValue(), Value::sint(CimType::SInt64, 31));
    // An unescaped backslash (a file path written by hand) keeps its place.
    EXPECT_EQ(ObjectPath::parse(QStringLiteral(R"(CIM_DataFile.Name="C:\Windows")")).keys[0].value,
              QStringLiteral(R"(C:\Windows)"));
}

TEST(ObjectPath, ReadsSingleQuotedStringsAsWindowsDoes)
{
    const struct {
        const char *text;
        const char *written;   // the same path as toString() writes it
    } cases[] = {
        {R"(Msvm_ComputerSystem.CreationClassName='Msvm_ComputerSystem',Name='AAAA-1')",
         R"(Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="AAAA-1")"},
        {R"(Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name='AAAA-1')",
         R"(Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="AAAA-1")"},
        {R"(C.A='it\'s',B='say "hi"',D='x\\y')", R"(C.A="it's",B="say \"hi\"",D="x\\y")"},
        {R"(Win32_LogicalDisk='C:')", R"(Win32_LogicalDisk="C:")"},
        {R"(\\HV1\root\virtualization\v2:Msvm_VirtualSystemSettingData.InstanceID='Microsoft:AAAA-1')",
         R"(\\HV1\root\virtualization\v2:Msvm_VirtualSystemSettingData.InstanceID="Microsoft:AAAA-1")"},
    };
    for (const auto &c : cases) {
        const ObjectPath p = ObjectPath::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(p.toString(), QString::fromUtf8(c.written)) << c.text;
        EXPECT_EQ(p, ObjectPath::parse(QString::fromUtf8(c.written))) << c.text;
    }
    for (const char *bad : {R"(C.A='x)", R"(C.A='x")", R"(C.A="x')"})
        EXPECT_THROW(ObjectPath::parse(QString::fromUtf8(bad)), WbemError) << bad;
}

TEST(ObjectPath, FormatsKeysAfterTheirValues)
{
    ObjectData vm;
    vm.className = QStringLiteral("Msvm_ComputerSystem");
    vm.properties = {{QStringLiteral("Name"), Value::string(QStringLiteral("GUID"))},
                     {QStringLiteral("Caption"), Value::string(QStringLiteral("Virtual Machine"))},
                     {QStringLiteral("CreationClassName"), Value::string(QStringLiteral("Msvm_ComputerSystem"))}};
    EXPECT_EQ(ObjectPath::relPathOf(vm, {QStringLiteral("CreationClassName"), QStringLiteral("Name")}),
              QStringLiteral(R"(Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="GUID")"));

    ObjectData event;
    event.className = QStringLiteral("Win32_NTLogEvent");
    event.properties = {{QStringLiteral("Logfile"), Value::string(QStringLiteral(R"(A\B"C)"))},
                        {QStringLiteral("RecordNumber"), Value::uint32(77)},
                        {QStringLiteral("Flag"), Value::boolean(true)}};
    EXPECT_EQ(ObjectPath::relPathOf(event, {QStringLiteral("Logfile"), QStringLiteral("RecordNumber"), QStringLiteral("Flag")}),
              QStringLiteral(R"(Win32_NTLogEvent.Logfile="A\\B\"C",RecordNumber=77,Flag=TRUE)"));

    ObjectData singleton;
    singleton.className = QStringLiteral("Win32_WMISetting");
    EXPECT_EQ(ObjectPath::relPathOf(singleton, {}), QStringLiteral("Win32_WMISetting=@"));

    EXPECT_THROW(ObjectPath::relPathOf(vm, {QStringLiteral("Missing")}), WbemError);
    EXPECT_THROW(ObjectPath::keyFor(QStringLiteral("K"), Value::null(CimType::String)), WbemError);
    EXPECT_THROW(ObjectPath::keyFor(QStringLiteral("K"), Value::real(CimType::Real64, 1.5)), WbemError);
}

TEST(ObjectPath, RejectsMalformedTexts)
{
    const char *texts[] = {
        "",
        R"(\\HOST1)",
        R"(\\HOST1\root\cimv2)",
        R"(\\\root\cimv2:Win32_Process)",
        R"(\\HOST1\:Win32_Process)",
        R"(:Win32_Process)",
        R"(Win32_Process.)",
        R"(Win32_Process.Handle)",
        R"(Win32_Process.Handle=)",
        R"(Win32_Process.Handle="1)",
        R"(Win32_Process.Handle="1"x)",
        R"(Win32_Process.Handle="1",)",
        R"(Win32_Process.Handle=12a)",
        R"(Win32_Process.Handle=1 )",
        R"(Win32_Process. Handle=1)",
        R"(Win32_Process=@x)",
        R"(1Class.Key=1)",
        R"(Win32-Process)",
        R"(.Key=1)",
    };
    for (const char *text : texts) {
        try {
            ObjectPath::parse(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const WbemError &e) {
            EXPECT_EQ(e.code(), wbemErrInvalidParameter) << text;
        }
        EXPECT_FALSE(ObjectPath::tryParse(QString::fromUtf8(text))) << text;
    }
}

} // namespace
