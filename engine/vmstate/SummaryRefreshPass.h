#pragma once
// One pass of the summary refresh of a host's machines: what its stages share, the index by which
// they find the host's machines, and the small readers of WMI values they all use.
//
// Threads: a pass runs on its caller's thread and is used by that thread alone. It touches the
// inventory only under InventoryLock, in short sections between its WMI calls, and never keeps a
// machine across a WMI call or a message loop: every section finds its machine anew by Name
// (another thread, or a handler that ran while messages were processed, may have freed it). The
// host is checked the same way (HostAlive) before each section.
#include "engine/core/EngineTypes.h"
#include "platform/DateTime.h"
#include "wmi/SWbemObject.h"
#include "wmi/SWbemServices.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <bitset>
#include <optional>
#include <stdexcept>

class TServerThread;
class TVMList;
class TVirtualMachineCollection;
struct TSummaryPass;

// The machines of one host by Name, for the lookups of one pass. A lookup gives what the host's
// machine list (TVMList::ItemByName) gives, the first machine of the host's list whose Name equals
// the text ignoring a..z case: the index is read from that list once and brought up to date only
// when the list has changed since (machines appended: only they are read; anything else: built
// anew), so a pass costs what its host holds, not what the whole inventory holds. Use it under
// InventoryLock only, Prepare apart.
class TMachineIndex {
public:
    TMachineIndex(TVirtualMachineCollection *AMachines, THyperVServerItem *AServer);

    // Builds the index without holding the lock while it files the names (only while it copies
    // them): a large host's polling thread would otherwise keep every other thread, the GUI's
    // too, waiting for the build at the pass's first lookup. Outside InventoryLock; EHostGone.
    void Prepare(const TSummaryPass &pass);
    TVirtualMachineItem *ItemByName(const QString &AName);
    // A new machine of the host, named at once, so that nothing sees it without its Name.
    TVirtualMachineItem *Add(const QString &AName, TWMIVersionType AwmiVersion);
    // A machine's Name changed in place: the next lookup reads everything anew.
    void Invalidate() { m_built = false; }

private:
    struct Entry {
        TVirtualMachineItem *vm = nullptr;
        uint64_t serial = 0;
        int position = 0;
    };
    void bringUpToDate();
    void readFrom(int first);
    void file(const QString &name, const Entry &entry);
    bool holdsPrefix() const;
    bool valid(const Entry &entry, const QString &name) const;
    void remember();
    TVMList *list() const;

    TVirtualMachineCollection *const m_machines;
    THyperVServerItem *const m_server;
    QHash<QString, Entry> m_byName;   // a..z upper-cased Name
    bool m_built = false;
    int m_count = 0;                  // what the collection looked like when last read
    TVirtualMachineItem *m_last = nullptr;
    uint64_t m_lastSerial = 0;
};

// The host went away while the pass waited for it, or the pass's polling thread was told to
// stop; the pass ends without a word.
struct EHostGone {};

struct TSummaryPass {
    THyperV_Manager *Manager = nullptr;
    wmi::SWbemServices Services;           // the caller's connection, or the pass's own
    QString MachineName;                   // empty: every machine of the host
    THyperVServerItem *Server = nullptr;
    uint64_t ServerSerial = 0;
    TWMIVersionType ServerVersion = wmi2008;
    QStringList ResultInformation;
    QStringList RequestList;
    wmi::Value RequestedInformation;       // the request list as integers
    platform::TDateTime StartTime = 0;
    TServerThread *FromThread = nullptr;
    TMachineIndex *Index = nullptr;

    // a..z upper-cased Names of the machines this pass saw the host list; none of them is removed
    // by the closing step, whether or not a read stamped it.
    QSet<QString> Listed;
    // A stamping read (light query, stage "0", stage "3") ran over every machine to its end.
    bool StampingReadCompleted = false;
    // The captions of the host's jobs by their machine's Name, newest first, read once a pass.
    mutable std::optional<QHash<QString, QStringList>> JobCaptions;
    // a..z upper-cased Names of the machines whose memory settings the pass reads at its end.
    QSet<QString> MemoryToRead;

    bool AllMachines() const { return MachineName.isEmpty(); }
    bool V2() const { return ServerVersion >= wmi2012; }
    // code: a decimal literal. The codes up to 255 that the request list holds as such are
    // marked once per pass, for the tests of every machine's values.
    std::bitset<256> RequestedCodes;
    bool Requests(const char *code) const;
    bool Shows(const char *stage) const { return ResultInformation.contains(QLatin1String(stage)); }

    // Under InventoryLock: throws EHostGone unless the host is still one of the component's and
    // the pass's thread (if any) goes on.
    void HostAlive() const;
    // WQL with the refresh's flags (return at once, forward only).
    wmi::SWbemObjectSet Query(const QString &wql) const;
    // The one-machine condition: the property, " = ", and the machine's Name as a WQL literal.
    QString ForMachine(const QString &property) const;
    // Lets the application handle what is pending; only the GUI thread has anything to handle.
    static void ProcessMessages();
    // The throttle of an all-machine read: true when the stamp is more than a minute old.
    bool Due(platform::TDateTime stamp) const;
    void NoteListed(const QString &name);
};

// The text form of a property; raises when the object has no such property.
QString PropText(const wmi::SWbemObject &AObject, const QString &AName);
// The same for a guarded read: nothing when reading fails.
std::optional<QString> TryPropText(const wmi::SWbemObject &AObject, const QString &AName);
// The text form as a 32-bit integer, 0 when it is not one.
qint32 TextAsInt(const QString &AText);
// The text form as a 64-bit integer, 0 when it is not one.
qint64 TextAsInt64(const QString &AText);
// A CIM date-time text as the platform writes the date-time in the user's format.
QString CimTextAsDateTimeText(const QString &AText);

// The summary-information stage of the pass.
void RunSummaryInformationStage(TSummaryPass &APass);
