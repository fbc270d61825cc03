#include "EngineFixture.h"

#include "engine/core/VirtualSystemSettingData.h"

namespace {

class SettingDataTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        machine = addMachine(addHost("HV1"), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
        settings = machine->VirtualSystemSettingDataCollection();
        // The machine's configuration and a snapshot tree: S1 <- S2, S1 <- S3.
        add("Microsoft:3F2504E0", "");
        add("Microsoft:S1", "");
        add("Microsoft:S2", "\\\\HV1\\root\\virtualization:Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:S1\"");
        add("Microsoft:S3", "\\\\HV1\\root\\virtualization:Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:S1\"");
    }
    void add(const QString &instanceID, const QString &parent)
    {
        TVirtualSystemSettingDataItem *item = settings->Add(wmi2008R2);
        item->SetInstanceID(instanceID);
        item->SetParent(parent);
    }

    TVirtualMachineItem *machine = nullptr;
    TVirtualSystemSettingDataCollection *settings = nullptr;
};

TEST_F(SettingDataTest, NewItemsBelongToTheMachine)
{
    EXPECT_EQ(settings->VirtualMachineItem, machine);
    EXPECT_EQ(settings->GetItem(0)->VirtualMachineItem, machine);
    EXPECT_EQ(settings->GetItem(0)->wmiVersion(), wmi2008R2);
    TVirtualSystemSettingDataItem *inserted = settings->Insert(1, wmi2012);
    EXPECT_EQ(settings->GetItem(1), inserted);
    EXPECT_THROW(settings->Insert(7, wmi2012), std::out_of_range);
    EXPECT_EQ(settings->Count(), 5);
}

TEST_F(SettingDataTest, LookupsScanFromTheStartIndexAndWriteBackOnlyAHit)
{
    struct Case {
        bool byParent;
        QString text;
        int startIndex;
        int expected;       // position found, -1 for none
        int indexAfter;
    } const cases[] = {
        {false, "Microsoft:S2", 0, 2, 2},
        {false, "microsoft:s2", 0, -1, 0},          // exact: case matters
        {false, "Microsoft:S1", 2, -1, 2},          // before the start index
        {false, "Microsoft:S", 0, -1, 0},           // no partial match
        {false, "Microsoft:S3", 9, -1, 9},          // beyond the last item
        {true, "Microsoft:S1", 0, 2, 2},
        {true, "Microsoft:S1", 3, 3, 3},
        {true, "Microsoft:S1", 4, -1, 4},
        {true, "microsoft:s1", 0, -1, 0},           // containment is case-sensitive
        {true, "", 0, -1, 0},                       // an empty text is never contained
        {true, "S1\"", 0, 2, 2},
    };
    for (const Case &c : cases) {
        int index = c.startIndex;
        TVirtualSystemSettingDataItem *found =
            c.byParent ? settings->ItemByParent(c.text, index) : settings->ItemByInstanceID(c.text, index);
        EXPECT_EQ(found, c.expected < 0 ? nullptr : settings->GetItem(c.expected)) << c.text.toStdString();
        EXPECT_EQ(index, c.indexAfter) << c.text.toStdString();
    }
}

TEST_F(SettingDataTest, ParentLookupWalksTheChildren)
{
    QStringList children;
    int index = 0;
    while (TVirtualSystemSettingDataItem *child = settings->ItemByParent("Microsoft:S1", index)) {
        children << child->InstanceID();
        ++index;
    }
    EXPECT_EQ(children, QStringList({"Microsoft:S2", "Microsoft:S3"}));
}

} // namespace
