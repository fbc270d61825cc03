/*
 * Turns the registered hosts and clusters of the settings file into plain data and back, passing
 * passwords through the PasswordStore on the way. readServerList() walks the numbered entries
 * below Count and puts each one it finds either among the usable entries or, with its raw texts,
 * among the unread ones. writeServerList() deletes both sections and writes them anew within one
 * update, usable entries first and unread ones after them, numbered from 0 without gaps. Keyring
 * items of vanished entries are removed only after that update has succeeded.
 */
#include "orsk/storage/ServerList.h"

#include "orsk/storage/PasswordStore.h"
#include "orsk/storage/SettingsFile.h"

namespace orsk {

namespace {

const QString kServers = QStringLiteral("RegisteredServers");
const QString kClusters = QStringLiteral("RegisteredClusters");
// The keys rawKeys() carries over for an unread host. A key added to the host entry belongs here
// too: the section is deleted before each write, so an unread entry would lose a key that is not
// listed.
const QStringList kHostKeys = {
    QStringLiteral("ServerNameOrIP"), QStringLiteral("UserName"), QStringLiteral("Password"),
    QStringLiteral("Description"), QStringLiteral("EvLogPageSize"), QStringLiteral("EvLogUpdateIntervall"),
    QStringLiteral("RDPPort"),
};
const QStringList kClusterKeys = {
    QStringLiteral("ClusterNameOrIP"), QStringLiteral("UserName"), QStringLiteral("Password"),
    QStringLiteral("Description"), QStringLiteral("EvLogPageSize"), QStringLiteral("EvLogUpdateIntervall"),
};
// The local host has no name, user or password keys, so it never goes through the PasswordStore.
const QStringList kLocalKeys = {
    QStringLiteral("Description"), QStringLiteral("EvLogPageSize"), QStringLiteral("EvLogUpdateIntervall"),
    QStringLiteral("RDPPort"),
};

// Blanks around the number are allowed: " 50 " gives 50. Empty text, "abc" or a number too large
// for int gives the fallback.
int number(const QString &text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

// Tells a missing key from an empty one: a key present without text gives an empty string, a
// missing key gives nullopt, and the writer then leaves it out again.
std::optional<QString> stored(SettingsFile &file, const QString &path)
{
    if (!file.pathExists(path))
        return std::nullopt;
    return file.readString(path);
}

// Follows the order of the given list and skips missing keys, so writing the result back does not
// create keys the entry never had.
std::vector<std::pair<QString, QString>> rawKeys(SettingsFile &file, const QString &base, const QStringList &keys)
{
    std::vector<std::pair<QString, QString>> raw;
    for (const QString &k : keys) {
        if (file.pathExists(base + k))
            raw.emplace_back(k, file.readString(base + k));
    }
    return raw;
}

// The pairs hold only the last name of each path, so an entry can be written back under another
// number than it was read from.
void writeRaw(SettingsFile &file, const QString &base, const std::vector<std::pair<QString, QString>> &keys)
{
    for (const auto &[k, v] : keys)
        file.writeString(base + k, v);
}

} // namespace

// A description that is missing or empty is made up from the computer name: "HV01" gives "HV01
// [LocalHost]".
QString LocalHostKeys::description(const QString &computerName) const
{
    return Description && !Description->isEmpty() ? *Description : computerName + QStringLiteral(" [LocalHost]");
}

// A missing key is treated like text that is no number: both give kDefaultEvLogPageSize.
int LocalHostKeys::pageSize() const
{
    return number(EvLogPageSize.value_or(QString()), kDefaultEvLogPageSize);
}

int LocalHostKeys::updateIntervall() const
{
    return number(EvLogUpdateIntervall.value_or(QString()), kDefaultEvLogUpdateIntervall);
}

QString LocalHostKeys::rdpPort() const
{
    return RDPPort && !RDPPort->isEmpty() ? *RDPPort : QStringLiteral("2179");
}

// Afterwards all four keys have a value, so the next write stores all of them, including those
// that were missing before.
void LocalHostKeys::set(const QString &description, int pageSize, int updateIntervall, const QString &rdpPort)
{
    Description = description;
    EvLogPageSize = QString::number(pageSize);
    EvLogUpdateIntervall = QString::number(updateIntervall);
    RDPPort = rdpPort;
}

QStringList ServerListData::problems() const
{
    QStringList lines;
    for (const UnreadEntry &e : UnreadHosts)
        lines << QStringLiteral("A registered host was not loaded: %1").arg(e.reason);
    for (const UnreadEntry &e : UnreadClusters)
        lines << QStringLiteral("A registered cluster was not loaded: %1").arg(e.reason);
    return lines;
}

ServerListData readServerList(SettingsFile &file, PasswordStore &passwords)
{
    ServerListData data;
    const QString local = kServers + QStringLiteral("\\LocalHost\\");
    data.LocalHost.Description = stored(file, local + QStringLiteral("Description"));
    data.LocalHost.EvLogPageSize = stored(file, local + QStringLiteral("EvLogPageSize"));
    data.LocalHost.EvLogUpdateIntervall = stored(file, local + QStringLiteral("EvLogUpdateIntervall"));
    data.LocalHost.RDPPort = stored(file, local + QStringLiteral("RDPPort"));

    // Count is only the upper bound of the numbers tried. With Count 3 and no Server1, entries 0
    // and 2 are read, and the next write stores them as Server0 and Server1.
    const int hosts = file.readInteger(kServers + QStringLiteral("\\Count"), 0);
    for (int n = 0; n < hosts; ++n) {
        const QString base = kServers + QStringLiteral("\\Server%1\\").arg(n);
        // The trailing backslash does no harm here, as the path is split without empty parts; it
        // is there so that key names can be appended.
        if (!file.pathExists(base))
            continue;
        HostEntry h;
        h.ServerNameOrIP = file.readString(base + QStringLiteral("ServerNameOrIP"));
        h.UserName = file.readString(base + QStringLiteral("UserName"));
        h.Description = file.readString(base + QStringLiteral("Description"));
        h.RDPPort = file.readString(base + QStringLiteral("RDPPort"));
        // Covers a missing key as well as an empty one.
        if (h.RDPPort.isEmpty())
            h.RDPPort = QStringLiteral("2179");
        h.EvLogPageSize = file.readInteger(base + QStringLiteral("EvLogPageSize"), kDefaultEvLogPageSize);
        h.EvLogUpdateIntervall = file.readInteger(base + QStringLiteral("EvLogUpdateIntervall"), kDefaultEvLogUpdateIntervall);
        QString reason;
        // The name is checked first, because the password is looked up by it. A keyring without
        // the item does not make the entry unread: load() then succeeds with an empty password.
        if (h.ServerNameOrIP.trimmed().isEmpty())
            reason = QStringLiteral("entry %1 has no name or address").arg(n);
        else if (!passwords.load(kServers, h.ServerNameOrIP, h.UserName, file.readString(base + QStringLiteral("Password")), h.Password))
            reason = QStringLiteral("the stored password of %1 cannot be read").arg(h.ServerNameOrIP);
        // The raw keys are read again from the file rather than taken from h, which already holds
        // defaults and a possibly incomplete password.
        if (reason.isEmpty())
            data.Hosts.push_back(std::move(h));
        else
            data.UnreadHosts.push_back({reason, rawKeys(file, base, kHostKeys)});
    }

    // This entry is not interpreted at all; its texts are carried through to the next write.
    data.ClusterLocalHost = rawKeys(file, kClusters + QStringLiteral("\\LocalHost\\"), kLocalKeys);
    const int clusters = file.readInteger(kClusters + QStringLiteral("\\Count"), 0);
    for (int n = 0; n < clusters; ++n) {
        const QString base = kClusters + QStringLiteral("\\Cluster%1\\").arg(n);
        if (!file.pathExists(base))
            continue;
        ClusterEntry c;
        c.ClusterNameOrIP = file.readString(base + QStringLiteral("ClusterNameOrIP"));
        c.UserName = file.readString(base + QStringLiteral("UserName"));
        c.Description = file.readString(base + QStringLiteral("Description"));
        c.EvLogPageSize = file.readInteger(base + QStringLiteral("EvLogPageSize"), kDefaultEvLogPageSize);
        c.EvLogUpdateIntervall = file.readInteger(base + QStringLiteral("EvLogUpdateIntervall"), kDefaultEvLogUpdateIntervall);
        QString reason;
        // The same checks as for hosts, but under the cluster section, so a cluster and a host of
        // one name keep separate passwords.
        if (c.ClusterNameOrIP.trimmed().isEmpty())
            reason = QStringLiteral("entry %1 has no name or address").arg(n);
        else if (!passwords.load(kClusters, c.ClusterNameOrIP, c.UserName, file.readString(base + QStringLiteral("Password")), c.Password))
            reason = QStringLiteral("the stored password of %1 cannot be read").arg(c.ClusterNameOrIP);
        if (reason.isEmpty())
            data.Clusters.push_back(std::move(c));
        else
            data.UnreadClusters.push_back({reason, rawKeys(file, base, kClusterKeys)});
    }
    return data;
}

bool writeServerList(SettingsFile &file, const ServerListData &data, PasswordStore &passwords)
{
    // Has to come before the first save() below, since it empties the set of saved keys that
    // endSaveRound() compares against.
    passwords.beginSaveRound();
    // Holds the changes back until endUpdate(). Without it each call below would be a commit of
    // its own, and the file would for a time hold no lists.
    file.beginUpdate();
    // Removing whole sections also clears higher numbers: going from three hosts to two would
    // otherwise leave Server2 behind.
    file.deletePath(kServers);
    file.deletePath(kClusters);

    const QString local = kServers + QStringLiteral("\\LocalHost\\");
    const LocalHostKeys &l = data.LocalHost;
    // A key that had no value stays out of the file, so its default keeps applying on the next
    // read.
    if (l.Description)
        file.writeString(local + QStringLiteral("Description"), *l.Description);
    if (l.EvLogPageSize)
        file.writeString(local + QStringLiteral("EvLogPageSize"), *l.EvLogPageSize);
    if (l.EvLogUpdateIntervall)
        file.writeString(local + QStringLiteral("EvLogUpdateIntervall"), *l.EvLogUpdateIntervall);
    if (l.RDPPort)
        file.writeString(local + QStringLiteral("RDPPort"), *l.RDPPort);

    int n = 0;
    for (const HostEntry &h : data.Hosts) {
        // The number runs on through the unread entries below: two hosts and one unread entry
        // become Server0, Server1 and Server2, with Count 3.
        const QString base = kServers + QStringLiteral("\\Server%1\\").arg(n++);
        file.writeString(base + QStringLiteral("ServerNameOrIP"), h.ServerNameOrIP);
        file.writeString(base + QStringLiteral("UserName"), h.UserName);
        // Empty when the keyring took the password. The name and user passed here are the ones
        // written just above, which load() will use to find the item again.
        file.writeString(base + QStringLiteral("Password"), passwords.save(kServers, h.ServerNameOrIP, h.UserName, h.Password));
        file.writeString(base + QStringLiteral("Description"), h.Description);
        file.writeInteger(base + QStringLiteral("EvLogPageSize"), h.EvLogPageSize);
        file.writeInteger(base + QStringLiteral("EvLogUpdateIntervall"), h.EvLogUpdateIntervall);
        file.writeString(base + QStringLiteral("RDPPort"), h.RDPPort);
    }
    // The password text of an unread entry goes back as it was read, without passing through
    // save().
    for (const UnreadEntry &e : data.UnreadHosts)
        writeRaw(file, kServers + QStringLiteral("\\Server%1\\").arg(n++), e.keys);
    file.writeInteger(kServers + QStringLiteral("\\Count"), n);

    writeRaw(file, kClusters + QStringLiteral("\\LocalHost\\"), data.ClusterLocalHost);
    // Clusters have a numbering and a Count of their own.
    n = 0;
    for (const ClusterEntry &c : data.Clusters) {
        const QString base = kClusters + QStringLiteral("\\Cluster%1\\").arg(n++);
        file.writeString(base + QStringLiteral("ClusterNameOrIP"), c.ClusterNameOrIP);
        file.writeString(base + QStringLiteral("UserName"), c.UserName);
        file.writeString(base + QStringLiteral("Password"), passwords.save(kClusters, c.ClusterNameOrIP, c.UserName, c.Password));
        file.writeString(base + QStringLiteral("Description"), c.Description);
        file.writeInteger(base + QStringLiteral("EvLogPageSize"), c.EvLogPageSize);
        file.writeInteger(base + QStringLiteral("EvLogUpdateIntervall"), c.EvLogUpdateIntervall);
    }
    for (const UnreadEntry &e : data.UnreadClusters)
        writeRaw(file, kClusters + QStringLiteral("\\Cluster%1\\").arg(n++), e.keys);
    file.writeInteger(kClusters + QStringLiteral("\\Count"), n);

    // Keyring items are removed only after success. After a failed commit the file still lists the
    // old entries, whose passwords may exist in the keyring alone.
    const bool ok = file.endUpdate();
    if (ok)
        passwords.endSaveRound();
    return ok;
}

} // namespace orsk
