#pragma once
// The lab's console service: each host's virtual-machine consoles over RDP, as Hyper-V serves
// them. One endpoint per host on 127.0.0.1 (a port the system picks), published through
// platform::rdp so that a console finds it (lab host names do not resolve). A connection names its
// machine by the pre-connection blob (the machine's Name); one without a blob gets the host's own
// desktop; an unknown machine is closed. The logon must carry the host's credentials. The screen
// follows the machine's state. A host that is down takes the connection and never answers.
//
// Threads: one listening thread, and one thread per connection (two while a client's TLS is bridged
// past the skipped negotiation). The destructor ends them all and returns once they have ended.
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace lab {

class Lab;

struct ConsoleServiceOptions {
    int framesPerSecond = 15;   // how often a connection's screen is drawn and its changes sent
    int width = 1024, height = 768;
};

// A key as the service received it.
struct ConsoleKey {
    quint16 code = 0;
    bool extended = false;
    bool down = false;
    quint32 rdpScancode() const { return code | (extended ? 0x100u : 0u); }
};

class ConsoleService {
public:
    explicit ConsoleService(Lab &lab, ConsoleServiceOptions options = {});   // throws std::runtime_error
    ~ConsoleService();
    ConsoleService(const ConsoleService &) = delete;
    ConsoleService &operator=(const ConsoleService &) = delete;

    // By any of the host's names; 0 when the lab has no such host.
    quint16 port(const QString &hostName) const;
    // The names of each host under which its endpoint is published, the lab's host name first.
    std::vector<QStringList> publishedNames() const;

    // What each host's endpoint saw, for tests.
    QStringList routedBlobs(const QString &hostName) const;   // one per connection routed to a machine
    std::vector<ConsoleKey> keys(const QString &hostName) const;
    int refusedLogons(const QString &hostName) const;
    int framesSent(const QString &hostName) const;
    int openConnections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace lab
