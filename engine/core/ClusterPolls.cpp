// A cluster's members poll and resource poll.
//
// Values are read from the cluster before the inventory lock is taken; items are found again by
// their key under it, so no lock is held across a WMI call.
#include "engine/core/HyperVClusterItem.h"

#include "engine/core/ClusteredResource.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/ServerList.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

#include <exception>
#include <vector>

namespace {

constexpr int kQueryFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

// The plain variant-to-text conversion of the resource poll: a null value is an empty text.
QString plainText(const wmi::SWbemObject &object, const QString &name)
{
    const wmi::Value value = object.Properties_().Item(name).Value();
    return value.isNull() ? QString() : wmi::VariantToText(value);
}

} // namespace

// Brings ServerList in line with the cluster's nodes: each node's host is found or added and noted
// in seen, then entries not in seen are dropped. The result is always 0; a failure reaches the
// caller as the exception, after the clean-up. FDNSDomainSuffix must be set beforehand, as
// ConnectInt does.
qint32 THyperVClusterItem::GetClusterMembers()
{
    // Taken once, so that all members of one poll carry the same GenUpdateTime.
    const platform::TDateTime start = platform::Clock::current().now();
    std::vector<THyperVServerItem *> seen;
    std::exception_ptr failure;
    try {
        const wmi::SWbemServices services = ConnectClusterWmi(*this, QStringLiteral("root\\MSCluster"));
        for (const wmi::SWbemObject &nodeObject :
             services.ExecQuery(QStringLiteral("SELECT Name FROM MSCluster_Node"), QStringLiteral("WQL"), kQueryFlags)) {
            const QString node = wmi::VariantToText(nodeObject.Properties_().Item(QStringLiteral("Name")).Value());
            THyperVServerItem *host = nullptr;
            {
                InventoryLock lock;
                // A member resolves as node.suffix; without a suffix, by its bare name.
                const QString fullName = FDNSDomainSuffix.isEmpty() ? node : node + QLatin1Char('.') + FDNSDomainSuffix;
                // The host belongs to the component's collection, where it is sought by cluster
                // and full name; ServerList is a second list that gets it under the short node
                // name. With suffix "lab", node "n1" is sought as "n1.lab" and listed as "n1".
                THyperVServerCollection *hosts = MyRAVivezaz->HyperVServerCollection();
                host = hosts->ItemByName(this, fullName);
                if (!host)
                    host = hosts->Add();
                seen.push_back(host);
                if (ServerList->IndexOf(host) < 0)
                    ServerList->Add(node, host);
                // Name, credentials and cluster are written before Connect is called below, so the
                // connection starts with this poll's values.
                host->Temporary = true;
                host->FServerNameOrIP = fullName;
                host->FUserName = FUserName;
                host->FPassword = FPassword;
                host->SetHVCluster(this);
                host->FCSName = node;
                host->GenUpdateTime = start;
                // Under the lock, so that the GUI thread cannot free the host first; the
                // connection does not wait.
                if (host->Status() == ssNotConnected)
                    host->Connect(0);
            }
        }
    } catch (...) {
        // Held back so that the clean-up runs first. After a failure part of the way through, seen
        // holds only the nodes read until then.
        failure = std::current_exception();
    }

    try {
        InventoryLock lock;
        // Going down keeps the remaining indexes valid. With A, B, C listed and B not seen,
        // deleting index 1 moves C, which was already checked, and index 0 is next.
        for (int i = ServerList->Count() - 1; i >= 0; --i)
            if (std::find(seen.begin(), seen.end(), ServerList->GetItem(i)) == seen.end())
                ServerList->Delete(i);
    } catch (...) {
    }
    // Errors of the clean-up are swallowed above, so what the caller gets is the failure of the
    // poll itself.
    if (failure)
        std::rethrow_exception(failure);
    return 0;
}

