// WHERE conditions evaluated against one object with properties of every kind the lab keeps.
#include "WqlTestSupport.h"

#include "lab/wql/Condition.h"
#include "wmi/ObjectData.h"

#include <map>

namespace lab::wql::test {
namespace {

using wmi::CimType;
using wmi::Value;

enum class Outcome { Match, NoMatch, Invalid };

struct Row {
    const char *where;
    Outcome outcome;
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.where;
}

const std::map<QString, Value> &object()
{
    static const std::map<QString, Value> properties = {
        {QStringLiteral("Name"), Value::string(QStringLiteral("VM-Alpha_01"))},
        {QStringLiteral("ElementName"), Value::string(QStringLiteral("Web Server"))},
        {QStringLiteral("Caption"), Value::string(QStringLiteral("C:\\VMs\\say \"hi\" it's"))},
        {QStringLiteral("EnabledState"), Value::uint16(2)},
        {QStringLiteral("Offset"), Value::sint32(-5)},
        {QStringLiteral("Huge"), Value::uint64(18446744073709551615ull)},
        {QStringLiteral("Ratio"), Value::real(CimType::Real64, 0.5)},
        {QStringLiteral("Load"), Value::real(CimType::Real32, 0.1)},
        {QStringLiteral("Enabled"), Value::boolean(true)},
        {QStringLiteral("Paused"), Value::boolean(false)},
        {QStringLiteral("Description"), Value::null(CimType::String)},
        {QStringLiteral("Count"), Value::null(CimType::UInt32)},
        {QStringLiteral("InstallDate"), Value::dateTime(QStringLiteral("20240115103000.000000+060"))},
        {QStringLiteral("Owner"), Value::reference(QStringLiteral("Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"ABC\""))},
        {QStringLiteral("Addresses"), Value::array(CimType::String, {Value::string(QStringLiteral("10.0.0.1"))})},
        {QStringLiteral("NoAddresses"), Value::null(CimType::String, true)},
        {QStringLiteral("Settings"), Value::object(wmi::ObjectData{})},
    };
    return properties;
}

// Property names are case-insensitive on a host; the class has no other properties.
std::optional<Value> lookup(const QString &name)
{
    for (const auto &[key, value] : object())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

Outcome evaluate(const char *where)
{
    try {
        const Query q = parse(QStringLiteral("SELECT * FROM Msvm_ComputerSystem WHERE ") + QString::fromUtf8(where));
        const SelectQuery &select = std::get<SelectQuery>(q);
        return matches(*select.where, lookup) ? Outcome::Match : Outcome::NoMatch;
    } catch (const wmi::WbemError &e) {
        EXPECT_EQ(e.code(), wmi::wbemErrInvalidQuery);
        EXPECT_EQ(e.description(), QStringLiteral("Invalid query"));
        return Outcome::Invalid;
    }
}

class WqlMatch : public ::testing::TestWithParam<Row> {};

TEST_P(WqlMatch, GivesTheHostsOutcome)
{
    EXPECT_EQ(evaluate(GetParam().where), GetParam().outcome);
}

constexpr Outcome M = Outcome::Match;
constexpr Outcome N = Outcome::NoMatch;
constexpr Outcome X = Outcome::Invalid;

INSTANTIATE_TEST_SUITE_P(Strings, WqlMatch, ::testing::Values(
    Row{"Name = \"VM-Alpha_01\"", M},
    Row{"Name = 'vm-alpha_01'", M},                   // case-insensitive, single quotes
    Row{"name=\"VM-ALPHA_01\"", M},                   // property name in any case, no blanks
    Row{"Name = \"VM-Alpha\"", N},
    Row{"Name <> \"VM-Alpha\"", M},
    Row{"Name != \"vm-alpha_01\"", N},
    Row{"\"VM-Alpha_01\" = Name", M},                 // literal first
    Row{"ElementName > \"web\"", M},
    Row{"ElementName < \"WEB SERVER\"", N},
    Row{"ElementName <= \"WEB SERVER\"", M},
    Row{"ElementName >= \"Zebra\"", N},
    Row{"\"Zebra\" > ElementName", M},                // literal first mirrors the operator
    Row{"\"a\" >= ElementName", N},
    Row{"Caption = \"C:\\\\VMs\\\\say \\\"hi\\\" it\\'s\"", M},   // escaped \ " '
    Row{"Caption = 'C:\\\\VMs\\\\say \"hi\" it\\'s'", M},
    Row{"Caption = \"C:\\VMs\\\\say \\\"hi\\\" it's\"", M},         // a backslash before a letter stays
    Row{"Caption LIKE '%\\VMs\\say%'", M},
    Row{"Caption LIKE '%\\\\VMs%'", M},
    Row{"Caption LIKE 'C:\\\\\\VMs%'", N},                     // an escaped backslash and a kept one: two
    Row{"Name = 5", X},                               // a number is not a string
    Row{"Name = TRUE", X}));

INSTANTIATE_TEST_SUITE_P(Numbers, WqlMatch, ::testing::Values(
    Row{"EnabledState = 2", M},
    Row{"EnabledState = \"2\"", M},                   // quoted number read as a number
    Row{"EnabledState = '0x2'", M},
    Row{"EnabledState = 0x02", M},
    Row{"EnabledState <> 3", M},
    Row{"EnabledState > 2", N},
    Row{"EnabledState >= 2", M},
    Row{"3 > EnabledState", M},
    Row{"EnabledState < 2.5", M},
    Row{"EnabledState = \"two\"", X},                 // a string that is no number
    Row{"EnabledState LIKE \"2\"", X},
    Row{"Offset = -5", M},
    Row{"Offset < -4", M},
    Row{"Offset = -0x5", M},
    Row{"Offset > 4294967291", N},                    // no wrap between signed and unsigned
    Row{"Huge = 18446744073709551615", M},
    Row{"Huge = 0xFFFFFFFFFFFFFFFF", M},
    Row{"Huge > -1", M},                              // an unsigned maximum is not -1
    Row{"Huge = -1", N},
    Row{"Ratio = 0.5", M},
    Row{"Ratio < 1", M},
    Row{"Ratio = \"0.5\"", M},
    Row{"Ratio > 5e-1", N},
    Row{"Load = 0.1", M},                             // the literal taken at real32 precision
    Row{"Load > 0.1", N}));

INSTANTIATE_TEST_SUITE_P(Booleans, WqlMatch, ::testing::Values(
    Row{"Enabled = TRUE", M},
    Row{"Enabled = true", M},
    Row{"Enabled <> FALSE", M},
    Row{"Enabled = 1", M},
    Row{"Enabled = 0", N},
    Row{"Enabled = \"True\"", M},
    Row{"Paused = \"false\"", M},
    Row{"Paused = FALSE", M},
    Row{"Paused != 0", N},
    Row{"Enabled < TRUE", X},                         // Booleans take = and <> only
    Row{"Enabled LIKE \"T%\"", X},
    Row{"Enabled = \"yes\"", X},
    Row{"EnabledState = TRUE", N}));                  // TRUE is 1 for a number

INSTANTIATE_TEST_SUITE_P(Nulls, WqlMatch, ::testing::Values(
    Row{"Description IS NULL", M},
    Row{"Description IS NOT NULL", N},
    Row{"Name IS NOT NULL", M},
    Row{"Name IS NULL", N},
    Row{"Description = NULL", M},
    Row{"Description <> NULL", N},
    Row{"Name <> NULL", M},
    Row{"NULL = Description", M},
    Row{"Description = \"\"", N},                     // a null is not an empty text
    Row{"Description <> \"x\"", N},                   // a null matches no comparison ...
    Row{"NOT Description = \"x\"", N},                // ... negated or not
    Row{"NOT (Description LIKE \"%\")", N},
    Row{"Count > 0", N},
    Row{"Count <= 0", N},
    Row{"Count = \"many\"", X},                       // the type still counts when null
    Row{"Description IS NULL OR Count > 0", M},
    Row{"Description = \"x\" OR Name = \"VM-Alpha_01\"", M},
    Row{"NOT (Description = \"x\" AND Name = \"nobody\")", M}));

INSTANTIATE_TEST_SUITE_P(DatesAndReferences, WqlMatch, ::testing::Values(
    Row{"InstallDate = \"20240115103000.000000+060\"", M},
    Row{"InstallDate > \"20231231000000.000000+000\"", M},
    Row{"InstallDate < \"2024\"", N},                 // compared as text
    Row{"InstallDate = 20240115", X},
    Row{"Owner = 'msvm_computersystem.creationclassname=\"Msvm_ComputerSystem\",name=\"abc\"'", M},
    Row{"Owner LIKE \"%Name=\\\"ABC\\\"\"", M}));

INSTANTIATE_TEST_SUITE_P(Logic, WqlMatch, ::testing::Values(
    Row{"Name = \"VM-Alpha_01\" AND EnabledState = 2", M},
    Row{"Name = \"VM-Alpha_01\" AND EnabledState = 3", N},
    Row{"Name = \"x\" OR EnabledState = 2", M},
    Row{"NOT Name = \"x\"", M},
    Row{"NOT NOT Name = \"x\"", N},
    Row{"NOT Name = \"x\" AND EnabledState = 3", N},  // NOT binds tighter than AND
    Row{"EnabledState = 3 AND Name = \"x\" OR Enabled = TRUE", M},  // AND before OR
    Row{"EnabledState = 3 AND (Name = \"x\" OR Enabled = TRUE)", N},
    Row{"((Name = \"VM-Alpha_01\"))", M},
    Row{"NOT (EnabledState = 3 OR Paused = TRUE)", M},
    Row{"EnabledState <> 3 AND InstanceID LIKE \"%x%\"", X},   // the class has no InstanceID
    Row{"Name = \"VM-Alpha_01\" OR Missing = 1", X},          // ... whatever the other side says
    Row{"Missing IS NULL", X}));

INSTANTIATE_TEST_SUITE_P(Blanks, WqlMatch, ::testing::Values(
    Row{"Name\t=\n\"VM-Alpha_01\"", M},
    Row{"  Name  =  \"VM-Alpha_01\"  ", M},
    Row{"Name LIKE \"VM%\"\r\n AND\r\n EnabledState=2", M},
    Row{"name like 'vm-%' and not enabledstate = 3", M}));

INSTANTIATE_TEST_SUITE_P(ArraysAndObjects, WqlMatch, ::testing::Values(
    Row{"Addresses = \"10.0.0.1\"", X},
    Row{"Addresses IS NULL", X},
    Row{"NoAddresses IS NULL", X},
    Row{"Settings = \"x\"", X},
    Row{"Settings IS NULL", N}));

TEST(WqlReferencedProperties, NamesEachPropertyOnceAsFirstWritten)
{
    const Query q = parse(QStringLiteral(
        "SELECT Name FROM X WHERE (Name = 'a' OR NOT EnabledState < 3) AND name <> NULL AND 2 = Count"));
    EXPECT_EQ(referencedProperties(*std::get<SelectQuery>(q).where),
              (QStringList{QStringLiteral("Name"), QStringLiteral("EnabledState"), QStringLiteral("Count")}));
}

} // namespace
} // namespace lab::wql::test
