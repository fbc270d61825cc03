#pragma once
// The registered hosts and clusters as the settings file keeps them ("RegisteredServers",
// "RegisteredClusters"), as plain data that the management window maps onto the engine's items.
//
// Every host in Hosts is written as an ordinary entry, whatever its name: the window puts the
// local host item's values into LocalHost and leaves temporary hosts out. LocalHost holds the
// keys as they were read, so a run that did not keep the local host writes them back unchanged.
// An entry that cannot be read (no name, a password the cipher did not write) is not offered to
// the window but kept as it was, and written back with the others.
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace orsk {

class SettingsFile;
class PasswordStore;

constexpr int kDefaultEvLogPageSize = 20;
constexpr int kDefaultEvLogUpdateIntervall = 30000;   // ms

struct HostEntry {
    QString ServerNameOrIP;
    QString UserName;
    QString Password;
    QString Description;
    QString RDPPort = QStringLiteral("2179");
    int EvLogPageSize = kDefaultEvLogPageSize;
    int EvLogUpdateIntervall = kDefaultEvLogUpdateIntervall;
};

struct ClusterEntry {
    QString ClusterNameOrIP;
    QString UserName;
    QString Password;
    QString Description;
    int EvLogPageSize = kDefaultEvLogPageSize;
    int EvLogUpdateIntervall = kDefaultEvLogUpdateIntervall;
};

// "RegisteredServers\LocalHost": each key as stored, none when missing.
struct LocalHostKeys {
    std::optional<QString> Description;
    std::optional<QString> EvLogPageSize;
    std::optional<QString> EvLogUpdateIntervall;
    std::optional<QString> RDPPort;

    bool isEmpty() const { return !Description && !EvLogPageSize && !EvLogUpdateIntervall && !RDPPort; }
    // The values the local host item takes, with their defaults. computerName: the host's CSName.
    QString description(const QString &computerName) const;
    int pageSize() const;
    int updateIntervall() const;
    QString rdpPort() const;
    // The local host item was kept: its values replace the stored ones.
    void set(const QString &description, int pageSize, int updateIntervall, const QString &rdpPort);
};

// An entry kept as it was read: its keys and texts, in file order.
struct UnreadEntry {
    QString reason;
    std::vector<std::pair<QString, QString>> keys;
};

struct ServerListData {
    LocalHostKeys LocalHost;
    std::vector<HostEntry> Hosts;
    std::vector<ClusterEntry> Clusters;
    // Kept as they were read and written back.
    std::vector<UnreadEntry> UnreadHosts;
    std::vector<UnreadEntry> UnreadClusters;
    std::vector<std::pair<QString, QString>> ClusterLocalHost;   // "RegisteredClusters\LocalHost"
    // For the user: one line per entry that could not be read.
    QStringList problems() const;
};

// Reads the lists (re-reading the file first when it changed).
ServerListData readServerList(SettingsFile &file, PasswordStore &passwords);
// Replaces both lists in one commit; false when the commit failed (the file keeps what it held).
bool writeServerList(SettingsFile &file, const ServerListData &data, PasswordStore &passwords);

} // namespace orsk
