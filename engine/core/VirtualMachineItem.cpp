#include "engine/core/VirtualMachineItem.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/CommaText.h"
#include "engine/core/DeviceItem.h"
#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualSystemSettingData.h"

#include <stdexcept>

TVirtualMachineItem::TVirtualMachineItem(TCollection *Collection)
    : TCollectionItem(Collection), ItemSerial(NewItemSerial())
{
    FHyperVDeviceCollection = std::make_unique<THyperVDeviceCollection>(this);
    FVirtualSystemSettingDataCollection = std::make_unique<TVirtualSystemSettingDataCollection>(this);
}

TVirtualMachineItem::~TVirtualMachineItem()
{
    InventoryLock lock;
    try {
        if (FHost) {
            TVMList *list = FHost->VMList();
            const int index = list ? list->IndexOf(this) : -1;
            if (index >= 0)
                list->Delete(index);
        }
    } catch (...) {
    }
    if (MyRAVivezaz)
        MyRAVivezaz->ItemFreed(this);
    FThumb = TBitmap();
    FHyperVDeviceCollection.reset();
    FVirtualSystemSettingDataCollection.reset();
    // Leave the collection while the lock is still held, so that no thread finds a half-freed machine.
    if (auto *machines = dynamic_cast<TVirtualMachineCollection *>(Collection()))
        machines->Detach(this);
}

qint32 TVirtualMachineItem::EnabledState() const
{
    InventoryLock lock;
    return FEnabledState;
}

void TVirtualMachineItem::SetEnabledState(qint32 AEnabledState)
{
    InventoryLock lock;
    PreviousEnabledState = FEnabledState;
    FEnabledState = AEnabledState;
}

double TVirtualMachineItem::ReadMemoryVirtualQuantity()
{
    double quantity;
    QString name;
    THyperVServerItem *host;
    THyperV_Manager *manager;
    {
        InventoryLock lock;
        quantity = FMemoryVirtualQuantity;
        name = FName;
        host = FHost;
        manager = MyRAVivezaz;
    }
    if (quantity >= 1.0 || !manager)
        return quantity;
    manager->GetVirtualMachineMemoryInt(nullptr, name, host);
    InventoryLock lock;
    return FMemoryVirtualQuantity;
}

void TVirtualMachineItem::SetMemoryVirtualQuantity(double value)
{
    InventoryLock lock;
    FMemoryVirtualQuantity = value;
}

THyperVServerItem *TVirtualMachineItem::Host() const
{
    InventoryLock lock;
    return FHost;
}

void TVirtualMachineItem::SetHost(THyperVServerItem *Value)
{
    InventoryLock lock;
    if (Value == FHost)
        return;
    if (FHost) {
        try {
            TVMList *list = FHost->VMList();
            const int index = list ? list->IndexOf(this) : -1;
            if (index >= 0)
                list->Delete(index);
        } catch (...) {
        }
    }
    FHost = Value;
    if (Value && Value->VMList())
        Value->VMList()->Add(this);
}

THyperVClusterItem *TVirtualMachineItem::HyperVCluster() const
{
    InventoryLock lock;
    return FHyperVCluster;
}

void TVirtualMachineItem::SetHyperVCluster(THyperVClusterItem *Value)
{
    InventoryLock lock;
    if (Value == FHyperVCluster)
        return;
    if (FHyperVCluster) {
        try {
            TVMList *list = FHyperVCluster->VMList.get();
            const int index = list ? list->IndexOf(this) : -1;
            if (index >= 0)
                list->Delete(index);
        } catch (...) {
        }
    }
    FHyperVCluster = Value;
    if (Value && Value->VMList)
        Value->VMList->Add(this);
}

void TVirtualMachineItem::OnGotMachineDevicesSync()
{
    if (MyRAVivezaz && MyRAVivezaz->OnGotMachineDevices)
        MyRAVivezaz->OnGotMachineDevices(this);
}

