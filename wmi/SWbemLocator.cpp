#include "wmi/SWbemLocator.h"

#include "wmi/WbemCore.h"
#include "wmi/WbemError.h"

namespace wmi {

namespace {
// Namespaces are written with backslashes, without a leading one; none means root\cimv2.
QString normalisedNamespace(const QString &nameSpace)
{
    QString ns = nameSpace.trimmed();
    ns.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (ns.startsWith(QLatin1Char('\\')))
        ns.remove(0, 1);
    return ns.isEmpty() ? QStringLiteral("root\\cimv2") : ns;
}
} // namespace

SWbemServices SWbemLocator::ConnectServer(const QString &strServer, const QString &strNamespace,
                                          const QString &strUser, const QString &strPassword,
                                          const QString &strLocale, const QString &strAuthority,
                                          int iSecurityFlags) const
{
    ConnectRequest request;
    request.server = strServer.trimmed().isEmpty() ? QStringLiteral(".") : strServer.trimmed();
    request.nameSpace = normalisedNamespace(strNamespace);
    request.user = strUser;
    request.password = strPassword;
    request.locale = strLocale;
    request.authority = strAuthority;
    request.securityFlags = iSecurityFlags;
    request.authenticationLevel = m_security.AuthenticationLevel;
    request.impersonationLevel = m_security.ImpersonationLevel;

    const std::shared_ptr<Directory> directory = m_directory ? m_directory : Directory::global();
    const std::shared_ptr<Provider> provider = directory->resolve(request.server);
    std::unique_ptr<Session> session = provider->connect(request);
    if (!session)
        throw WbemError::rpcUnavailable();
    return SWbemServices(std::make_shared<detail::ServicesCore>(std::move(session), request.server,
                                                                request.nameSpace, m_security));
}

} // namespace wmi
