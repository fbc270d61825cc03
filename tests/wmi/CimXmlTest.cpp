#include "wmi/CimXml.h"
#include "wmi/WbemError.h"

#include <gtest/gtest.h>

#include <limits>

using namespace wmi;

namespace {

bool sameObject(const ObjectData &a, const ObjectData &b)
{
    return Value::object(a) == Value::object(b);
}

ObjectData diskSetting()
{
    ObjectData o;
    o.className = QStringLiteral("Msvm_StorageAllocationSettingData");
    o.properties = {
        {QStringLiteral("ResourceType"), Value::uint16(31)},
        {QStringLiteral("HostResource"), Value::array(CimType::String, {Value::string(QStringLiteral(R"(C:\a & b<1>.vhdx)"))})},
        {QStringLiteral("Address"), Value::null(CimType::String)},
        {QStringLiteral("Parent"), Value::reference(QStringLiteral(R"(Msvm_ResourceAllocationSettingData.InstanceID="Microsoft:1")"))},
        {QStringLiteral("AutomaticAllocation"), Value::boolean(true)},
    };
    return o;
}

TEST(CimXml, WritesTheShapeOfAnInstance)
{
    EXPECT_EQ(toCimXml(diskSetting()),
              QStringLiteral(
                  R"(<INSTANCE CLASSNAME="Msvm_StorageAllocationSettingData">)"
                  R"(<PROPERTY NAME="ResourceType" TYPE="uint16"><VALUE>31</VALUE></PROPERTY>)"
                  R"(<PROPERTY.ARRAY NAME="HostResource" TYPE="string"><VALUE.ARRAY><VALUE>C:\a &amp; b&lt;1&gt;.vhdx</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>)"
                  R"(<PROPERTY NAME="Address" TYPE="string"></PROPERTY>)"
                  R"(<PROPERTY.REFERENCE NAME="Parent"><VALUE.REFERENCE><INSTANCENAME CLASSNAME="Msvm_ResourceAllocationSettingData">)"
                  R"(<KEYBINDING NAME="InstanceID"><KEYVALUE VALUETYPE="string">Microsoft:1</KEYVALUE></KEYBINDING>)"
                  R"(</INSTANCENAME></VALUE.REFERENCE></PROPERTY.REFERENCE>)"
                  R"(<PROPERTY NAME="AutomaticAllocation" TYPE="boolean"><VALUE>TRUE</VALUE></PROPERTY>)"
                  R"(</INSTANCE>)"));
}

TEST(CimXml, WritesPathAndEmbeddedObjects)
{
    ObjectData inner;
    inner.className = QStringLiteral("Inner");
    inner.properties = {{QStringLiteral("Text"), Value::string(QStringLiteral("a\"b"))}};
    ObjectData o;
    o.className = QStringLiteral("Msvm_ConcreteJob");
    o.server = QStringLiteral("HOST1");
    o.nameSpace = QStringLiteral(R"(root\virtualization)");
    o.relPath = QStringLiteral(R"(Msvm_ConcreteJob.InstanceID="J1")");
    o.derivation = {QStringLiteral("CIM_ConcreteJob")};
    o.properties = {{QStringLiteral("Detail"), Value::object(inner)},
                    {QStringLiteral("Owner"), Value::reference(QStringLiteral(R"(\\HOST1\root\virtualization:Msvm_ComputerSystem)"))}};
    EXPECT_EQ(toCimXml(o),
              QStringLiteral(
                  R"(<INSTANCE CLASSNAME="Msvm_ConcreteJob">)"
                  R"(<PROPERTY NAME="__PATH" CLASSORIGIN="___SYSTEM" TYPE="string"><VALUE>\\HOST1\root\virtualization:Msvm_ConcreteJob.InstanceID="J1"</VALUE></PROPERTY>)"
                  R"(<PROPERTY NAME="__NAMESPACE" CLASSORIGIN="___SYSTEM" TYPE="string"><VALUE>root\virtualization</VALUE></PROPERTY>)"
                  R"(<PROPERTY NAME="__SERVER" CLASSORIGIN="___SYSTEM" TYPE="string"><VALUE>HOST1</VALUE></PROPERTY>)"
                  R"(<PROPERTY.ARRAY NAME="__DERIVATION" CLASSORIGIN="___SYSTEM" TYPE="string"><VALUE.ARRAY><VALUE>CIM_ConcreteJob</VALUE></VALUE.ARRAY></PROPERTY.ARRAY>)"
                  R"(<PROPERTY NAME="__RELPATH" CLASSORIGIN="___SYSTEM" TYPE="string"><VALUE>Msvm_ConcreteJob.InstanceID="J1"</VALUE></PROPERTY>)"
                  R"(<PROPERTY NAME="Detail" TYPE="string" EMBEDDEDOBJECT="object"><VALUE>&lt;INSTANCE CLASSNAME="Inner"&gt;&lt;PROPERTY NAME="Text" TYPE="string"&gt;&lt;VALUE&gt;a"b&lt;/VALUE&gt;&lt;/PROPERTY&gt;&lt;/INSTANCE&gt;</VALUE></PROPERTY>)"
                  R"(<PROPERTY.REFERENCE NAME="Owner"><VALUE.REFERENCE><CLASSPATH><NAMESPACEPATH><HOST>HOST1</HOST><LOCALNAMESPACEPATH><NAMESPACE NAME="root"/><NAMESPACE NAME="virtualization"/></LOCALNAMESPACEPATH></NAMESPACEPATH><CLASSNAME NAME="Msvm_ComputerSystem"/></CLASSPATH></VALUE.REFERENCE></PROPERTY.REFERENCE>)"
                  R"(</INSTANCE>)"));
}

