#pragma once
// How the engine opens a WMI connection to a host or cluster. The host's name, credentials and
// namespace are read under the inventory lock, then the connection is made outside it: no lock is
// held across a WMI call. Workers pass their variations of the usual recipe as options.
#include "wmi/WbemScripting.h"

#include <QString>

class THyperVServerItem;
class THyperVClusterItem;

struct TWmiConnectOptions {
    QString NameSpace;            // empty: the host's virtualization namespace
    bool PacketPrivacy = true;    // authentication level 6, unless the host is marked unencrypted
    bool Impersonate = true;      // impersonation level 3
    int Flags = wmi::wbemConnectFlagUseMaxWait;

    // The usual recipe on the host's virtualization namespace.
    static TWmiConnectOptions Virtualization() { return {}; }
    // The usual recipe on another namespace (root\CIMV2, root\MSCluster, ...).
    static TWmiConnectOptions Namespace(const QString &ANameSpace) { return {ANameSpace}; }
    // A late-bound connection: the locator's own security levels and no flags.
    static TWmiConnectOptions LateBound(const QString &ANameSpace) { return {ANameSpace, false, false, 0}; }
};

// Opens a connection to the host with its own credentials.
wmi::SWbemServices ConnectHostWmi(const THyperVServerItem &AServer,
                                  const TWmiConnectOptions &Options = TWmiConnectOptions::Virtualization());

// Opens a connection to the cluster with its credentials; clusters always get packet privacy.
wmi::SWbemServices ConnectClusterWmi(const THyperVClusterItem &ACluster, const QString &ANameSpace);
// The same with the options' security levels and flags (a late-bound connection).
wmi::SWbemServices ConnectClusterWmi(const THyperVClusterItem &ACluster, const TWmiConnectOptions &Options);

// Opens a connection to a computer named by the caller with the caller's credentials (the
// event-log reader, which is given its computer rather than a host).
wmi::SWbemServices ConnectComputerWmi(const QString &AComputer, const QString &AUser, const QString &APassword,
                                      const TWmiConnectOptions &Options);

// A worker's connection: the one its caller handed over, or one of its own opened on first use.
class THostWmiConnection {
public:
    THostWmiConnection(wmi::SWbemServices *Given, const THyperVServerItem &AServer,
                       TWmiConnectOptions Options = TWmiConnectOptions::Virtualization())
        : given(Given && *Given ? Given : nullptr), server(AServer), options(std::move(Options)) {}

    wmi::SWbemServices &operator*();
    wmi::SWbemServices *operator->() { return &**this; }

private:
    wmi::SWbemServices *given;
    const THyperVServerItem &server;
    TWmiConnectOptions options;
    wmi::SWbemServices own;
};
