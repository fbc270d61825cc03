#pragma once
// Where the passwords of registered hosts and clusters are kept. Whenever the desktop keyring
// (the Secret Service) answers, the password goes there and the settings file holds none; where
// none answers, the password is enciphered into the file (PasswordCipher) and the user is warned
// once. GUI thread only: a keyring call waits in a local event loop, so other handlers and timers
// may run meanwhile.
#include "orsk/storage/PasswordCipher.h"

#include <QSet>
#include <QString>

namespace orsk {

class PasswordStore {
public:
    explicit PasswordStore(const QString &baseKey = PasswordCipher::defaultBaseKey(),
                           const QString &service = QStringLiteral("Vantrix Orsk"));

    // The text for the entry's "Password" key: empty when the keyring took the password, else
    // the password enciphered under the entry's name. section is "RegisteredServers" or
    // "RegisteredClusters"; name and user tell the entry's keyring item apart.
    QString save(const QString &section, const QString &name, const QString &user, const QString &password);
    // The entry's password from its "Password" text: deciphered when the file holds one, else
    // from the keyring (empty when it has none). False when the text is none the cipher wrote.
    bool load(const QString &section, const QString &name, const QString &user, const QString &stored,
              QString &password);

    // A save round: the keyring items loaded or saved before it and not saved during it are
    // removed at its end (their entries are gone).
    void beginSaveRound();
    void endSaveRound();

    // Whether the keyring answered the last time it was asked; true until then.
    bool keyringAnswers() const { return m_keyring != Keyring::Absent; }
    // The warning for the user once the passwords have to stay in the settings file; given once.
    QString takeWarning();

    // Never ask the keyring (for tests of the fallback, and where the user chose so).
    void setKeyringDisabled(bool disabled);
    // How long a keyring call may take before it counts as not answering.
    int keyringWaitMs = 30000;

private:
    enum class Keyring { Unknown, Present, Absent };
    QString itemKey(const QString &section, const QString &name, const QString &user) const;
    void markAbsent(const QString &why);

    PasswordCipher m_cipher;
    QString m_service;
    Keyring m_keyring = Keyring::Unknown;
    QString m_warning;
    bool m_warned = false;
    QSet<QString> m_known;       // keyring items this run has seen
    QSet<QString> m_savedInRound;
    bool m_inRound = false;
};

} // namespace orsk
