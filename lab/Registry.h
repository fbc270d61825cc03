#pragma once
// A host's registry as the lab keeps it: the HKEY_LOCAL_MACHINE tree with string values, what
// StdRegProv reads and writes. Key and value names compare without regard to case and keep the
// case they were created with. Not guarded itself: its host's mutex serialises every use.
#include "lab/LabDescription.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lab {

class Registry {
public:
    Registry();
    ~Registry();
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    // What a host of that description holds: a few keys every Windows host has (its version,
    // its names, its services), then the keys of the lab file.
    static std::shared_ptr<Registry> forHost(const HostDescription &description, const QString &netBiosName,
                                             const QString &dnsHostName);
    // The host learnt its name late (the local computer): the values that carry it follow.
    void renameComputer(const QString &netBiosName, const QString &dnsHostName);

    // A path below HKEY_LOCAL_MACHINE with single backslashes; "" is the hive's root.
    bool hasKey(const QString &path) const;
    // Creates the key and every missing key above it.
    void createKey(const QString &path);
    // Subkeys in the registry's own order (alphabetical, as RegEnumKeyEx lists them); nullopt
    // when the key is missing.
    std::optional<QStringList> subKeys(const QString &path) const;
    // Value names in order of creation; nullopt when the key is missing.
    std::optional<QStringList> valueNames(const QString &path) const;
    // nullopt when the key or the value is missing.
    std::optional<QString> value(const QString &path, const QString &name) const;
    // False when the key is missing (a value is never written into a key that does not exist).
    bool setValue(const QString &path, const QString &name, const QString &value);
    // False when the key or the value is missing.
    bool deleteValue(const QString &path, const QString &name);

    // Writes through StdRegProv answer "access denied" while this is set (reads still work).
    bool writesRefused() const { return m_writesRefused; }
    void setWritesRefused(bool refused) { m_writesRefused = refused; }

private:
    struct Key;
    Key *find(const QString &path) const;

    std::unique_ptr<Key> m_root;
    bool m_writesRefused = false;
};

class Host;

// For tests: the host's registry, under the host's lock.
std::optional<QString> registryValue(Host &host, const QString &path, const QString &name);
void setRegistryValue(Host &host, const QString &path, const QString &name, const QString &value);   // creates the key
void setRegistryWritesRefused(Host &host, bool refused);

} // namespace lab
