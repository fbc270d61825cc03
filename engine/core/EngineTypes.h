#pragma once
// The engine's small shared types: host status and generation, the property-bag value, the event
// types, and the serial numbers that let a reference list tell a live item from a freed one.
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <stdexcept>

class THyperV_Manager;
class THyperVServerItem;
class THyperVClusterItem;
class TVirtualMachineItem;
class TConcreteJobItem;

enum TServerStatusType : uint8_t {
    ssUnknown = 0,
    ssNotConnected = 1,
    ssConnecting = 2,
    ssConnected = 3,
    ssNoHyperV = 4,
    ssOffline = 5,
};

// The host generation; above wmi2008R2sp1 the v2 classes and PowerShell are used.
enum TWMIVersionType : uint8_t {
    wmi2008 = 0,
    wmi2008R2 = 1,
    wmi2008R2sp1 = 2,
    wmi2012 = 3,
    wmi2012R2 = 4,
};

// One value of a property bag (a list of WMI property names, each with its value). The value is
// untyped until it is put into a WMI object, which coerces it to the property's CIM type; arrays
// are QVariantLists.
class TVariantObj {
public:
    TVariantObj() = default;
    explicit TVariantObj(QVariant value) : Value(std::move(value)) {}

    QVariant Value;
};

// Event types. Handlers run on the GUI thread; the raising thread waits until they return.
using TOnMachinesUpdated = std::function<void(THyperVServerItem *AServer)>;
using TOnClusterUpdated = std::function<void()>;
using TOnJobComplete = std::function<void(THyperVServerItem *AServer, TConcreteJobItem *AJob)>;
using TOnMachinesBitMapUpdated = std::function<void(TVirtualMachineItem *AMachine)>;

// A number never given twice in the life of the process. Items that reference lists point at carry
// one, so that a list entry whose item was freed (and whose address a new item may have taken) is
// recognised without reading the freed memory.
uint64_t NewItemSerial();

// The index error of the engine's string lists.
class EStringListError : public std::out_of_range {
public:
    explicit EStringListError(int index);
};

// A span of milliseconds as days, hours, minutes and seconds joined by ":", each with at least two
// digits (days may have more): the uptime texts of hosts and machines.
QString UpTimeText(qint64 spanMs);

// Accessors of record fields. Guarded ones take the inventory lock for the copy in or out (include
// InventoryLock.h); atomic ones load and store the std::atomic field.
#define ENGINE_GUARDED_PROPERTY(Type, Name)                                                          \
    Type Name() const                                                                                \
    {                                                                                                \
        InventoryLock lock;                                                                          \
        return F##Name;                                                                              \
    }                                                                                                \
    void Set##Name(const Type &value)                                                                \
    {                                                                                                \
        InventoryLock lock;                                                                          \
        F##Name = value;                                                                             \
    }

#define ENGINE_ATOMIC_PROPERTY(Type, Name)                                                           \
    Type Name() const { return F##Name.load(); }                                                     \
    void Set##Name(Type value) { F##Name.store(value); }
