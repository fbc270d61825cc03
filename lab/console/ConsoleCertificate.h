#pragma once
// The TLS certificate of the lab's console service: a new self-signed key pair made at start in
// a folder of the user's runtime directory that only the user can read, removed with the object.
// Nothing of it is kept between runs.
#include <QString>

namespace lab {

class ConsoleCertificate {
public:
    ConsoleCertificate();   // throws std::runtime_error when the files cannot be made
    ~ConsoleCertificate();
    ConsoleCertificate(const ConsoleCertificate &) = delete;
    ConsoleCertificate &operator=(const ConsoleCertificate &) = delete;

    QString certificateFile() const { return m_folder + QStringLiteral("/console.crt"); }
    QString privateKeyFile() const { return m_folder + QStringLiteral("/console.key"); }

private:
    QString m_folder;
};

} // namespace lab
