#pragma once
// What a console connection is made of, from the properties the console windows set (server,
// port text, credentials, pre-connection blob), in one place: the session hands exactly this to
// the remote-desktop library (FreeRdpSettings), and a test can read it without connecting.
#include <QString>

namespace platform::rdp {

inline constexpr quint16 kVmConsolePort = 2179;
inline constexpr quint16 kHostDesktopPort = 3389;
inline constexpr char kVmConsoleServiceClass[] = "Microsoft Virtual Console Service";

struct RdpConnectionSettings {
    QString serverName;       // as the window was given it (the caption's "Connecting to ...")
    QString hostname;         // what is dialled: the published endpoint's address, or serverName
    quint16 port = kVmConsolePort;
    QString userName, password, domain;   // empty: not set
    bool vmConsole = false;   // the virtual-machine console service: blob and service class
    QString preconnectionBlob;            // the machine's Name (GUID)
    QString authenticationServiceClass;
    bool negotiateSecurityLayer = false;  // the console service takes no X.224 negotiation
    bool ignoreCertificate = false;       // only for an endpoint a lab published
    // CredSSP before the session; a lab endpoint checks the credentials of the logon itself.
    bool nla = true;
    int desktopWidth = 1024, desktopHeight = 768;
};

// The port text of a host ("2179" by default): a number in 1..65535, otherwise 2179.
quint16 rdpPortFromText(const QString &portText);

// A machine's console on its host's virtual-machine console service.
RdpConnectionSettings consoleConnectionSettings(const QString &serverName, const QString &portText,
                                                const QString &userName, const QString &password,
                                                const QString &machineName);
// A plain remote-desktop connection to the host itself: no blob, no service class.
RdpConnectionSettings hostConnectionSettings(const QString &serverName, const QString &portText,
                                             const QString &userName, const QString &password);

} // namespace platform::rdp
