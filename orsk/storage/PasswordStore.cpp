/*
 * Keeps a password for each section, name and user in the desktop keyring, or hands it back as
 * enciphered text once the keyring has failed. Keyring calls go through run(), which turns an
 * asynchronous job into a blocking one, and their outcome moves m_keyring to Present or Absent.
 * Once it is Absent, save() and load() use the cipher alone until setKeyringDisabled(false) resets
 * the state. Keys saved between beginSaveRound() and endSaveRound() are gathered, so that known
 * items left over can be deleted.
 */
#include "orsk/storage/PasswordStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace orsk {

namespace {

struct KeyringAnswer {
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
    QString password;
    bool timedOut = false;
};

// Runs the job and waits for it; a job that never finishes counts as a keyring that does not
// answer.
KeyringAnswer run(QKeychain::Job &job, int waitMs)
{
    KeyringAnswer answer;
    bool done = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The callers keep their jobs on the stack; a job that deleted itself after finishing would be
    // freed twice.
    job.setAutoDelete(false);
    job.start();
    // A job may finish inside start(). Its quit() would then come before exec() and be lost, and
    // the loop would wait for the whole timeout.
    if (!done) {
        timeout.start(waitMs);
        loop.exec();
    }
    if (!done) {
        answer.timedOut = true;
        answer.text = QStringLiteral("the keyring did not answer");
        return answer;
    }
    answer.error = job.error();
    answer.text = job.errorString();
    if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(&job))
        answer.password = read->textData();
    return answer;
}

// Errors that say nothing about the keyring as a whole: the item alone.
bool itemError(QKeychain::Error e)
{
    return e == QKeychain::EntryNotFound || e == QKeychain::CouldNotDeleteEntry;
}

} // namespace

PasswordStore::PasswordStore(const QString &baseKey, const QString &service) : m_cipher(baseKey), m_service(service) {}

// For example "RegisteredServers\hv01\admin". The section comes first so that a host and a cluster
// of the same name and user get separate items.
QString PasswordStore::itemKey(const QString &section, const QString &name, const QString &user) const
{
    return section + QLatin1Char('\\') + name + QLatin1Char('\\') + user;
}

void PasswordStore::setKeyringDisabled(bool disabled)
{
    // Unknown makes the next save() or load() ask the keyring again.
    m_keyring = disabled ? Keyring::Absent : Keyring::Unknown;
    if (disabled)
        m_warned = true;   // the user chose so: nothing to warn about
}

void PasswordStore::markAbsent(const QString &why)
{
    m_keyring = Keyring::Absent;
    if (m_warned)
        return;
    m_warned = true;
    m_warning = QStringLiteral("No desktop keyring answered (%1). The passwords of registered hosts and clusters "
                               "are kept in the settings file, enciphered, in a file only your user can read; "
                               "the cipher is no strong protection.")
                    .arg(why);
}

QString PasswordStore::takeWarning()
{
    return std::exchange(m_warning, QString());
}

QString PasswordStore::save(const QString &section, const QString &name, const QString &user, const QString &password)
{
    const QString key = itemKey(section, name, user);
    if (m_keyring != Keyring::Absent) {
        KeyringAnswer answer;
        if (password.isEmpty()) {
            QKeychain::DeletePasswordJob job(m_service);
            job.setKey(key);
            answer = run(job, keyringWaitMs);
        } else {
            QKeychain::WritePasswordJob job(m_service);
            job.setKey(key);
            job.setTextData(password);
            answer = run(job, keyringWaitMs);
        }
        // An empty password means deleting the item, and an item that was not there is as good as
        // deleted. The keyring did answer in that case, so it counts as Present.
        if (answer.error == QKeychain::NoError || (password.isEmpty() && itemError(answer.error))) {
            m_keyring = Keyring::Present;
            m_known.insert(key);
            m_savedInRound.insert(key);
            return QString();
        }
        markAbsent(answer.text);
    }
    // The entry's name takes part in the key, so it has to be set before each use of the cipher,
    // here and in load() with the same name.
    m_cipher.SkrambleKey(name);
    return m_cipher.encipher(password);
}

bool PasswordStore::load(const QString &section, const QString &name, const QString &user, const QString &stored,
                         QString &password)
{
    password.clear();
    // Text in the file wins over the keyring. The next save() moves such a password to the keyring
    // if that answers, and the file text becomes empty.
    if (!stored.isEmpty()) {
        m_cipher.SkrambleKey(name);
        return m_cipher.decipher(stored, password);
    }
    if (m_keyring == Keyring::Absent)
        return true;
    const QString key = itemKey(section, name, user);
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(key);
    const KeyringAnswer answer = run(job, keyringWaitMs);
    if (answer.error == QKeychain::NoError) {
        m_keyring = Keyring::Present;
        m_known.insert(key);
        password = answer.password;
    } else if (answer.error == QKeychain::EntryNotFound) {
        // A missing item still proves that the keyring works; the password stays empty and the
        // entry loads.
        m_keyring = Keyring::Present;
    } else {
        markAbsent(answer.text);
    }
    return true;
}

void PasswordStore::beginSaveRound()
{
    m_inRound = true;
    m_savedInRound.clear();
}

void PasswordStore::endSaveRound()
{
    if (!m_inRound)
        return;
    m_inRound = false;
    if (m_keyring != Keyring::Present)
        return;
    // With items A and B known and only A saved in the round, B is deleted. The difference is a
    // set of its own, so m_known can shrink inside the loop.
    const QSet<QString> gone = m_known - m_savedInRound;
    for (const QString &key : gone) {
        QKeychain::DeletePasswordJob job(m_service);
        job.setKey(key);
        run(job, keyringWaitMs);
        m_known.remove(key);
    }
}

} // namespace orsk
