#pragma once
// What stands behind a server name: a provider answers connections to its namespaces. A session
// is one connection, used by one thread at a time. Every argument and answer is plain data.
#include "wmi/ObjectData.h"

#include <memory>

namespace wmi {

class Session {
public:
    virtual ~Session() = default;

    virtual QueryResult execQuery(const QString &wql, int flags) = 0;
    virtual ObjectData getObject(const QString &objectPath) = 0;  // an instance by its path
    virtual ClassDef getClass(const QString &className) = 0;
    // Runs a method of the object (an instance path, or a class name for a static method);
    // answers the out-parameters (class "__PARAMETERS") with ReturnValue.
    virtual ObjectData execMethod(const QString &objectPath, const QString &method,
                                  const std::optional<ObjectData> &inParameters) = 0;
    virtual QString putInstance(const ObjectData &instance, int flags) = 0;  // answers the path
    virtual void deleteInstance(const QString &objectPath) = 0;
};

class Provider {
public:
    virtual ~Provider() = default;
    // Throws WbemError: "Invalid namespace", "Access is denied.", "The RPC server is unavailable."
    virtual std::unique_ptr<Session> connect(const ConnectRequest &request) = 0;
};

} // namespace wmi
