#pragma once
// A provider that answers from a few fixed classes and objects and notes what it was sent.
#include "wmi/ObjectPath.h"
#include "wmi/Provider.h"
#include "wmi/WbemError.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace wmitest {

struct MethodCall {
    QString path;
    QString method;
    std::optional<wmi::ObjectData> in;
};

struct FakeHost {
    std::map<QString, wmi::ClassDef> classes;            // by name
    std::vector<wmi::ObjectData> instances;
    std::map<QString, wmi::QueryResult> answers;         // by query text
    std::optional<wmi::WbemError> refuseConnect;

    // What the host was sent.
    std::vector<wmi::ConnectRequest> connects;
    std::vector<QString> queries;
    std::vector<MethodCall> calls;
    std::vector<wmi::ObjectData> puts;
    std::vector<QString> deletes;
    std::mutex mutex;
};

class FakeSession : public wmi::Session {
public:
    explicit FakeSession(std::shared_ptr<FakeHost> host) : m_host(std::move(host)) {}

    wmi::QueryResult execQuery(const QString &wql, int) override
    {
        std::lock_guard lock(m_host->mutex);
        m_host->queries.push_back(wql);
        const auto it = m_host->answers.find(wql);
        if (it == m_host->answers.end())
            throw wmi::WbemError::invalidQuery();
        return it->second;
    }
    wmi::ObjectData getObject(const QString &objectPath) override
    {
        std::lock_guard lock(m_host->mutex);
        const QString rel = wmi::ObjectPath::parse(objectPath).relPath();
        for (const wmi::ObjectData &o : m_host->instances) {
            if (o.relPath == rel)
                return o;
        }
        throw wmi::WbemError::notFound();
    }
    wmi::ClassDef getClass(const QString &className) override
    {
        std::lock_guard lock(m_host->mutex);
        const auto it = m_host->classes.find(className);
        if (it == m_host->classes.end())
            throw wmi::WbemError::invalidClass();
        return it->second;
    }
    wmi::ObjectData execMethod(const QString &objectPath, const QString &method,
                               const std::optional<wmi::ObjectData> &in) override
    {
        std::lock_guard lock(m_host->mutex);
        m_host->calls.push_back({objectPath, method, in});
        wmi::ObjectData out;
        out.className = QStringLiteral("__PARAMETERS");
        out.properties = {{QStringLiteral("ReturnValue"), wmi::Value::uint32(4096)},
                          {QStringLiteral("Job"), wmi::Value::reference(QStringLiteral(R"(Msvm_ConcreteJob.InstanceID="J1")"))}};
        return out;
    }
    QString putInstance(const wmi::ObjectData &instance, int) override
    {
        std::lock_guard lock(m_host->mutex);
        m_host->puts.push_back(instance);
        return QStringLiteral(R"(\\HOST1\root\cimv2:)") + instance.className + QStringLiteral("=@");
    }
    void deleteInstance(const QString &objectPath) override
    {
        std::lock_guard lock(m_host->mutex);
        m_host->deletes.push_back(objectPath);
    }

private:
    std::shared_ptr<FakeHost> m_host;
};

class FakeProvider : public wmi::Provider {
public:
    explicit FakeProvider(std::shared_ptr<FakeHost> host) : m_host(std::move(host)) {}

    std::unique_ptr<wmi::Session> connect(const wmi::ConnectRequest &request) override
    {
        std::lock_guard lock(m_host->mutex);
        m_host->connects.push_back(request);
        if (m_host->refuseConnect)
            throw *m_host->refuseConnect;
        return std::make_unique<FakeSession>(m_host);
    }

private:
    std::shared_ptr<FakeHost> m_host;
};

} // namespace wmitest
