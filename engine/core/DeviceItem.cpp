#include "engine/core/DeviceItem.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/core/InventoryLock.h"
#include "platform/Clock.h"

#include <optional>
#include <stdexcept>

namespace {

// Copies what follows Marker in Text up to the next double quote (or the end); empty without it.
QString ValueAfterMarker(const QString &Text, const QString &Marker)
{
    const qsizetype at = Text.indexOf(Marker);
    if (at < 0)
        return QString();
    const qsizetype from = at + Marker.size();
    const qsizetype quote = Text.indexOf(u'"', from);
    return Text.mid(from, quote < 0 ? -1 : quote - from);
}

} // namespace

// --- THyperVDeviceItem ---

THyperVDeviceItem::THyperVDeviceItem(TCollection *Collection)
    : TCollectionItem(Collection), LastPoll(platform::Clock::current().now())
{
}

THyperVDeviceItem::~THyperVDeviceItem()
{
    // A removed device must not stay marked as the newest one.
    InventoryLock lock;
    if (auto *devices = dynamic_cast<THyperVDeviceCollection *>(Collection()); devices && devices->LastAdded == this)
        devices->LastAdded = nullptr;
}

QString THyperVDeviceItem::ParentAsStrippedString() const
{
    // The key part after the first '=', runs of backslashes reduced to one, the last character
    // (the closing quote) left off.
    QString result;
    QChar pending;
    bool hasPending = false;
    bool copying = false;
    for (const QChar c : FParent) {
        if (!copying) {
            copying = c == u'=';
            continue;
        }
        if (hasPending && !(pending == u'\\' && c == u'\\'))
            result += pending;
        pending = c;
        hasPending = true;
    }
    return result;
}

QString THyperVDeviceItem::ConnectionAsSwitchName() const
{
    // A v2 adapter names its switch in HostResource; an older one names the port, whose
    // SystemName is the switch.
    if (FwmiVersion == wmi2012 || FwmiVersion == wmi2012R2)
        return ValueAfterMarker(FHostResource, QStringLiteral(",Name=\""));
    return ValueAfterMarker(FConnection, QStringLiteral(",SystemName=\""));
}

QString THyperVDeviceItem::ConnectionAsSwitchPortName() const
{
    return ValueAfterMarker(FConnection, QStringLiteral(",Name=\""));
}

// --- THyperVDeviceCollection ---

THyperVDeviceCollection::THyperVDeviceCollection(void * /*AOwner*/) {}

THyperVDeviceCollection::~THyperVDeviceCollection()
{
    // Free the items while this is still a device collection, so that LastAdded follows them.
    InventoryLock lock;
    Clear();
}

THyperVDeviceItem *THyperVDeviceCollection::Configure(THyperVDeviceItem *item, TWMIVersionType AwmiVersion)
{
    item->MyRAVivezaz = MyRAVivezaz;
    item->FwmiVersion = AwmiVersion;
    LastAdded = item;
    return item;
}

THyperVDeviceItem *THyperVDeviceCollection::Add(TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    return Configure(new THyperVDeviceItem(this), AwmiVersion);
}

THyperVDeviceItem *THyperVDeviceCollection::Insert(int Index, TWMIVersionType AwmiVersion)
{
    InventoryLock lock;
    if (Index < 0 || Index > Count())
        throw std::out_of_range("List index out of bounds");
    auto *item = new THyperVDeviceItem(this);
    item->SetIndex(Index);
    return Configure(item, AwmiVersion);
}

THyperVDeviceItem *THyperVDeviceCollection::ItemByInstanceID(const QString &AVMName, bool ExactMatch) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVDeviceItem *d) {
        return ExactMatch ? d->FInstanceID == AVMName : ContainsText(d->FInstanceID, AVMName);
    });
}

THyperVDeviceItem *THyperVDeviceCollection::ItemByElementName(const QString &AVMName, bool ExactMatch) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVDeviceItem *d) {
        return ExactMatch ? d->FElementName == AVMName : ContainsText(d->FElementName, AVMName);
    });
}

THyperVDeviceItem *THyperVDeviceCollection::ItemByElementNameAndResSubType(const QString &AVMName,
                                                                           const QString &ResSubType) const
{
    InventoryLock lock;
    const QString kind = AnsiUpperAZ(ResSubType);
    return FindFirst([&](const THyperVDeviceItem *d) {
        return SameTextAZ(d->FElementName, AVMName) && ContainsText(AnsiUpperAZ(d->FResourceSubType), kind);
    });
}

THyperVDeviceItem *THyperVDeviceCollection::ItemByParent(const QString &ParentID, bool ExactMatch) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVDeviceItem *d) {
        if (ExactMatch)
            return d->FParent == ParentID;
        return ContainsText(d->ParentAsStrippedString(), ParentID) || ContainsText(d->FParent, ParentID);
    });
}

THyperVDeviceItem *THyperVDeviceCollection::ItemByInstanceIDAndParent(const QString &InstanceID,
                                                                      const QString &ParentID,
                                                                      bool ExactMatch) const
{
    InventoryLock lock;
    return FindFirst([&](const THyperVDeviceItem *d) {
        if (ExactMatch)
            return d->FInstanceID == InstanceID && d->ParentAsStrippedString() == ParentID;
        return ContainsText(d->FInstanceID, InstanceID) && ContainsText(d->ParentAsStrippedString(), ParentID);
    });
}

