#pragma once
// The local computer as the engine sees it: its name, its DNS domain and new GUIDs. Production code
// asks the system; tests install a stand-in, as they do with the clock.
#include <QString>

#include <memory>

namespace platform {

class ComputerInfo {
public:
    virtual ~ComputerInfo() = default;
    virtual QString computerName() const = 0;   // empty when the system does not tell
    virtual QString dnsDomainName() const = 0;  // the resolver's domain; empty when there is none
    // A new GUID in its registry form: 38 characters, upper-case hexadecimal digits in groups of
    // 8-4-4-4-12 between braces. Empty when the system cannot make one.
    virtual QString newGuid() const = 0;

    static std::shared_ptr<ComputerInfo> current();
    static void install(std::shared_ptr<ComputerInfo> info);   // nullptr restores the system's
};

class SystemComputerInfo final : public ComputerInfo {
public:
    QString computerName() const override;
    QString dnsDomainName() const override;    // from /etc/resolv.conf, else the host name's
    QString newGuid() const override;
};

// The local domain as the system resolver derives it: the last "domain" or "search" line of
// resolv.conf gives it (a search line its first entry); without one, the part of the host name
// after its first dot.
QString dnsDomainFromResolvConf(const QString &resolvConfText, const QString &hostName);

} // namespace platform
