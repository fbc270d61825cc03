#pragma once
// Resolves a server name to its provider. Names compare without regard to case; ".", "localhost"
// and the local computer's name mean the local computer (the lab adds its full DNS name). An unknown name is an unreachable host.
#include "wmi/Provider.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>

namespace wmi {

class Directory {
public:
    explicit Directory(QString localComputerName = QString());  // empty: the system's host name

    void add(const QString &serverName, std::shared_ptr<Provider> provider);
    void remove(const QString &serverName);
    void clear();
    // The provider of a server; throws WbemError::rpcUnavailable() for an unknown one.
    std::shared_ptr<Provider> resolve(const QString &serverName) const;
    QString localComputerName() const { return m_localName; }
    // The names servers were added under (lower case; "." for the local computer).
    QStringList names() const;

    // The directory the locators of this process use.
    static std::shared_ptr<Directory> global();
    static void installGlobal(std::shared_ptr<Directory> directory);

private:
    QString key(const QString &serverName) const;

    const QString m_localName;
    mutable std::mutex m_mutex;
    std::map<QString, std::shared_ptr<Provider>> m_providers;
};

} // namespace wmi