namespace {

// The scan of the lookups that continue from an index: the first match at StartFomIndex or
// later, its index written back; an index outside the items finds nothing and stays.
template <class Pred>
THyperVDeviceItem *ScanFrom(const THyperVDeviceCollection &devices, int &StartFomIndex, Pred pred)
{
    if (StartFomIndex < 0)
        return nullptr;
    for (int i = StartFomIndex; i < devices.Count(); ++i) {
        THyperVDeviceItem *d = devices.GetItem(i);
        if (pred(d)) {
            StartFomIndex = i;
            return d;
        }
    }
    return nullptr;
}

} // namespace

THyperVDeviceItem *THyperVDeviceCollection::ItemByResourceSubType(const QString &AResourceSubType,
                                                                  int &StartFomIndex) const
{
    InventoryLock lock;
    return ScanFrom(*this, StartFomIndex,
                    [&](const THyperVDeviceItem *d) { return ContainsText(d->FResourceSubType, AResourceSubType); });
}

int THyperVDeviceCollection::ItemIndexByResourceSubType(const THyperVDeviceItem *AItem) const
{
    InventoryLock lock;
    int counter = -1;
    if (!AItem)
        return counter;
    for (int i = 0; i < Count(); ++i) {
        const THyperVDeviceItem *d = GetItem(i);
        if (d->FResourceSubType == AItem->FResourceSubType)
            ++counter;
        if (d == AItem)
            break;
    }
    return counter;
}

THyperVDeviceItem *THyperVDeviceCollection::ItemByResourceSubTypeAndparent(const QString &AResourceSubType,
                                                                           const QString &AParent,
                                                                           int &StartFomIndex) const
{
    InventoryLock lock;
    return ScanFrom(*this, StartFomIndex, [&](const THyperVDeviceItem *d) {
        return ContainsText(d->FResourceSubType, AResourceSubType)
               && (d->FParent == AParent || ContainsText(d->ParentAsStrippedString(), AParent));
    });
}

THyperVDeviceItem *THyperVDeviceCollection::ItemByResourceSubTypeAndParentAsPath(const QString &AResourceSubType,
                                                                                 const QString &AParentPath,
                                                                                 int &StartFomIndex) const
{
    InventoryLock lock;
    return ScanFrom(*this, StartFomIndex, [&](const THyperVDeviceItem *d) {
        return ContainsText(d->FResourceSubType, AResourceSubType) && ContainsText(d->FParent, AParentPath);
    });
}

THyperVDeviceItem *THyperVDeviceCollection::GetChild(const THyperVDeviceItem *AParent, int &StartFomIndex,
                                                     const QString &AResourceSubType) const
{
    InventoryLock lock;
    if (!AParent)
        return nullptr;
    const QString parentPath = AParent->FPath;
    return ScanFrom(*this, StartFomIndex, [&](const THyperVDeviceItem *d) {
        return (AResourceSubType.isEmpty() || ContainsText(d->FResourceSubType, AResourceSubType))
               && (d->FParent == parentPath || ContainsText(d->ParentAsStrippedString(), parentPath));
    });
}

THyperVDeviceItem *THyperVDeviceCollection::GetParent(const THyperVDeviceItem *AItem) const
{
    InventoryLock lock;
    if (!AItem)
        return nullptr;
    const QString stripped = AItem->ParentAsStrippedString();
    return FindFirst([&](const THyperVDeviceItem *d) {
        return d->FPath == AItem->FParent || ContainsText(stripped, d->FPath);
    });
}

THyperVDeviceItem *THyperVDeviceCollection::GetNew(int & /*StartFomIndex*/) const
{
    InventoryLock lock;
    return LastAdded;
}

THyperVDeviceItem *THyperVDeviceCollection::RefreshIt(TVirtualMachineItem *AMachine, bool WaitForNew)
{
    platform::Clock &clock = platform::Clock::current();
    THyperV_Manager *manager = nullptr;
    THyperVServerItem *host = nullptr;
    QString name;
    if (AMachine) {
        InventoryLock lock;
        manager = AMachine->MyRAVivezaz;
        host = AMachine->FHost;
        name = AMachine->FName;
    }
    // The reads go to the host through the machine's component: no lock is held across them.
    const auto readBoth = [&] {
        if (!manager)
            return;
        manager->GetVirtualMachineRecourcesInt(nullptr, name, host, nullptr);
        manager->GetVirtualMachineCPUInformationInt(nullptr, host, name);
    };
    // The awaited device is known by its InstanceID: a device freed meanwhile may leave its
    // address to another.
    const auto lastAdded = [&] {
        InventoryLock lock;
        return LastAdded ? std::optional<QString>(LastAdded->FInstanceID) : std::nullopt;
    };

    clock.sleepMs(500);
    readBoth();
    std::optional<QString> result = lastAdded();
    const qint64 deadline = clock.monotonicMs() + 15000;
    while (clock.monotonicMs() < deadline && WaitForNew && !result) {
        clock.sleepMs(500);
        result = lastAdded();
        readBoth();
    }
    // The last read may have removed the device taken before it.
    InventoryLock lock;
    return result ? ItemByInstanceID(*result, true) : nullptr;
}
