#include "engine/core/VirtualSystemSettingData.h"

#include "engine/core/AsciiCase.h"

#include <algorithm>
#include <stdexcept>

TVirtualSystemSettingDataCollection::TVirtualSystemSettingDataCollection(TVirtualMachineItem *AOwner)
    : VirtualMachineItem(AOwner)
{
}

TVirtualSystemSettingDataCollection::~TVirtualSystemSettingDataCollection()
{
    InventoryLock lock;
    Clear();
}

TVirtualSystemSettingDataItem *TVirtualSystemSettingDataCollection::Add(TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    auto *item = new TVirtualSystemSettingDataItem(this);
    item->FwmiVersion = AwmiVersion;
    item->VirtualMachineItem = VirtualMachineItem;
    return item;
}

TVirtualSystemSettingDataItem *TVirtualSystemSettingDataCollection::Insert(int Index, TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    if (Index < 0 || Index > Count())
        throw std::out_of_range("setting data index out of range");
    TVirtualSystemSettingDataItem *item = Add(AwmiVersion);
    item->SetIndex(Index);
    return item;
}

namespace {
template <class Match>
TVirtualSystemSettingDataItem *scanFrom(const TVirtualSystemSettingDataCollection &c, int &SIndex, Match match)
{
    InventoryLock lock;
    for (int i = std::max(SIndex, 0); i < c.Count(); ++i) {
        TVirtualSystemSettingDataItem *item = c.GetItem(i);
        if (match(item)) {
            SIndex = i;
            return item;
        }
    }
    return nullptr;
}
} // namespace

TVirtualSystemSettingDataItem *TVirtualSystemSettingDataCollection::ItemByInstanceID(const QString &AInstanceID,
                                                                                     int &SIndex) const
{
    return scanFrom(*this, SIndex, [&](auto *item) { return item->FInstanceID == AInstanceID; });
}

TVirtualSystemSettingDataItem *TVirtualSystemSettingDataCollection::ItemByParent(const QString &AInstanceID,
                                                                                 int &SIndex) const
{
    return scanFrom(*this, SIndex, [&](auto *item) { return ContainsText(item->FParent, AInstanceID); });
}
