/*
 * Gives the process one shared file store, held behind a mutex and made on first request, and
 * implements the default store with Qt's file classes. Callers get a shared pointer from
 * current(), so a store they already hold outlives a later install().
 */
#include "platform/LocalFiles.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<LocalFiles> g_installed;
} // namespace

std::shared_ptr<LocalFiles> LocalFiles::current()
{
    std::lock_guard lock(g_mutex);
    // After install(nullptr) this is empty again, so the next call makes a new system store.
    if (!g_installed)
        g_installed = std::make_shared<SystemLocalFiles>();
    return g_installed;
}

void LocalFiles::install(std::shared_ptr<LocalFiles> files)
{
    std::lock_guard lock(g_mutex);
    g_installed = std::move(files);
}

bool SystemLocalFiles::exists(const QString &path) const
{
    return QFile::exists(path);
}

std::optional<QByteArray> SystemLocalFiles::read(const QString &path, QString &error) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

bool SystemLocalFiles::write(const QString &path, const QByteArray &bytes, QString &error)
{
    // Written aside and moved over the old file, so a failed write leaves it as it was.
    QSaveFile file(path);
    // A short write counts as a failure, and returning without commit() makes QSaveFile discard
    // its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

QString programDataFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    return folder;
}

} // namespace platform
