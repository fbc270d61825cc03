#include "lab/console/ConsoleCertificate.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace lab {

namespace {

template <typename T, void (*Free)(T *)>
using Owned = std::unique_ptr<T, decltype([](T *p) { Free(p); })>;

void writePem(const QString &path, const std::function<int(FILE *)> &write)
{
    const QByteArray name = QFile::encodeName(path);
    // Owner-only from the first byte: the key must never be readable by others.
    const mode_t previous = umask(0077);
    FILE *f = std::fopen(name.constData(), "wb");
    umask(previous);
    if (!f)
        throw std::runtime_error("cannot write " + name.toStdString());
    const int ok = write(f);
    std::fclose(f);
    if (!ok)
        throw std::runtime_error("cannot write " + name.toStdString());
}

} // namespace

ConsoleCertificate::ConsoleCertificate()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    m_folder = runtime + QStringLiteral("/vantrix-lab-console-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(m_folder) || !QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw std::runtime_error("cannot make the console service's folder " + m_folder.toStdString());

    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_RSA_gen(2048));
    Owned<X509, X509_free> cert(X509_new());
    if (!key || !cert)
        throw std::runtime_error("cannot make the console service's key");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(QUuid::createUuid().data1 & 0x7FFFFFFF));
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Vantrix lab console"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (!X509_sign(cert.get(), key.get(), EVP_sha256()))
        throw std::runtime_error("cannot sign the console service's certificate");
    writePem(privateKeyFile(), [&](FILE *f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    writePem(certificateFile(), [&](FILE *f) { return PEM_write_X509(f, cert.get()); });
}

ConsoleCertificate::~ConsoleCertificate()
{
    QDir(m_folder).removeRecursively();
}

} // namespace lab
