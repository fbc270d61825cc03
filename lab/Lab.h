#pragma once
// A set of simulated hosts, built from a lab description, that clients reach through a
// wmi::Directory like any other server. The lab reads one clock: the one it was given, or the
// process's clock.
#include "lab/Cluster.h"
#include "lab/Host.h"
#include "lab/LabDescription.h"

#include "wmi/Directory.h"

#include <memory>
#include <vector>

namespace lab {

struct LabOptions {
    std::shared_ptr<platform::Clock> clock;   // nullptr: platform::Clock::current()
    QString localComputerName;                // the name of "."; empty: the system's host name
};

class Lab {
public:
    explicit Lab(const LabDescription &description, LabOptions options = {});
    ~Lab();   // lets go every call that waits on a hung host
    Lab(const Lab &) = delete;
    Lab &operator=(const Lab &) = delete;

    // Throw LabFileError.
    static std::unique_ptr<Lab> fromFile(const QString &path, LabOptions options = {});
    static std::unique_ptr<Lab> fromJson(const QByteArray &json, LabOptions options = {}, const QString &origin = QStringLiteral("lab"));
    // The demo lab that ships with the program.
    static std::unique_ptr<Lab> demo(LabOptions options = {});
    static QByteArray demoJson();

    // Registers every host under each of its names. The local computer "." takes the
    // directory's local computer name.
    void install(wmi::Directory &directory);
    void install() { install(*wmi::Directory::global()); }   // the directory of the process's locators
    void uninstall(wmi::Directory &directory);

    std::shared_ptr<Host> host(const QString &name) const;   // by any of its names; nullptr if none
    const std::vector<std::shared_ptr<Host>> &hosts() const { return m_hosts; }
    std::shared_ptr<Cluster> cluster(const QString &name) const;   // by any of its names; nullptr if none
    const std::vector<std::shared_ptr<Cluster>> &clusters() const { return m_clusters; }
    platform::Clock &clock() const;

private:
    void addClusters(const LabDescription &description, const ClockSource &source);

    std::shared_ptr<platform::Clock> m_clock;
    std::vector<std::shared_ptr<Host>> m_hosts;
    std::vector<std::shared_ptr<Cluster>> m_clusters;
};

} // namespace lab
