// A cluster's connection: the ping of its name, the blocking and the worker form of the connect,
// and its registry.
#include "engine/core/HyperVClusterItem.h"

#include "engine/core/BlockingWait.h"
#include "engine/core/ExecThread.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperV_Manager.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

namespace {

constexpr qint64 kClusterConnectWaitMs = 30000;
constexpr int kQueryFlags = wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly;

// A WbemError gives its own description, which ConnectInt compares with a known beginning; other
// exceptions give what(), read as UTF-8.
QString messageOf(const std::exception &e)
{
    if (const auto *wbem = dynamic_cast<const wmi::WbemError *>(&e))
        return wbem->description();
    return QString::fromUtf8(e.what());
}

// The first suffix of a search order; empty when there is none.
QString firstSuffix(const wmi::Value &searchOrder)
{
    if (searchOrder.isArray()) {
        // Null and blank entries are skipped and the hit is trimmed: an array of null, "  " and "
        // lab " gives "lab".
        for (const wmi::Value &e : searchOrder.elements())
            if (!e.isNull() && !e.toString().trimmed().isEmpty())
                return e.toString().trimmed();
        return QString();
    }
    return searchOrder.isNull() ? QString() : searchOrder.toString().trimmed();
}

} // namespace

// Asks the local computer's WMI to ping the cluster. The query keeps only rows with status code 0,
// so a cluster that does not answer yields an empty set, and an exception on the way counts as no
// answer too.
bool THyperVClusterItem::PingCluster() const
{
    try {
        wmi::SWbemLocator locator;
        const bool unCrypted = MyRAVivezaz && MyRAVivezaz->UnCryptedConnection;
        // The security levels are set before ConnectServer, since the locator hands them to the
        // connection it makes.
        if (!unCrypted)
            locator.Security_().AuthenticationLevel = wmi::wbemAuthenticationLevelPktPrivacy;
        locator.Security_().ImpersonationLevel = wmi::wbemImpersonationLevelImpersonate;
        const wmi::SWbemServices local = locator.ConnectServer(QStringLiteral("."), QStringLiteral("root\\CIMV2"), QString(),
                                                               QString(), QString(), QString(), wmi::wbemConnectFlagUseMaxWait);
        const QString query = QStringLiteral("SELECT * FROM win32_pingStatus WHERE statuscode=0 AND address=\"")
                              + THyperV_Manager::StringAsWQLString(ClusterNameOrIP()) + QLatin1Char('"');
        const wmi::SWbemObjectSet answers = local.ExecQuery(query, QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately);
        // The query returns before its rows are there, so asking for the first row is what waits
        // for the ping. It stays inside the try because a query error may only show up here.
        return answers.begin() != answers.end();
    } catch (...) {
        return false;
    }
}

