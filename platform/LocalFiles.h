#pragma once
// The local computer's files as the programs read and write them by the paths a host reports
// ("C:\ProgramData\..."). The system's stand-in goes to this computer's own file system, where such
// a path reaches nothing unless the program runs on that host; tests install a stand-in of their
// own, as they do with the clock and the local registry.
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

class LocalFiles {
public:
    virtual ~LocalFiles() = default;
    virtual bool exists(const QString &path) const = 0;
    // The file's bytes; none, with the reason in error, when it cannot be read.
    virtual std::optional<QByteArray> read(const QString &path, QString &error) const = 0;
    // Replaces the file's bytes; false, with the reason in error, when it cannot be written.
    virtual bool write(const QString &path, const QByteArray &bytes, QString &error) = 0;

    static std::shared_ptr<LocalFiles> current();
    static void install(std::shared_ptr<LocalFiles> files);   // nullptr restores the system's
};

class SystemLocalFiles final : public LocalFiles {
public:
    bool exists(const QString &path) const override;
    std::optional<QByteArray> read(const QString &path, QString &error) const override;
    bool write(const QString &path, const QByteArray &bytes, QString &error) override;
};

// The folder where this program keeps its own data (logs among them); made when missing.
QString programDataFolder();

} // namespace platform