TEST(CimXml, RoundTripsEveryKindOfValue)
{
    ObjectData inner = diskSetting();
    ObjectData o;
    o.className = QStringLiteral("Msvm_Everything");
    o.server = QStringLiteral("HOST1");
    o.nameSpace = QStringLiteral(R"(root\virtualization\v2)");
    o.relPath = QStringLiteral(R"(Msvm_Everything.Id=7)");
    o.derivation = {QStringLiteral("CIM_A"), QStringLiteral("CIM_B")};
    o.properties = {
        {QStringLiteral("NullU32"), Value::null(CimType::UInt32)},
        {QStringLiteral("NullArray"), Value::null(CimType::SInt16, true)},
        {QStringLiteral("NullRef"), Value::null(CimType::Reference)},
        {QStringLiteral("NullObject"), Value::null(CimType::Object)},
        {QStringLiteral("False"), Value::boolean(false)},
        {QStringLiteral("S8"), Value::sint(CimType::SInt8, -128)},
        {QStringLiteral("S64"), Value::sint(CimType::SInt64, std::numeric_limits<int64_t>::min())},
        {QStringLiteral("U64"), Value::uint64(UINT64_MAX)},
        {QStringLiteral("R32"), Value::real(CimType::Real32, 0.1)},
        {QStringLiteral("R64"), Value::real(CimType::Real64, 1.0 / 3.0)},
        {QStringLiteral("Big"), Value::real(CimType::Real64, -1.5e300)},
        {QStringLiteral("C16"), Value::uint(CimType::Char16, 0x00E9)},
        {QStringLiteral("Str"), Value::string(QStringLiteral("<tag a=\"1\"> & 'x'\r\n\ttab"))},
        {QStringLiteral("EmptyStr"), Value::string(QString())},
        {QStringLiteral("When"), Value::dateTime(QStringLiteral("20260105090000.000000+060"))},
        {QStringLiteral("FullRef"), Value::reference(QStringLiteral(
            R"(\\HOST1\root\virtualization\v2:Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="A\\B\"C")"))},
        {QStringLiteral("NumRef"), Value::reference(QStringLiteral(R"(Win32_NTLogEvent.Logfile="System",RecordNumber=12)"))},
        {QStringLiteral("Singleton"), Value::reference(QStringLiteral("Win32_WMISetting=@"))},
        {QStringLiteral("Implied"), Value::reference(QStringLiteral(R"(Win32_LogicalDisk="C:")"))},
        // Paths relative to the host, with their namespace: local instance and class paths.
        {QStringLiteral("LocalRef"), Value::reference(QStringLiteral(R"(root\cimv2:Win32_Process.Handle="4")"))},
        {QStringLiteral("LocalClass"), Value::reference(QStringLiteral(R"(root\virtualization\v2:Msvm_ComputerSystem)"))},
        {QStringLiteral("Obj"), Value::object(inner)},
        {QStringLiteral("Strings"), Value::array(CimType::String, {Value::string(QStringLiteral("a|b")), Value::null(CimType::String), Value::string(QString())})},
        {QStringLiteral("Empty"), Value::array(CimType::UInt16, {})},
        {QStringLiteral("Objects"), Value::array(CimType::Object, {Value::object(inner), Value::object(inner)})},
        {QStringLiteral("Refs"), Value::array(CimType::Reference, {Value::reference(QStringLiteral("A.K=1")), Value::reference(QStringLiteral("B"))})},
    };
    const QString text = toCimXml(o);
    const ObjectData back = objectFromCimXml(text);
    EXPECT_TRUE(sameObject(back, o)) << qPrintable(text);
    for (size_t i = 0; i < std::min(back.properties.size(), o.properties.size()); ++i)
        EXPECT_TRUE(back.properties[i].value == o.properties[i].value) << qPrintable(o.properties[i].name);
    EXPECT_EQ(toCimXml(back), text);

    o.isClass = true;
    const ObjectData cls = objectFromCimXml(toCimXml(o));
    EXPECT_TRUE(cls.isClass);
    EXPECT_TRUE(sameObject(cls, o));
}

TEST(CimXml, ReadsTextsWithQualifiersAndSystemProperties)
{
    const ObjectData o = objectFromCimXml(QStringLiteral(
        "<INSTANCE CLASSNAME=\"Msvm_VirtualSystemSettingData\">\n"
        "  <QUALIFIER NAME=\"dynamic\" TYPE=\"boolean\"><VALUE>TRUE</VALUE></QUALIFIER>\n"
        "  <PROPERTY NAME=\"__GENUS\" CLASSORIGIN=\"___SYSTEM\" TYPE=\"sint32\"><VALUE>2</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"__CLASS\" CLASSORIGIN=\"___SYSTEM\" TYPE=\"string\"><VALUE>Msvm_VirtualSystemSettingData</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"__RELPATH\" CLASSORIGIN=\"___SYSTEM\" TYPE=\"string\"><VALUE>Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:X\"</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"ElementName\" CLASSORIGIN=\"CIM_ManagedElement\" PROPAGATED=\"true\" TYPE=\"string\">\n"
        "    <QUALIFIER NAME=\"MaxLen\" TYPE=\"uint32\"><VALUE>256</VALUE></QUALIFIER><VALUE>vm one</VALUE></PROPERTY>\n"
        "  <PROPERTY NAME=\"Flag\" TYPE=\"boolean\"><VALUE>true</VALUE></PROPERTY>\n"
        "</INSTANCE>\n"));
    EXPECT_EQ(o.className, QStringLiteral("Msvm_VirtualSystemSettingData"));
    EXPECT_EQ(o.relPath, QStringLiteral(R"(Msvm_VirtualSystemSettingData.InstanceID="Microsoft:X")"));
    ASSERT_EQ(o.properties.size(), 2u);   // system properties are no ordinary ones
    EXPECT_EQ(o.properties[0].value, Value::string(QStringLiteral("vm one")));
    EXPECT_EQ(o.properties[1].value, Value::boolean(true));
}

TEST(CimXml, RejectsMalformedTexts)
{
    const char *texts[] = {
        "",
        "plain text",
        "<INSTANCE CLASSNAME=\"X\">",
        "<INSTANCE/>",
        "<CLASSX NAME=\"X\"/>",
        "<INSTANCE CLASSNAME=\"X\"></INSTANCE>trailing",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY TYPE=\"uint16\"></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" TYPE=\"uint16\"><VALUE>abc</VALUE></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" TYPE=\"boolean\"><VALUE>yes</VALUE></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" TYPE=\"string\"><BOGUS/></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" TYPE=\"string\" EMBEDDEDOBJECT=\"object\"><VALUE>&lt;nope</VALUE></PROPERTY></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY.REFERENCE NAME=\"R\"><VALUE.REFERENCE><INSTANCENAME/></VALUE.REFERENCE></PROPERTY.REFERENCE></INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\">loose text</INSTANCE>",
        "<INSTANCE CLASSNAME=\"X\"><PROPERTY NAME=\"A\" TYPE=\"string\"><VALUE>a<b/></VALUE></PROPERTY></INSTANCE>",
    };
    for (const char *text : texts) {
        try {
            objectFromCimXml(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const WbemError &e) {
            EXPECT_EQ(e.description(), QStringLiteral("Invalid parameter")) << text;
        }
    }
    ObjectData bad;
    bad.className = QStringLiteral("X");
    bad.properties = {{QStringLiteral("R"), Value::reference(QStringLiteral("not a path!"))}};
    EXPECT_THROW(toCimXml(bad), WbemError);
}

} // namespace