// Updates the cluster's resources and ties each to its owner host and machine. Every row goes
// through two or three short locked steps with the registry read between them unlocked, so the
// item is looked up again by Id each time and may have gone. It needs the members poll first,
// since owners are sought in ServerList.
qint32 THyperVClusterItem::GetClusteredResources()
{
    std::vector<TClusteredResourceItem *> seen;
    std::exception_ptr failure;
    try {
        const wmi::SWbemServices services = ConnectClusterWmi(*this, QStringLiteral("root\\MSCluster"));
        for (const wmi::SWbemObject &object : services.ExecQuery(
                 QStringLiteral("Select CoreResource,Id,Name,OwnerGroup,OwnerNode,Type, State From MSCluster_Resource"),
                 QStringLiteral("WQL"), kQueryFlags)) {
            const QString id = plainText(object, QStringLiteral("Id"));
            const QString coreResource = plainText(object, QStringLiteral("CoreResource"));
            const QString name = plainText(object, QStringLiteral("Name"));
            const QString ownerGroup = plainText(object, QStringLiteral("OwnerGroup"));
            const QString ownerNode = plainText(object, QStringLiteral("OwnerNode"));
            const QString type = plainText(object, QStringLiteral("Type"));
            const qint32 state = wmi::TextToInt(plainText(object, QStringLiteral("State")), 0);

            bool needsVMName = false;
            {
                InventoryLock lock;
                TClusteredResourceItem *item = ClusteredResources->ItemById(id);
                if (!item)
                    item = ClusteredResources->Add();
                seen.push_back(item);
                // The flag arrives as text; a null value became an empty text and therefore counts
                // as false.
                item->CoreResource = coreResource.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
                item->Id = id;
                item->Name = name;
                item->OwnerGroup = ownerGroup;
                item->OwnerNode = ownerNode;
                item->rType = type;
                item->State = state;
                // The registry is asked only while the name is empty. A resource without a VmID
                // value stays empty and is asked again at the next poll.
                needsVMName = item->VMName.isEmpty();
            }
            if (needsVMName) {
                // For Id "ab12" the key is Cluster\Resources\ab12\Parameters.
                const QString vmName = GetRegStr(QStringLiteral("Cluster\\Resources\\") + id + QStringLiteral("\\Parameters"),
                                                 QStringLiteral("VmID"));
                InventoryLock lock;
                if (TClusteredResourceItem *item = ClusteredResources->ItemById(id))
                    item->VMName = vmName;
            }

            InventoryLock lock;
            TClusteredResourceItem *item = ClusteredResources->ItemById(id);
            THyperVServerItem *host = item ? ServerList->ItemByClusterSrvName(ownerNode) : nullptr;
            if (!host)
                continue;   // Host and machine stay as the last poll left them
            item->SetHost(host);
            // VMName is matched against the names of the owner's machines only, so after a move to
            // another node the reference follows once the new owner lists the machine. No match
            // stores a null reference.
            item->SetVM(host->VMList()->ItemByName(item->VMName));
            // Read back through VM(), which returns the machine only if the component still holds
            // it and it has a name; otherwise nothing is written to it.
            if (TVirtualMachineItem *vm = item->VM()) {
                if (vm->HyperVCluster() != this)
                    vm->SetHyperVCluster(this);   // also enters it in VMList
                else if (VMList->IndexOf(vm) < 0)
                    VMList->Add(vm);
                vm->ClusterID = id;
                vm->ClusterOwnerGroup = ownerGroup;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    try {
        InventoryLock lock;
        // Resources that the query no longer reported are deleted, from the end so that the
        // indexes still to be visited stay valid. A resource without a known owner was noted in
        // seen before the host lookup, so it is kept.
        for (int i = ClusteredResources->Count() - 1; i >= 0; --i)
            if (std::find(seen.begin(), seen.end(), ClusteredResources->GetItem(i)) == seen.end())
                ClusteredResources->Delete(i);
        VMList->Count();
    } catch (...) {
    }
    if (failure)
        std::rethrow_exception(failure);
    return 0;
}
