#include "wmi/RemoteProvider.h"

#include "wmi/LabSocket.h"
#include "wmi/WbemError.h"

#include <QJsonArray>

#include <unistd.h>

namespace wmi {

namespace {

// One connection to the served lab; the answers' errors come back as the host gave them.
class Connection {
public:
    explicit Connection(const QString &socketPath) : m_fd(labsocket::connectTo(socketPath))
    {
        if (m_fd < 0)
            throw WbemError::rpcUnavailable();
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QJsonValue call(QJsonObject request)
    {
        if (!labsocket::writeMessage(m_fd, request))
            throw WbemError::rpcUnavailable();
        const labsocket::ReadResult answer = labsocket::readMessage(m_fd);
        if (answer.status != labsocket::ReadStatus::Ok)
            throw WbemError::rpcUnavailable();
        if (answer.message.contains(QStringLiteral("error"))) {
            const QJsonObject e = answer.message.value(QStringLiteral("error")).toObject();
            throw WbemError(uint32_t(e.value(QStringLiteral("code")).toDouble(wbemErrFailed)),
                            e.value(QStringLiteral("text")).toString(QStringLiteral("Generic failure")));
        }
        return answer.message.value(QStringLiteral("result"));
    }

private:
    int m_fd;
};

class RemoteSession : public Session {
public:
    RemoteSession(std::unique_ptr<Connection> connection) : m_connection(std::move(connection)) {}

    QueryResult execQuery(const QString &wql, int flags) override
    {
        return queryResultFromJson(call(QStringLiteral("query"), {{QStringLiteral("wql"), wql}, {QStringLiteral("flags"), flags}}).toObject());
    }
    ObjectData getObject(const QString &objectPath) override
    {
        return objectFromJson(call(QStringLiteral("get"), {{QStringLiteral("path"), objectPath}}).toObject());
    }
    ClassDef getClass(const QString &className) override
    {
        return classFromJson(call(QStringLiteral("class"), {{QStringLiteral("name"), className}}).toObject());
    }
    ObjectData execMethod(const QString &objectPath, const QString &method, const std::optional<ObjectData> &in) override
    {
        QJsonObject args{{QStringLiteral("path"), objectPath}, {QStringLiteral("method"), method}};
        if (in)
            args.insert(QStringLiteral("in"), toJson(*in));
        return objectFromJson(call(QStringLiteral("method"), args).toObject());
    }
    QString putInstance(const ObjectData &instance, int flags) override
    {
        return call(QStringLiteral("put"), {{QStringLiteral("instance"), toJson(instance)}, {QStringLiteral("flags"), flags}}).toString();
    }
    void deleteInstance(const QString &objectPath) override
    {
        call(QStringLiteral("delete"), {{QStringLiteral("path"), objectPath}});
    }

private:
    QJsonValue call(const QString &op, QJsonObject args)
    {
        args.insert(QStringLiteral("op"), op);
        return m_connection->call(args);
    }
    std::unique_ptr<Connection> m_connection;
};

} // namespace

RemoteProvider::RemoteProvider(QString socketPath, QString serverName)
    : m_socketPath(std::move(socketPath)), m_serverName(std::move(serverName))
{
}

std::unique_ptr<Session> RemoteProvider::connect(const ConnectRequest &request)
{
    auto connection = std::make_unique<Connection>(m_socketPath);
    connection->call({{QStringLiteral("op"), QStringLiteral("connect")}, {QStringLiteral("server"), m_serverName},
                      {QStringLiteral("request"), toJson(request)}});
    return std::make_unique<RemoteSession>(std::move(connection));
}

ServedLab describeServedLab(const QString &socketPath)
{
    Connection connection(socketPath);
    const QJsonObject d = connection.call({{QStringLiteral("op"), QStringLiteral("describe")}}).toObject();
    ServedLab lab;
    for (const QJsonValue &name : d.value(QStringLiteral("servers")).toArray())
        lab.serverNames << name.toString();
    lab.consoles = d.value(QStringLiteral("consoles")).toArray();
    return lab;
}

ServedLab installServedLab(Directory &directory, const QString &socketPath)
{
    ServedLab lab = describeServedLab(socketPath);
    for (const QString &name : lab.serverNames)
        directory.add(name, std::make_shared<RemoteProvider>(socketPath, name));
    return lab;
}

} // namespace wmi
