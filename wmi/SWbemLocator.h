#pragma once
// Where connections begin: ConnectServer resolves the server through a directory (the
// process's global one unless the locator was given its own) and connects to its provider with
// the locator's security levels.
#include "wmi/Directory.h"
#include "wmi/SWbemServices.h"
#include "wmi/WbemConstants.h"

#include <memory>

namespace wmi {

class SWbemLocator {
public:
    SWbemLocator() = default;
    explicit SWbemLocator(std::shared_ptr<Directory> directory) : m_directory(std::move(directory)) {}

    SWbemSecurity &Security_() { return m_security; }
    const SWbemSecurity &Security_() const { return m_security; }

    // An empty server is the local computer "."; an empty namespace is root\cimv2. An unknown
    // server raises "The RPC server is unavailable."; the provider raises its own refusals.
    SWbemServices ConnectServer(const QString &strServer = QString(), const QString &strNamespace = QString(),
                                const QString &strUser = QString(), const QString &strPassword = QString(),
                                const QString &strLocale = QString(), const QString &strAuthority = QString(),
                                int iSecurityFlags = 0) const;

private:
    std::shared_ptr<Directory> m_directory;   // none: Directory::global() at connect time
    SWbemSecurity m_security;
};

} // namespace wmi
