#pragma once
// What the vantrix-lab tool does, apart from its command line: objects as JSON lines, JSON
// values as CIM values, and the shell's commands against one lab.
#include "lab/Lab.h"

#include "wmi/ObjectData.h"

#include <QJsonValue>
#include <QStringList>

#include <memory>
#include <optional>

namespace labtool {

// One object on one line: "__PATH" (when it has one), "__CLASS", then its properties in the
// class's order; numbers as numbers (64-bit ones as texts beyond what a double holds exactly),
// embedded objects as nested objects.
QString objectJson(const wmi::ObjectData &object);

// A JSON value written into a property of the type given. Throws wmi::WbemError "Type mismatch".
wmi::Value valueFromJson(const QJsonValue &json, wmi::CimType type, bool isArray);

// Splits a command line into words: blanks separate them; "..." and '...' group (inside double
// quotes \" is a quote); backslashes stand for themselves, as in namespaces and paths.
// nullopt when a quote is left open.
std::optional<QStringList> splitWords(const QString &line);

// The lab's clock for the tool: it moves only when told to.
std::shared_ptr<platform::ManualClock> toolClock();

// A client of a lab, as the tool's commands see it. Connects through SWbemLocator with the
// credentials given, or the host's own from the lab when none are given.
class LabClient {
public:
    explicit LabClient(std::unique_ptr<lab::Lab> lab);
    ~LabClient();

    // Each answers its output lines; a failure raises wmi::WbemError (or LabFileError).
    QStringList query(const QString &host, const QString &nameSpace, const QString &wql);
    QString call(const QString &host, const QString &nameSpace, const QString &objectPath, const QString &method,
                 const QStringList &assignments);   // NAME=JSONVALUE

    void setCredentials(const QString &user, const QString &password);
    lab::Lab &lab() { return *m_lab; }

private:
    struct Connection;
    Connection connectTo(const QString &host, const QString &nameSpace);

    std::unique_ptr<lab::Lab> m_lab;
    std::shared_ptr<wmi::Directory> m_directory;
    QString m_user, m_password;
    bool m_credentialsGiven = false;
};

// The shell: one command a line, each answer ending with "ok" or "error: TEXT".
class LabShell {
public:
    LabShell(std::unique_ptr<lab::Lab> lab, std::shared_ptr<platform::ManualClock> clock);
    QStringList handle(const QString &line);
    LabClient &client() { return m_client; }

private:
    LabClient m_client;
    std::shared_ptr<platform::ManualClock> m_clock;
};

} // namespace labtool
