#include "engine/vmstate/SummaryRefreshPass.h"

#include "engine/core/AsciiCase.h"
#include "engine/core/BlockingWait.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/ServerThread.h"
#include "engine/core/VMList.h"
#include "engine/core/VirtualMachineItem.h"
#include "platform/Clock.h"
#include "wmi/ValueText.h"
#include "wmi/WbemError.h"

#include <QLocale>

// --- TMachineIndex -------------------------------------------------------------------------------

TMachineIndex::TMachineIndex(TVirtualMachineCollection *AMachines, THyperVServerItem *AServer)
    : m_machines(AMachines), m_server(AServer)
{
}

TVMList *TMachineIndex::list() const
{
    return m_server->VMList();
}

// The host's list still begins with the machines it had when last read: its last one then is
// still in its place. Machines are appended; only a removal (or an insertion) moves them.
bool TMachineIndex::holdsPrefix() const
{
    if (list()->Count() < m_count)
        return false;
    if (m_count == 0)
        return true;
    const TVirtualMachineItem *at = list()->GetItem(m_count - 1);
    return at == m_last && m_machines->Holds(m_last, m_lastSerial);
}

void TMachineIndex::remember()
{
    m_count = list()->Count();
    m_last = m_count > 0 ? list()->GetItem(m_count - 1) : nullptr;
    m_lastSerial = m_last ? m_last->ItemSerial : 0;
}

void TMachineIndex::readFrom(int first)
{
    TVMList *machines = list();
    for (int i = first; i < machines->Count(); ++i) {
        TVirtualMachineItem *vm = machines->GetItem(i);
        if (!vm || vm->FHost != m_server)
            continue;
        file(vm->FName, Entry{vm, vm->ItemSerial, i});
    }
    remember();
}

void TMachineIndex::file(const QString &name, const Entry &entry)
{
    const QString key = AnsiUpperAZ(name);
    if (!m_byName.contains(key))   // the first machine of a Name is the one found
        m_byName.insert(key, entry);
}

void TMachineIndex::Prepare(const TSummaryPass &pass)
{
    struct Listed {
        TVirtualMachineItem *vm;
        uint64_t serial;
        int position;
        QString name;
    };
    std::vector<Listed> listed;
    {
        InventoryLock lock;
        pass.HostAlive();
        TVMList *machines = list();
        listed.reserve(size_t(machines->Count()));
        for (int i = 0; i < machines->Count(); ++i)
            if (TVirtualMachineItem *vm = machines->GetItem(i); vm && vm->FHost == m_server)
                listed.push_back({vm, vm->ItemSerial, i, vm->FName});
        remember();
    }
    // What readFrom(0) files, from the copy; the lookups check each entry anyway.
    m_byName.clear();
    m_byName.reserve(qsizetype(listed.size()));
    for (const Listed &l : listed)
        file(l.name, Entry{l.vm, l.serial, l.position});
    m_built = true;
}

void TMachineIndex::bringUpToDate()
{
    if (m_built && holdsPrefix()) {
        if (list()->Count() > m_count)
            readFrom(m_count);
        return;
    }
    m_byName.clear();
    readFrom(0);
    m_built = true;
}

bool TMachineIndex::valid(const Entry &entry, const QString &name) const
{
    return entry.position < list()->Count() && list()->GetItem(entry.position) == entry.vm
           && m_machines->Holds(entry.vm, entry.serial)
           && entry.vm->FHost == m_server && SameTextAZ(entry.vm->FName, name);
}

TVirtualMachineItem *TMachineIndex::ItemByName(const QString &AName)
{
    bringUpToDate();
    const QString key = AnsiUpperAZ(AName);
    auto it = m_byName.constFind(key);
    if (it == m_byName.cend())
        return nullptr;
    if (valid(*it, AName))
        return it->vm;
    // A machine changed its host or its Name in place: read everything anew.
    m_built = false;
    bringUpToDate();
    it = m_byName.constFind(key);
    return it == m_byName.cend() ? nullptr : it->vm;
}

TVirtualMachineItem *TMachineIndex::Add(const QString &AName, TWMIVersionType AwmiVersion)
{
    bringUpToDate();
    TVirtualMachineItem *vm = m_machines->Add(m_server, AwmiVersion);
    vm->FName = AName;
    const QString key = AnsiUpperAZ(AName);
    const int at = list()->Count() - 1;   // appended
    if (at >= 0 && list()->GetItem(at) == vm && !m_byName.contains(key))
        m_byName.insert(key, Entry{vm, vm->ItemSerial, at});
    remember();
    return vm;
}

// --- TSummaryPass --------------------------------------------------------------------------------

void TSummaryPass::HostAlive() const
{
    // A polling thread told to stop ends its pass here too, between machines and stages, so that
    // a host's or the component's destruction does not wait for the rest of a slow pass.
    if ((FromThread && FromThread->Terminated()) || !Manager->HyperVServerCollection()->Holds(Server, ServerSerial))
        throw EHostGone();
}

bool TSummaryPass::Requests(const char *code) const
{
    int n = 0;
    const char *c = code;
    for (; *c >= '0' && *c <= '9' && n < 256; ++c)
        n = n * 10 + (*c - '0');
    // Written as the list writes a code: no sign, no leading zero, no other character.
    if (*c == 0 && c != code && n < 256 && (code[0] != '0' || code[1] == 0))
        return RequestedCodes.test(size_t(n));
    return RequestList.contains(QLatin1String(code));
}

wmi::SWbemObjectSet TSummaryPass::Query(const QString &wql) const
{
    return Services.ExecQuery(wql, QStringLiteral("WQL"), wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly);
}

QString TSummaryPass::ForMachine(const QString &property) const
{
    return property + QStringLiteral(" = \"") + THyperV_Manager::StringAsWQLString(MachineName) + u'"';
}

void TSummaryPass::ProcessMessages()
{
    ProcessPendingMessages();
}

bool TSummaryPass::Due(platform::TDateTime stamp) const
{
    if (!AllMachines())
        return true;
    return platform::Clock::current().now() > platform::incMilliSeconds(stamp, 60000);
}

void TSummaryPass::NoteListed(const QString &name)
{
    if (AllMachines())
        Listed.insert(AnsiUpperAZ(name));
}

// --- Values --------------------------------------------------------------------------------------

// Read from the object's data in place: a property handle per value cost the refresh more than
// the value's text.
QString PropText(const wmi::SWbemObject &AObject, const QString &AName)
{
    const wmi::PropertyData *p = AObject.data().property(AName);
    if (!p)
        throw wmi::WbemError::notFound();
    return wmi::VariantToText(p->value);
}

std::optional<QString> TryPropText(const wmi::SWbemObject &AObject, const QString &AName)
{
    // A property the class lacks is no exception here: the releases' classes differ, and the
    // guarded reads ask for it on every object.
    try {
        const wmi::PropertyData *p = AObject.data().property(AName);
        if (!p)
            return std::nullopt;
        return wmi::VariantToText(p->value);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

qint32 TextAsInt(const QString &AText)
{
    return wmi::TextToInt(AText, 0);
}

qint64 TextAsInt64(const QString &AText)
{
    bool ok = false;
    const qint64 value = AText.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

QString CimTextAsDateTimeText(const QString &AText)
{
    // The date, and the time of day when the value has one.
    const QLocale locale;
    const QDateTime dt = platform::fromDateTime(wmi::CimTextToDateTime(AText));
    QString text = locale.toString(dt.date(), QLocale::ShortFormat);
    if (dt.time() != QTime(0, 0))
        text += u' ' + locale.toString(dt.time(), QLocale::ShortFormat);
    return text;
}
