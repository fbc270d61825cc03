#include "wmi/ObjectData.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace wmi;

namespace {

// Through the text form, as a provider in another process receives it.
QJsonObject viaText(const QJsonObject &o)
{
    return QJsonDocument::fromJson(QJsonDocument(o).toJson(QJsonDocument::Compact)).object();
}

bool sameObject(const ObjectData &a, const ObjectData &b)
{
    return Value::object(a) == Value::object(b);
}

ObjectData embedded()
{
    ObjectData e;
    e.className = QStringLiteral("Msvm_ResourceAllocationSettingData");
    e.properties = {{QStringLiteral("ResourceType"), Value::uint16(17)},
                    {QStringLiteral("Connection"), Value::array(CimType::String, {Value::string(QStringLiteral(R"(C:\d.vhdx)"))})}};
    return e;
}

ObjectData richInstance()
{
    ObjectData o;
    o.className = QStringLiteral("Msvm_ComputerSystem");
    o.server = QStringLiteral("HOST1");
    o.nameSpace = QStringLiteral(R"(root\virtualization\v2)");
    o.relPath = QStringLiteral(R"(Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="X")");
    o.derivation = {QStringLiteral("CIM_ComputerSystem"), QStringLiteral("CIM_System")};
    o.properties = {
        {QStringLiteral("Null"), Value::null(CimType::UInt32)},
        {QStringLiteral("NullArray"), Value::null(CimType::String, true)},
        {QStringLiteral("B"), Value::boolean(true)},
        {QStringLiteral("S8"), Value::sint(CimType::SInt8, -5)},
        {QStringLiteral("U16"), Value::uint16(2)},
        {QStringLiteral("S32"), Value::sint32(-70000)},
        {QStringLiteral("S64"), Value::sint(CimType::SInt64, std::numeric_limits<int64_t>::min() + 1)},
        {QStringLiteral("U64"), Value::uint64(18446744073709551557ull)},   // beyond a double's 53 bits
        {QStringLiteral("R32"), Value::real(CimType::Real32, 0.1)},
        {QStringLiteral("R64"), Value::real(CimType::Real64, 0.1 + 0.2)},
        {QStringLiteral("Inf"), Value::real(CimType::Real64, -std::numeric_limits<double>::infinity())},
        {QStringLiteral("C16"), Value::uint(CimType::Char16, 'Z')},
        {QStringLiteral("Str"), Value::string(QStringLiteral("Zoë \"quoted\"\n"))},
        {QStringLiteral("When"), Value::dateTime(QStringLiteral("20260105090000.000000+060"))},
        {QStringLiteral("Ref"), Value::reference(QStringLiteral(R"(\\HOST1\root\cimv2:Win32_Process.Handle="4")"))},
        {QStringLiteral("Obj"), Value::object(embedded())},
        {QStringLiteral("U64s"), Value::array(CimType::UInt64, {Value::uint64(1), Value::uint64(UINT64_MAX)})},
        {QStringLiteral("Objs"), Value::array(CimType::Object, {Value::object(embedded()), Value::null(CimType::Object)})},
        {QStringLiteral("Empty"), Value::array(CimType::UInt16, {})},
    };
    return o;
}

TEST(ObjectDataJson, ValuesRoundTripExactly)
{
    for (const PropertyData &p : richInstance().properties) {
        const Value back = valueFromJson(viaText(toJson(p.value)));
        EXPECT_TRUE(back == p.value) << qPrintable(p.name);
        EXPECT_EQ(back.type(), p.value.type()) << qPrintable(p.name);
        EXPECT_EQ(back.isArray(), p.value.isArray()) << qPrintable(p.name);
        EXPECT_EQ(back.isNull(), p.value.isNull()) << qPrintable(p.name);
    }
    const Value nan = valueFromJson(viaText(toJson(Value::real(CimType::Real64, std::nan("")))));
    EXPECT_TRUE(std::isnan(nan.toDouble()));
}

TEST(ObjectDataJson, ObjectsRoundTripExactly)
{
    ObjectData cls = richInstance();
    cls.isClass = true;
    for (const ObjectData &o : {richInstance(), cls, ObjectData()}) {
        const ObjectData back = objectFromJson(viaText(toJson(o)));
        EXPECT_TRUE(sameObject(back, o));
        EXPECT_EQ(back.isClass, o.isClass);
        EXPECT_EQ(back.path(), o.path());
    }
}

TEST(ObjectDataJson, ClassDefinitionsRoundTrip)
{
    ClassDef c;
    c.name = QStringLiteral("Msvm_VirtualSystemManagementService");
    c.superclass = QStringLiteral("CIM_VirtualSystemManagementService");
    c.derivation = {c.superclass, QStringLiteral("CIM_Service")};
    c.isAssociation = true;
    c.properties = {{QStringLiteral("Name"), CimType::String, false, true, QString()},
                    {QStringLiteral("Antecedent"), CimType::Reference, false, true, QStringLiteral("CIM_System")},
                    {QStringLiteral("Codes"), CimType::UInt16, true, false, QString()}};
    MethodDef m;
    m.name = QStringLiteral("DefineSystem");
    m.in = {{QStringLiteral("SystemSettings"), CimType::String, false, false, QString()},
            {QStringLiteral("ResourceSettings"), CimType::String, true, false, QString()}};
    m.out = {{QStringLiteral("ReturnValue"), CimType::UInt32, false, false, QString()},
             {QStringLiteral("Job"), CimType::Reference, false, false, QStringLiteral("CIM_ConcreteJob")}};
    m.isStatic = true;
    c.methods = {m};

    const ClassDef back = classFromJson(viaText(toJson(c)));
    EXPECT_EQ(back.name, c.name);
    EXPECT_EQ(back.superclass, c.superclass);
    EXPECT_EQ(back.derivation, c.derivation);
    EXPECT_TRUE(back.isAssociation);
    ASSERT_EQ(back.properties.size(), 3u);
    EXPECT_EQ(back.keys(), (QStringList{QStringLiteral("Name"), QStringLiteral("Antecedent")}));
    EXPECT_EQ(back.properties[1].type, CimType::Reference);
    EXPECT_EQ(back.properties[1].refClass, QStringLiteral("CIM_System"));
    EXPECT_TRUE(back.properties[2].isArray);
    ASSERT_NE(back.method(QStringLiteral("definesystem")), nullptr);
    const MethodDef &bm = *back.method(QStringLiteral("DefineSystem"));
    EXPECT_TRUE(bm.isStatic);
    ASSERT_EQ(bm.in.size(), 2u);
    EXPECT_TRUE(bm.in[1].isArray);
    EXPECT_EQ(bm.out[1].refClass, QStringLiteral("CIM_ConcreteJob"));
}

TEST(ObjectDataJson, QueryResultsAndRequestsRoundTrip)
{
    QueryResult r;
    r.objects = {richInstance(), embedded()};
    r.failureCode = 0x80041017u;
    r.failureText = QStringLiteral("Invalid query");
    const QueryResult back = queryResultFromJson(viaText(toJson(r)));
    ASSERT_EQ(back.objects.size(), 2u);
    EXPECT_TRUE(sameObject(back.objects[0], r.objects[0]));
    ASSERT_TRUE(back.failureCode);
    EXPECT_EQ(*back.failureCode, 0x80041017u);
    EXPECT_EQ(back.failureText, r.failureText);
    EXPECT_FALSE(queryResultFromJson(viaText(toJson(QueryResult()))).failureCode);

    ConnectRequest c{QStringLiteral("HOST1"), QStringLiteral(R"(root\virtualization\v2)"), QStringLiteral(R"(LAB\admin)"),
                     QStringLiteral("p@ss\"word"), QStringLiteral("MS_409"), QStringLiteral("kerberos:HOST1"), 128, 6, 3};
    const ConnectRequest cb = connectRequestFromJson(viaText(toJson(c)));
    EXPECT_EQ(cb.server, c.server);
    EXPECT_EQ(cb.nameSpace, c.nameSpace);
    EXPECT_EQ(cb.user, c.user);
    EXPECT_EQ(cb.password, c.password);
    EXPECT_EQ(cb.locale, c.locale);
    EXPECT_EQ(cb.authority, c.authority);
    EXPECT_EQ(cb.securityFlags, 128);
    EXPECT_EQ(cb.authenticationLevel, 6);
    EXPECT_EQ(cb.impersonationLevel, 3);
}

} // namespace
