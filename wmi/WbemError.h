#pragma once
// A failure as a Windows host reports it: the HRESULT and the description text that the
// scripting API's error carries. Callers test the text ("Invalid name..." means no such namespace).
#include <QString>

#include <cstdint>
#include <exception>

namespace wmi {

enum WbemErrorCode : uint32_t {
    wbemErrFailed = 0x80041001,
    wbemErrNotFound = 0x80041002,
    wbemErrAccessDenied = 0x80041003,
    wbemErrTypeMismatch = 0x80041005,
    wbemErrInvalidParameter = 0x80041008,
    wbemErrInvalidClass = 0x80041010,
    wbemErrInvalidNamespace = 0x8004100E,
    wbemErrInvalidOperation = 0x80041016,
    wbemErrInvalidQuery = 0x80041017,
    wbemErrInvalidQueryType = 0x80041018,
    wbemErrInvalidMethod = 0x8004102E,
    wbemErrNotSupported = 0x8004100C,
    wbemErrLocalCredentials = 0x80041064,
    wbemErrTimedOut = 0x80043001,
    rpcServerUnavailable = 0x800706BA,
    eAccessDenied = 0x80070005,
};

class WbemError : public std::exception {
public:
    WbemError(uint32_t code, QString description)
        : m_code(code), m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}

    uint32_t code() const noexcept { return m_code; }
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

    // The errors with the texts a host gives.
    static WbemError failed(const QString &text = QStringLiteral("Generic failure")) { return {wbemErrFailed, text}; }
    static WbemError notFound() { return {wbemErrNotFound, QStringLiteral("Not found")}; }
    static WbemError accessDenied() { return {eAccessDenied, QStringLiteral("Access is denied.")}; }
    static WbemError localCredentials()
    {
        return {wbemErrLocalCredentials, QStringLiteral("User credentials cannot be used for local connections")};
    }
    static WbemError invalidParameter() { return {wbemErrInvalidParameter, QStringLiteral("Invalid parameter")}; }
    static WbemError invalidClass() { return {wbemErrInvalidClass, QStringLiteral("Invalid class")}; }
    static WbemError invalidNamespace() { return {wbemErrInvalidNamespace, QStringLiteral("Invalid namespace")}; }
    static WbemError invalidQuery() { return {wbemErrInvalidQuery, QStringLiteral("Invalid query")}; }
    static WbemError invalidQueryType() { return {wbemErrInvalidQueryType, QStringLiteral("Invalid query language")}; }
    static WbemError typeMismatch() { return {wbemErrTypeMismatch, QStringLiteral("Type mismatch")}; }
    static WbemError invalidOperation() { return {wbemErrInvalidOperation, QStringLiteral("Invalid operation")}; }
    static WbemError invalidMethod() { return {wbemErrInvalidMethod, QStringLiteral("Invalid method")}; }
    static WbemError notSupported() { return {wbemErrNotSupported, QStringLiteral("Not supported")}; }
    static WbemError rpcUnavailable() { return {rpcServerUnavailable, QStringLiteral("The RPC server is unavailable.")}; }

private:
    uint32_t m_code;
    QString m_description;
    QByteArray m_utf8;
};

} // namespace wmi