QString TVirtualMachineItem::EnabledStateAsString() const
{
    InventoryLock lock;
    if (!FHost)
        return QString();
    if (FHost->Status() != ssConnected)
        return QStringLiteral("Host offline");
    switch (FEnabledState) {
    case 2: return QStringLiteral("Running");
    case 3: return QStringLiteral("Stopped");
    case 32768:
    case 9: return QStringLiteral("Paused");
    case 32769:
    case 6: return QStringLiteral("Suspended");
    case 32770:
    case 10: return QStringLiteral("Starting...");
    case 32771: return QStringLiteral("Snappshotting...");
    case 32772: return QStringLiteral("Migrating...");
    case 32773: return QStringLiteral("Saving...");
    case 32774: return QStringLiteral("Stopping...");
    case 32775: return QStringLiteral("Deleted");
    case 32776: return QStringLiteral("Pausing...");
    case 1: return QStringLiteral("Other");
    case 0: return QStringLiteral("Unknown");
    case 4: return QStringLiteral("Stopping...");
    default: return QString::number(FEnabledState);
    }
}

QString TVirtualMachineItem::HeartBeatAsString() const
{
    switch (Heartbeat()) {
    case 2: return QStringLiteral("OK");
    case 6: return QStringLiteral("Error");
    case 12: return QStringLiteral("No Contact");
    case 13: return QStringLiteral("Lost Communication");
    default: return QStringLiteral("N/A");
    }
}

QString TVirtualMachineItem::UpTimeAsString() const
{
    return UpTimeText(Uptime());
}

QString TVirtualMachineItem::BootOrderAsString() const
{
    const QString order = BootOrder();
    QStringList devices;
    if (!order.isEmpty())
        devices = order.split(u'|');
    for (QString &device : devices) {
        if (device == u"0")
            device = QStringLiteral("Floppy");
        else if (device == u"1")
            device = QStringLiteral("CD/DVD");
        else if (device == u"2")
            device = QStringLiteral("IDE");
        else if (device == u"3")
            device = QStringLiteral("Network (Emulated)");
    }
    return CommaText(devices);
}

// --- TVirtualMachineCollection -------------------------------------------------------------------

TVirtualMachineCollection::TVirtualMachineCollection(THyperV_Manager *AOwner) : MyRAVivezaz(AOwner) {}

TVirtualMachineCollection::~TVirtualMachineCollection()
{
    InventoryLock lock;
    Clear();
}

TVirtualMachineItem *TVirtualMachineCollection::Add(THyperVServerItem *AServer, TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    return Configure(new TVirtualMachineItem(this), AServer, AwmiVersion);
}

TVirtualMachineItem *TVirtualMachineCollection::Insert(int Index, THyperVServerItem *AServer,
                                                       TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    if (Index < 0 || Index > Count())
        throw std::out_of_range("machine index out of range");
    auto *item = new TVirtualMachineItem(this);
    item->SetIndex(Index);
    return Configure(item, AServer, AwmiVersion);
}

TVirtualMachineItem *TVirtualMachineCollection::Configure(TVirtualMachineItem *item, THyperVServerItem *AServer,
                                                          TWMIVersionType AwmiVersion)
{
    item->MyRAVivezaz = MyRAVivezaz;
    item->FHyperVDeviceCollection->MyRAVivezaz = MyRAVivezaz;
    item->SetHost(AServer);
    item->FwmiVersion = AwmiVersion;
    NewItem = item;
    return item;
}

void TVirtualMachineCollection::Detach(TVirtualMachineItem *item)
{
    if (NewItem == item)
        NewItem = nullptr;
    RemoveItem(item);
    NoteMachineLinkChange();   // the lists that held it clean themselves
}

TVirtualMachineItem *TVirtualMachineCollection::ItemByName(const THyperVServerItem *AServer, const QString &AName) const
{
    InventoryLock lock;
    return FindFirst([&](const TVirtualMachineItem *m) { return m->FHost == AServer && SameTextAZ(m->FName, AName); });
}

TVirtualMachineItem *TVirtualMachineCollection::ItemByElementName(const THyperVServerItem *AServer,
                                                                  const QString &AName) const
{
    InventoryLock lock;
    return FindFirst([&](const TVirtualMachineItem *m) { return m->FHost == AServer && m->FElementName == AName; });
}

bool TVirtualMachineCollection::Holds(const TVirtualMachineItem *AMachine, uint64_t serial) const
{
    InventoryLock lock;
    return AMachine && Contains(AMachine) && AMachine->ItemSerial == serial;
}

TVirtualMachineItem *TVirtualMachineCollection::ItemBySerial(uint64_t serial) const
{
    InventoryLock lock;
    return m_bySerial.find(*this, serial);
}
