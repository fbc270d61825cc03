#pragma once
// The local computer's registry as the programs read it (HKEY_LOCAL_MACHINE). Nothing here is a
// real registry: the system's stand-in answers the product key with the version this build was
// made with; tests install a stand-in of their own, as they do with the clock.
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace platform {

class LocalRegistry {
public:
    virtual ~LocalRegistry() = default;
    // The key can be opened for reading (sub keys separated by backslashes, any case).
    virtual bool openKey(const QString &key) const = 0;
    // A string value of the key; empty when the key or the value is missing.
    virtual QString readString(const QString &key, const QString &valueName) const = 0;
    // The value names of the key in the registry's order; empty when the key is missing.
    virtual QStringList valueNames(const QString &key) const = 0;

    static std::shared_ptr<LocalRegistry> current();
    static void install(std::shared_ptr<LocalRegistry> registry);   // nullptr restores the system's
};

// Keys and values held in memory; names compare without regard to case.
class MemoryRegistry : public LocalRegistry {
public:
    void setString(const QString &key, const QString &valueName, const QString &value);
    void addKey(const QString &key);
    bool openKey(const QString &key) const override;
    QString readString(const QString &key, const QString &valueName) const override;
    QStringList valueNames(const QString &key) const override;   // in the order they were first set

private:
    struct Value {
        QString name;   // as first set
        QString data;
    };
    std::map<QString, std::vector<Value>> m_keys;   // upper-case key names
};

// The product key "SOFTWARE\Quorvel-IT\Tarnwick" with its "Version".
class SystemLocalRegistry final : public MemoryRegistry {
public:
    SystemLocalRegistry();
};

QString buildVersion();   // the version this build was made with: "major.minor[.patch]"

} // namespace platform
