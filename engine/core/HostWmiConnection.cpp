#include "engine/core/HostWmiConnection.h"

#include "engine/core/HyperVClusterItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"

namespace {

wmi::SWbemServices connect(const QString &server, const QString &nameSpace, const QString &user,
                           const QString &password, bool packetPrivacy, const TWmiConnectOptions &options)
{
    wmi::SWbemLocator locator;
    if (packetPrivacy)
        locator.Security_().AuthenticationLevel = wmi::wbemAuthenticationLevelPktPrivacy;
    if (options.Impersonate)
        locator.Security_().ImpersonationLevel = wmi::wbemImpersonationLevelImpersonate;
    return locator.ConnectServer(server, nameSpace, user, password, QString(), QString(), options.Flags);
}

} // namespace

wmi::SWbemServices ConnectHostWmi(const THyperVServerItem &AServer, const TWmiConnectOptions &Options)
{
    QString server, nameSpace, user, password;
    {
        InventoryLock lock;
        server = AServer.FServerNameOrIP;
        nameSpace = Options.NameSpace.isEmpty() ? AServer.StringVMIPath : Options.NameSpace;
        user = AServer.FUserName;
        password = AServer.FPassword;
    }
    const bool packetPrivacy = Options.PacketPrivacy && !AServer.UnCryptedConnection;
    return connect(server, nameSpace, user, password, packetPrivacy, Options);
}

wmi::SWbemServices ConnectClusterWmi(const THyperVClusterItem &ACluster, const QString &ANameSpace)
{
    return ConnectClusterWmi(ACluster, TWmiConnectOptions::Namespace(ANameSpace));
}

wmi::SWbemServices ConnectClusterWmi(const THyperVClusterItem &ACluster, const TWmiConnectOptions &Options)
{
    QString server, user, password;
    {
        InventoryLock lock;
        server = ACluster.FClusterNameOrIP;
        user = ACluster.FUserName;
        password = ACluster.FPassword;
    }
    return connect(server, Options.NameSpace, user, password, Options.PacketPrivacy, Options);
}

wmi::SWbemServices ConnectComputerWmi(const QString &AComputer, const QString &AUser, const QString &APassword,
                                      const TWmiConnectOptions &Options)
{
    return connect(AComputer, Options.NameSpace, AUser, APassword, Options.PacketPrivacy, Options);
}

wmi::SWbemServices &THostWmiConnection::operator*()
{
    if (given)
        return *given;
    if (!own)
        own = ConnectHostWmi(server, options);
    return own;
}
