// StdRegProv over a host's registry: each method's results and return codes, in both namespaces
// that serve it.
#include "CimTestSupport.h"

#include "lab/Registry.h"
#include "lab/StdRegProv.h"

namespace {

using labtest::call;
using labtest::connect;
using labtest::makeLab;
using labtest::returnValue;
using labtest::textOf;
using wmi::Value;

const QByteArray kLab = R"({"hosts": [{"name": "HV1", "generation": "2012R2", "registry": {
    "SOFTWARE\\Quorvel-IT\\Tarnwick": {"Directory": "C:\\Tools", "SPEnabled": "0"},
    "SOFTWARE\\Empty": {}}}]})";

const char *const kNamespaces[] = {"root\\default", "root\\CIMV2"};

class StdRegProvTest : public ::testing::TestWithParam<const char *> {
protected:
    std::unique_ptr<lab::Lab> lab = makeLab(kLab);
    lab::Host &host = *lab->host("HV1");
    std::unique_ptr<wmi::Session> session = connect(host, QString::fromUtf8(GetParam()));

    wmi::ObjectData reg(const char *method, labtest::Inputs in) { return call(*session, "StdRegProv", method, in); }
};

Value s(const char *text)
{
    return Value::string(QString::fromUtf8(text));
}

TEST_P(StdRegProvTest, ReadsAnswerWithTheirDocumentedResults)
{
    struct Case {
        const char *method;
        labtest::Inputs in;
        uint32_t returnValue;
        const char *output, *expected;
    };
    const Case cases[] = {
        {"GetStringValue", {{"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")}, {"sValueName", s("Directory")}}, 0, "sValue", "C:\\Tools"},
        {"GetStringValue", {{"sSubKeyName", s("software\\QUORVEL-IT\\tarnwick")}, {"sValueName", s("DIRECTORY")}}, 0, "sValue", "C:\\Tools"},
        {"GetStringValue", {{"hDefKey", Value::uint32(lab::kHkeyLocalMachine)}, {"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")},
                            {"sValueName", s("SPEnabled")}}, 0, "sValue", "0"},
        {"GetStringValue", {{"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")}, {"sValueName", s("Version")}}, 2, "sValue", "NULL"},
        {"GetStringValue", {{"sSubKeyName", s("SOFTWARE\\Nobody")}, {"sValueName", s("Directory")}}, 2, "sValue", "NULL"},
        {"GetStringValue", {{"hDefKey", Value::uint32(lab::kHkeyCurrentUser)}, {"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")},
                            {"sValueName", s("Directory")}}, 2, "sValue", "NULL"},
        {"GetStringValue", {{"hDefKey", Value::uint32(42)}, {"sSubKeyName", s("SOFTWARE")}, {"sValueName", s("x")}}, 6, "sValue", "NULL"},
        {"EnumValues", {{"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")}}, 0, "sNames", "Directory|SPEnabled"},
        {"EnumValues", {{"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")}}, 0, "Types", "1|1"},
        {"EnumValues", {{"sSubKeyName", s("SOFTWARE\\Empty")}}, 0, "sNames", "NULL"},
        {"EnumValues", {{"sSubKeyName", s("SOFTWARE\\Empty")}}, 0, "Types", "NULL"},
        {"EnumValues", {{"sSubKeyName", s("SYSTEM\\CurrentControlSet\\services\\Nalvad")}}, 2, "sNames", "NULL"},
        {"EnumKey", {{"sSubKeyName", s("SOFTWARE")}}, 0, "sNames", "Empty|Microsoft|Quorvel-IT"},
        {"EnumKey", {{"sSubKeyName", s("SOFTWARE\\Empty")}}, 0, "sNames", "NULL"},
        {"EnumKey", {{"sSubKeyName", s("SOFTWARE\\Nobody")}}, 2, "sNames", "NULL"},
        {"EnumKey", {{"hDefKey", Value::uint32(lab::kHkeyUsers)}, {"sSubKeyName", s("")}}, 0, "sNames", "NULL"},
    };
    for (const Case &c : cases) {
        const wmi::ObjectData out = reg(c.method, c.in);
        const QString what = QStringLiteral("%1 %2").arg(QLatin1String(c.method), c.in.front().second.toString());
        EXPECT_EQ(returnValue(out), c.returnValue) << what.toStdString();
        EXPECT_EQ(textOf(out, c.output), QString::fromUtf8(c.expected)) << what.toStdString();
    }
}