// Connects on the calling thread and leaves the outcome in FStatus as well as in the result. The
// steps build on each other: ping, cluster namespace, DNS suffix, members, resources. ssConnected
// is set only after both polls returned without an exception, so TClusterThread does not pick the
// cluster up before that.
TServerStatusType THyperVClusterItem::ConnectInt()
{
    FStatus = ssConnecting;
    // The name "." means the local computer and needs no ping.
    if (ClusterNameOrIP() != QLatin1String(".") && !PingCluster()) {
        FStatus = ssOffline;
        return FStatus;
    }
    try {
        // The failover-cluster namespace proves the computer is a cluster.
        ConnectClusterWmi(*this, QStringLiteral("root\\MSCluster"));
        const wmi::SWbemServices cimv2 = ConnectClusterWmi(*this, QStringLiteral("root\\CIMV2"));
        int adapters = 0;
        for (const wmi::SWbemObject &adapter : cimv2.ExecQuery(
                 QStringLiteral("SELECT DNSDomainSuffixSearchOrder,DNShostname FROM Win32_NetworkAdapterConfiguration "
                                "WHERE DNSHostName <> NULL"),
                 QStringLiteral("WQL"), kQueryFlags)) {
            const QString suffix = firstSuffix(adapter.Properties_().Item(QStringLiteral("DNSDomainSuffixSearchOrder")).Value());
            const QString host = wmi::VariantToText(adapter.Properties_().Item(QStringLiteral("DNShostname")).Value());
            // The values were read from WMI above, so the lock covers just the two assignments.
            // Each row replaces the one before it, and the last adapter's values stand.
            InventoryLock lock;
            FDNSDomainSuffix = suffix;
            FDNShostname = host;
            ++adapters;
        }
        // Without an adapter row there is no host name or suffix from this connect, so the polls
        // are not started.
        if (adapters == 0) {
            FStatus = ssOffline;
            return FStatus;
        }
        // The suffix must be known before the members are read, because it completes their names.
        // The members come before the resources, because each resource looks up its owner in
        // ServerList.
        GetClusterMembers();
        GetClusteredResources();
        FStatus = ssConnected;
    } catch (const std::exception &e) {
        // The prefix also fits WMI's "Invalid namespace", the answer of a computer that lacks the
        // requested namespace; such a computer becomes ssNoHyperV, and other failures become
        // ssOffline.
        FStatus = messageOf(e).startsWith(QLatin1String("Invalid name")) ? ssNoHyperV : ssOffline;
    }
    return FStatus;
}

// Runs the connect on a worker and waits up to 30 s for it, with the GUI thread still handling
// messages. A finished worker's status is returned as it is; ssConnecting after the wait means
// that the time ran out, and the worker may still be going.
TServerStatusType THyperVClusterItem::Connect()
{
    const qint64 deadline = platform::Clock::current().monotonicMs() + kClusterConnectWaitMs;
    std::shared_ptr<TExecThread> thread = TExecThread::Create(QStringLiteral("Connect"));
    thread->RAVivezaz = MyRAVivezaz;
    thread->Cluster = this;
    thread->SkipConnectionTest = true;   // no host to test; the cluster's ConnectInt runs
    // Connecting before the worker starts, which may already have connected when Start returns.
    const TServerStatusType before = FStatus.exchange(ssConnecting);
    // No worker will change the status now, so the one from before the call is put back rather
    // than leaving ssConnecting behind.
    if (!thread->Start()) {
        FStatus = before;
        return before;
    }

    const std::shared_ptr<TExecCompletion> completion = thread->Completion();
    if (BlockingWait(*completion, deadline))
        return TServerStatusType(completion->Result().toInt());
    if (MyRAVivezaz && MyRAVivezaz->WMILocatorTimeOutMilliSec() > 0)
        FStatus = ssOffline;
    return ssConnecting;
}

// Reads a string value through the registry provider's GetStringValue. The hive parameter is left
// unset, so the provider's default, HKEY_LOCAL_MACHINE, applies. A missing value and a failed call
// both give an empty text, so the caller cannot tell them apart.
QString THyperVClusterItem::GetRegStr(const QString &sSubKeyName, const QString &sValueName) const
{
    try {
        const wmi::SWbemServices services = ConnectClusterWmi(*this, TWmiConnectOptions::LateBound(QStringLiteral("root\\CIMV2")));
        const wmi::SWbemObject provider = services.Get(QStringLiteral("StdRegProv"));
        // The input object is spawned from the method's own parameter class, which gives it the
        // properties filled in below.
        const wmi::SWbemObject in = provider.Methods_().Item(QStringLiteral("GetStringValue")).InParameters().SpawnInstance_();
        in.Properties_().Item(QStringLiteral("sSubKeyName")).SetValue(sSubKeyName);
        in.Properties_().Item(QStringLiteral("sValueName")).SetValue(sValueName);
        const wmi::SWbemObject out = services.ExecMethod(QStringLiteral("StdRegProv"), QStringLiteral("GetStringValue"), in);
        const wmi::Value value = out.Properties_().Item(QStringLiteral("sValue")).Value();
        return value.isNull() ? QString() : wmi::VariantToText(value);
    } catch (...) {
        return QString();
    }
}
