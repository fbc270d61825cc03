// What the parser makes of each form: SELECT lists, ASSOCIATORS OF and REFERENCES OF.
#include "WqlTestSupport.h"

namespace lab::wql::test {
namespace {

struct SelectRow {
    const char *text;
    const char *className;
    QStringList properties;
    bool hasWhere;
};

void PrintTo(const SelectRow &row, std::ostream *os)
{
    *os << row.text;
}

class WqlSelectForm : public ::testing::TestWithParam<SelectRow> {};

TEST_P(WqlSelectForm, GivesClassPropertiesAndCondition)
{
    const SelectRow &row = GetParam();
    const Query q = parse(QString::fromUtf8(row.text));
    ASSERT_TRUE(std::holds_alternative<SelectQuery>(q));
    const SelectQuery &s = std::get<SelectQuery>(q);
    EXPECT_EQ(s.className, QString::fromUtf8(row.className));
    EXPECT_EQ(s.properties, row.properties);
    EXPECT_EQ(s.where != nullptr, row.hasWhere);
}

// The texts the console sends, spacing and case as it writes them.
INSTANTIATE_TEST_SUITE_P(ConsoleQueries, WqlSelectForm, ::testing::Values(
    SelectRow{"SELECT * FROM Msvm_ConcreteJob", "Msvm_ConcreteJob", {}, false},
    SelectRow{"select * from msvm_computersystem", "msvm_computersystem", {}, false},
    SelectRow{"SELECT*FROM Win32_Process", "Win32_Process", {}, false},
    SelectRow{"SELECT * FROM Win32_Process Where ProcessID=4711", "Win32_Process", {}, true},
    SelectRow{"SELECT Caption,Version,LastBootUpTime FROM Win32_OperatingSystem", "Win32_OperatingSystem",
              {"Caption", "Version", "LastBootUpTime"}, false},
    SelectRow{"Select CoreResource,Id,Name,OwnerGroup,OwnerNode,Type, State From MSCluster_Resource",
              "MSCluster_Resource", {"CoreResource", "Id", "Name", "OwnerGroup", "OwnerNode", "Type", "State"}, false},
    SelectRow{"SELECT DNSDomainSuffixSearchOrder,DNShostname FROM Win32_NetworkAdapterConfiguration WHERE DNSHostName <> NULL",
              "Win32_NetworkAdapterConfiguration", {"DNSDomainSuffixSearchOrder", "DNShostname"}, true},
    SelectRow{"SELECT * FROM   win32_networkadapterconfiguration WHERE DatabasePath Like \"%SystemRoot%\" AND SettingID = \"{4D36E972-E325}\"",
              "win32_networkadapterconfiguration", {}, true},
    SelectRow{"SELECT * FROM Win32_NTLogEvent Where Logfile = 'System' AND (Recordnumber > 42) AND (EventType = 1 OR EventType = 2)",
              "Win32_NTLogEvent", {}, true},
    SelectRow{"SELECT * FROM MSVM_Processor WHERE Name =\"A1B2\"", "MSVM_Processor", {}, true},
    SelectRow{"SELECT * FROM Msvm_MemorySettingData  WHERE InstanceID LIKE \"%A1B2%\"", "Msvm_MemorySettingData", {}, true},
    SelectRow{"SELECT * FROM Msvm_VirtualSystemSettingData WHERE ConfigurationID = \"A1B2\" ", "Msvm_VirtualSystemSettingData", {}, true},
    SelectRow{"SELECT * FROM Msvm_ResourceAllocationSettingData WHERE ResourceType = \"21\" AND ResourceSubType LIKE \"%Virtual Hard Disk%\" AND InstanceID LIKE \"%Default%\"",
              "Msvm_ResourceAllocationSettingData", {}, true},
    SelectRow{"SELECT * FROM CIM_DataFile WHERE Name  = \"C:\\\\VMs\\\\a \\\"b\\\".vhd\"", "CIM_DataFile", {}, true},
    SelectRow{"SELECT Name FROM __Namespace", "__Namespace", {"Name"}, false}));

TEST(WqlSelectForm, KeepsTheStringsOfTheCondition)
{
    // A path escaped for a string literal arrives whole, one backslash per pair.
    const Query q = parse(QStringLiteral(
        "SELECT * FROM Msvm_ResourceAllocationSettingData WHERE Parent = "
        "\"\\\\\\\\HOST\\\\root\\\\virtualization:Msvm_X.InstanceID=\\\"Microsoft:1\\\\2\\\"\""));
    const auto lookup = [](const QString &) -> std::optional<wmi::Value> {
        return wmi::Value::string(QStringLiteral("\\\\HOST\\root\\virtualization:Msvm_X.InstanceID=\"Microsoft:1\\2\""));
    };
    EXPECT_TRUE(matches(*std::get<SelectQuery>(q).where, lookup));
}

struct AssociatorsRow {
    const char *text;
    AssociatorsQuery expected;
};

void PrintTo(const AssociatorsRow &row, std::ostream *os)
{
    *os << row.text;
}

AssociatorsQuery associators(const char *path, std::initializer_list<std::pair<QString AssociatorsQuery::*, const char *>> values,
                             bool classDefsOnly = false, bool schemaOnly = false)
{
    AssociatorsQuery q;
    q.objectPath = QString::fromUtf8(path);
    for (const auto &[member, value] : values)
        q.*member = QString::fromUtf8(value);
    q.classDefsOnly = classDefsOnly;
    q.schemaOnly = schemaOnly;
    return q;
}

class WqlAssociatorsForm : public ::testing::TestWithParam<AssociatorsRow> {};

TEST_P(WqlAssociatorsForm, GivesPathAndKeywords)
{
    const AssociatorsRow &row = GetParam();
    const Query q = parse(QString::fromUtf8(row.text));
    ASSERT_TRUE(std::holds_alternative<AssociatorsQuery>(q));
    const AssociatorsQuery &a = std::get<AssociatorsQuery>(q);
    const AssociatorsQuery &e = row.expected;
    EXPECT_EQ(a.objectPath, e.objectPath);
    EXPECT_EQ(a.assocClass, e.assocClass);
    EXPECT_EQ(a.resultClass, e.resultClass);
    EXPECT_EQ(a.resultRole, e.resultRole);
    EXPECT_EQ(a.role, e.role);
    EXPECT_EQ(a.requiredQualifier, e.requiredQualifier);
    EXPECT_EQ(a.requiredAssocQualifier, e.requiredAssocQualifier);
    EXPECT_EQ(a.classDefsOnly, e.classDefsOnly);
    EXPECT_EQ(a.schemaOnly, e.schemaOnly);
}

using A = AssociatorsQuery;

INSTANTIATE_TEST_SUITE_P(Forms, WqlAssociatorsForm, ::testing::Values(
    AssociatorsRow{"ASSOCIATORS OF {Win32_LogicalDisk.DeviceID=\"C:\"}",
                   associators("Win32_LogicalDisk.DeviceID=\"C:\"", {})},
    AssociatorsRow{"associators of { Win32_LogicalDisk.DeviceID=\"C:\" }",
                   associators("Win32_LogicalDisk.DeviceID=\"C:\"", {})},
    AssociatorsRow{"ASSOCIATORS OF {Msvm_ConcreteJob.InstanceID=\"{5A7C-11}\"} WHERE AssocClass = CIM_AffectedJobElement ResultClass = CIM_ComputerSystem",
                   associators("Msvm_ConcreteJob.InstanceID=\"{5A7C-11}\"",
                               {{&A::assocClass, "CIM_AffectedJobElement"}, {&A::resultClass, "CIM_ComputerSystem"}})},
    AssociatorsRow{"ASSOCIATORS OF {X.Name=\"say \\\"}\\\" \\\\\"} WHERE resultrole=Dependent",
                   associators("X.Name=\"say \\\"}\\\" \\\\\"", {{&A::resultRole, "Dependent"}})},
    AssociatorsRow{"ASSOCIATORS OF {X.Name='a}b'}", associators("X.Name='a}b'", {})},
    AssociatorsRow{"ASSOCIATORS OF {\\\\HOST\\root\\virtualization\\v2:Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"A1\"}\n"
                   "  WHERE\tAssocClass=Msvm_SettingsDefineState\n  ResultClass  =  Msvm_VirtualSystemSettingData",
                   associators("\\\\HOST\\root\\virtualization\\v2:Msvm_ComputerSystem.CreationClassName=\"Msvm_ComputerSystem\",Name=\"A1\"",
                               {{&A::assocClass, "Msvm_SettingsDefineState"}, {&A::resultClass, "Msvm_VirtualSystemSettingData"}})},
    AssociatorsRow{"ASSOCIATORS OF {X=1} WHERE Role = Antecedent RequiredQualifier = Key RequiredAssocQualifier = Association ClassDefsOnly",
                   associators("X=1", {{&A::role, "Antecedent"}, {&A::requiredQualifier, "Key"},
                                       {&A::requiredAssocQualifier, "Association"}}, true)},
    AssociatorsRow{"ASSOCIATORS OF {Adapter} WHERE AssocClass = AdapterDriver SCHEMAONLY",
                   associators("Adapter", {{&A::assocClass, "AdapterDriver"}}, false, true)}));

struct ReferencesRow {
    const char *text;
    const char *path, *resultClass, *role, *requiredQualifier;
    bool classDefsOnly, schemaOnly;
};

void PrintTo(const ReferencesRow &row, std::ostream *os)
{
    *os << row.text;
}

class WqlReferencesForm : public ::testing::TestWithParam<ReferencesRow> {};

TEST_P(WqlReferencesForm, GivesPathAndKeywords)
{
    const ReferencesRow &row = GetParam();
    const Query q = parse(QString::fromUtf8(row.text));
    ASSERT_TRUE(std::holds_alternative<ReferencesQuery>(q));
    const ReferencesQuery &r = std::get<ReferencesQuery>(q);
    EXPECT_EQ(r.objectPath, QString::fromUtf8(row.path));
    EXPECT_EQ(r.resultClass, QString::fromUtf8(row.resultClass));
    EXPECT_EQ(r.role, QString::fromUtf8(row.role));
    EXPECT_EQ(r.requiredQualifier, QString::fromUtf8(row.requiredQualifier));
    EXPECT_EQ(r.classDefsOnly, row.classDefsOnly);
    EXPECT_EQ(r.schemaOnly, row.schemaOnly);
}

INSTANTIATE_TEST_SUITE_P(Forms, WqlReferencesForm, ::testing::Values(
    ReferencesRow{"REFERENCES OF {Adapter=\"AHA-294X\"}", "Adapter=\"AHA-294X\"", "", "", "", false, false},
    ReferencesRow{"References Of {Msvm_VirtualEthernetSwitch.Name=\"S1\"} Where ResultClass = Msvm_EthernetSwitchPort Role = SystemElement",
                  "Msvm_VirtualEthernetSwitch.Name=\"S1\"", "Msvm_EthernetSwitchPort", "SystemElement", "", false, false},
    ReferencesRow{"REFERENCES OF {X.K=\"}\"} WHERE RequiredQualifier = Association ClassDefsOnly",
                  "X.K=\"}\"", "", "", "Association", true, false},
    ReferencesRow{"REFERENCES OF {Adapter} WHERE schemaonly", "Adapter", "", "", "", false, true}));

} // namespace
} // namespace lab::wql::test