TEST_P(StdRegProvTest, WritesCreateKeysAndValuesAndDeleteValues)
{
    const labtest::Inputs key = {{"sSubKeyName", s("SOFTWARE\\Vendor\\Product")}};
    auto value = [&](const char *name) {
        return textOf(reg("GetStringValue", {{"sSubKeyName", s("SOFTWARE\\Vendor\\Product")}, {"sValueName", s(name)}}), "sValue");
    };
    auto set = [&](const char *name, const char *v) {
        return returnValue(reg("SetStringValue", {{"sSubKeyName", s("SOFTWARE\\Vendor\\Product")}, {"sValueName", s(name)}, {"sValue", s(v)}}));
    };

    EXPECT_EQ(set("Rule", "1"), 2u) << "a value is never written into a key that does not exist";
    EXPECT_EQ(returnValue(reg("EnumKey", key)), 2u);
    EXPECT_EQ(returnValue(reg("CreateKey", key)), 0u);
    EXPECT_EQ(returnValue(reg("CreateKey", key)), 0u) << "an existing key";
    EXPECT_EQ(textOf(reg("EnumKey", {{"sSubKeyName", s("SOFTWARE\\Vendor")}}), "sNames"), "Product");

    EXPECT_EQ(set("Rule", "1"), 0u);
    EXPECT_EQ(value("rule"), "1");
    EXPECT_EQ(set("RULE", "2"), 0u);
    EXPECT_EQ(value("Rule"), "2");
    EXPECT_EQ(set("Other", ""), 0u);
    EXPECT_EQ(textOf(reg("EnumValues", key), "sNames"), "Rule|Other") << "names keep their first case and their order";

    const labtest::Inputs rule = {{"sSubKeyName", s("SOFTWARE\\Vendor\\Product")}, {"sValueName", s("rule")}};
    EXPECT_EQ(returnValue(reg("DeleteValue", rule)), 0u);
    EXPECT_EQ(returnValue(reg("DeleteValue", rule)), 2u);
    EXPECT_EQ(returnValue(reg("DeleteValue", {{"sSubKeyName", s("SOFTWARE\\Nobody")}, {"sValueName", s("x")}})), 2u);
    EXPECT_EQ(textOf(reg("EnumValues", key), "sNames"), "Other");
    EXPECT_EQ(lab::registryValue(host, "software\\vendor\\product", "OTHER"), QString(""));
}

TEST_P(StdRegProvTest, RefusedWritesAnswerAccessDeniedAndChangeNothing)
{
    lab::setRegistryWritesRefused(host, true);
    const labtest::Inputs value = {{"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")}, {"sValueName", s("SPEnabled")}};
    labtest::Inputs set = value;
    set.push_back({"sValue", s("1")});
    EXPECT_EQ(returnValue(reg("SetStringValue", set)), 5u);
    EXPECT_EQ(returnValue(reg("DeleteValue", value)), 5u);
    EXPECT_EQ(returnValue(reg("CreateKey", {{"sSubKeyName", s("SOFTWARE\\New")}})), 5u);
    const wmi::ObjectData read = reg("GetStringValue", value);
    EXPECT_EQ(returnValue(read), 0u);
    EXPECT_EQ(textOf(read, "sValue"), "0");
    EXPECT_EQ(returnValue(reg("EnumKey", {{"sSubKeyName", s("SOFTWARE\\New")}})), 2u);

    lab::setRegistryWritesRefused(host, false);
    EXPECT_EQ(returnValue(reg("SetStringValue", set)), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothNamespaces, StdRegProvTest, ::testing::ValuesIn(kNamespaces));

TEST(StdRegProvSharedTest, BothNamespacesServeOneRegistry)
{
    auto lab = makeLab(kLab);
    auto def = connect(*lab->host("HV1"), "root\\default");
    auto cimv2 = connect(*lab->host("HV1"), "root\\cimv2");
    ASSERT_EQ(returnValue(call(*def, "StdRegProv", "SetStringValue",
                               {{"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")}, {"sValueName", s("SPEnabled")}, {"sValue", s("1")}})),
              0u);
    const wmi::ObjectData out = call(*cimv2, "StdRegProv", "GetStringValue",
                                     {{"sSubKeyName", s("SOFTWARE\\Quorvel-IT\\Tarnwick")}, {"sValueName", s("SPEnabled")}});
    EXPECT_EQ(textOf(out, "sValue"), "1");
}

TEST(StdRegProvSharedTest, TheLabFileCanRefuseWrites)
{
    auto lab = makeLab(R"({"hosts": [{"name": "HV1", "generation": "2008R2", "faults": {"registryWritesRefused": true}}]})");
    auto session = connect(*lab->host("HV1"), "root\\default");
    EXPECT_EQ(returnValue(call(*session, "StdRegProv", "CreateKey", {{"sSubKeyName", s("SOFTWARE\\X")}})), 5u);
}

} // namespace

namespace {

TEST(StdRegProvSharedTest, TheLabFileNamesARegistryValueAtFault)
{
    struct Case {
        const char *registry, *error;
    };
    const Case cases[] = {
        {R"({"SOFTWARE\\X": {"Rule": 1}})", R"(lab.json: host "HV1": registry key "SOFTWARE\X": value "Rule" must be a text)"},
        {R"({"SOFTWARE\\X": "text"})", R"(lab.json: host "HV1": registry key "SOFTWARE\X": a key must be an object)"},
        {R"({"\\": {}})", R"(lab.json: host "HV1": registry key "\": a key needs a name)"},
    };
    for (const Case &c : cases) {
        const QByteArray json = QStringLiteral(R"({"hosts": [{"name": "HV1", "generation": "2012R2", "registry": %1}]})")
                                    .arg(QString::fromUtf8(c.registry)).toUtf8();
        try {
            lab::parseLabFile(json, "lab.json");
            ADD_FAILURE() << c.registry;
        } catch (const lab::LabFileError &e) {
            EXPECT_EQ(e.text(), QString::fromUtf8(c.error));
        }
    }
}

} // namespace
