#include "lab/Cimv2.h"

#include "lab/CimTime.h"
#include "lab/PerfCounters.h"
#include "lab/Processes.h"
#include "lab/StdRegProv.h"

namespace lab {

namespace {
using wmi::Value;
Value text(const QString &s) { return Value::string(s); }

// What the host's own processes take besides its machines.
constexpr uint64_t kHostReserveMB = 2048;
} // namespace

std::shared_ptr<const Schema> cimv2Schema(Generation generation)
{
    if (isAtLeast2012(generation))
        return Schema::embedded(QStringLiteral("cimv2"));
    static const std::shared_ptr<const Schema> older =
        Schema::embedded(QStringLiteral("cimv2"))->without(QStringLiteral("Win32_ComputerSystem"), QStringLiteral("HypervisorPresent"));
    return older;
}

uint64_t visibleMemoryBytes(uint64_t installedMB)
{
    // Some 0.6% of it, in whole pages, as a server's firmware and devices take.
    const uint64_t installed = installedMB * 1024 * 1024;
    const uint64_t reserved = (installed / 160) & ~uint64_t(4095);
    return installed - reserved;
}

void populateCimv2(Repository &repo, HostState &host)
{
    const HostDescription &description = host.description();
    const GenerationInfo &gen = generationInfo(description.generation);
    const QString caption = QString::fromUtf8(gen.caption);
    const bool inDomain = !description.domain.isEmpty();
    const uint64_t totalKB = visibleMemoryBytes(description.memoryMB) / 1024;
    const HostState *h = &host;

    repo.add(QStringLiteral("Win32_OperatingSystem"), {
        {QStringLiteral("Caption"), text(caption)},
        {QStringLiteral("Description"), text(QString())},
        {QStringLiteral("InstallDate"), Value::dateTime(cimDateTime(description.installDate))},
        {QStringLiteral("Name"), text(caption + QStringLiteral("|C:\\Windows|\\Device\\Harddisk0\\Partition2"))},
        {QStringLiteral("Status"), text(QStringLiteral("OK"))},
        {QStringLiteral("CreationClassName"), text(QStringLiteral("Win32_OperatingSystem"))},
        {QStringLiteral("CSCreationClassName"), text(QStringLiteral("Win32_ComputerSystem"))},
        {QStringLiteral("CSName"), text(host.computerName())},
        {QStringLiteral("CurrentTimeZone"), Value::sint(wmi::CimType::SInt16, description.utcOffsetMinutes)},
        {QStringLiteral("Distributed"), Value::boolean(false)},
        {QStringLiteral("LastBootUpTime"), Value::dateTime(cimDateTime(host.lastBootUpTime()))},
        {QStringLiteral("MaxNumberOfProcesses"), Value::uint32(0xFFFFFFFFu)},
        {QStringLiteral("MaxProcessMemorySize"), Value::uint64(137438953344ull)},
        {QStringLiteral("NumberOfUsers"), Value::uint32(1)},
        {QStringLiteral("OSType"), Value::uint16(18)},
        {QStringLiteral("TotalVisibleMemorySize"), Value::uint64(totalKB)},
        {QStringLiteral("TotalVirtualMemorySize"), Value::uint64(totalKB + 8 * 1024 * 1024)},
        {QStringLiteral("SizeStoredInPagingFiles"), Value::uint64(8 * 1024 * 1024)},
        {QStringLiteral("Version"), text(QString::fromLatin1(gen.version))},
        {QStringLiteral("BootDevice"), text(QStringLiteral("\\Device\\HarddiskVolume1"))},
        {QStringLiteral("BuildNumber"), text(QString::fromLatin1(gen.buildNumber))},
        {QStringLiteral("BuildType"), text(QStringLiteral("Multiprocessor Free"))},
        {QStringLiteral("CodeSet"), text(QStringLiteral("1252"))},
        {QStringLiteral("CountryCode"), text(QStringLiteral("1"))},
        {QStringLiteral("CSDVersion"), gen.csdVersion ? text(QString::fromLatin1(gen.csdVersion)) : Value::null(wmi::CimType::String)},
        {QStringLiteral("Locale"), text(QStringLiteral("0409"))},
        {QStringLiteral("Manufacturer"), text(QStringLiteral("Microsoft Corporation"))},
        {QStringLiteral("OperatingSystemSKU"), Value::uint32(description.generation >= Generation::W2012 ? 8 : 10)},
        {QStringLiteral("OSArchitecture"), text(QStringLiteral("64-bit"))},
        {QStringLiteral("OSLanguage"), Value::uint32(1033)},
        {QStringLiteral("ProductType"), Value::uint32(3)},
        {QStringLiteral("RegisteredUser"), text(QStringLiteral("Windows User"))},
        {QStringLiteral("SerialNumber"), text(QStringLiteral("00252-70000-00000-AA535"))},
        {QStringLiteral("ServicePackMajorVersion"), Value::uint16(uint16_t(gen.servicePackMajor))},
        {QStringLiteral("ServicePackMinorVersion"), Value::uint16(0)},
        {QStringLiteral("SuiteMask"), Value::uint32(400)},
        {QStringLiteral("SystemDevice"), text(QStringLiteral("\\Device\\HarddiskVolume2"))},
        {QStringLiteral("SystemDirectory"), text(QStringLiteral("C:\\Windows\\system32"))},
        {QStringLiteral("SystemDrive"), text(QStringLiteral("C:"))},
        {QStringLiteral("WindowsDirectory"), text(QStringLiteral("C:\\Windows"))},
    }, [h, totalKB](wmi::ObjectData &o) {
        uint64_t usedMB = kHostReserveMB;
        for (const auto &m : h->machines()) {
            if (m->isOn())
                usedMB += m->description().memoryMB;
        }
        const uint64_t freeKB = totalKB > usedMB * 1024 ? totalKB - usedMB * 1024 : 0;
        o.property(QStringLiteral("FreePhysicalMemory"))->value = Value::uint64(freeKB);
        o.property(QStringLiteral("FreeVirtualMemory"))->value = Value::uint64(freeKB + 6 * 1024 * 1024);
        o.property(QStringLiteral("FreeSpaceInPagingFiles"))->value = Value::uint64(6 * 1024 * 1024);
        o.property(QStringLiteral("LocalDateTime"))->value = Value::dateTime(cimDateTime(h->nowLocal()));
        int processes = 48;
        for (const auto &m : h->machines())
            processes += m->isOn() ? 1 : 0;
        o.property(QStringLiteral("NumberOfProcesses"))->value = Value::uint32(uint32_t(processes));
    });

    PropertyValues computerSystem = {
        {QStringLiteral("Caption"), text(host.computerName())},
        {QStringLiteral("Description"), text(QStringLiteral("AT/AT COMPATIBLE"))},
        {QStringLiteral("Name"), text(host.computerName())},
        {QStringLiteral("Status"), text(QStringLiteral("OK"))},
        {QStringLiteral("CreationClassName"), text(QStringLiteral("Win32_ComputerSystem"))},
        {QStringLiteral("PrimaryOwnerName"), text(QStringLiteral("Windows User"))},
        {QStringLiteral("Roles"), Value::array(wmi::CimType::String, {text(QStringLiteral("LM_Workstation")), text(QStringLiteral("LM_Server")), text(QStringLiteral("NT"))})},
        {QStringLiteral("PowerManagementSupported"), Value::null(wmi::CimType::Boolean)},
        {QStringLiteral("ResetCapability"), Value::uint16(1)},
        {QStringLiteral("AdminPasswordStatus"), Value::uint16(3)},
        {QStringLiteral("AutomaticManagedPagefile"), Value::boolean(true)},
        {QStringLiteral("AutomaticResetBootOption"), Value::boolean(true)},
        {QStringLiteral("AutomaticResetCapability"), Value::boolean(true)},
        {QStringLiteral("BootupState"), text(QStringLiteral("Normal boot"))},
        {QStringLiteral("ChassisBootupState"), Value::uint16(3)},
        {QStringLiteral("CurrentTimeZone"), Value::sint(wmi::CimType::SInt16, description.utcOffsetMinutes)},
        {QStringLiteral("DaylightInEffect"), Value::boolean(false)},
        {QStringLiteral("DNSHostName"), text(host.dnsHostName())},
        {QStringLiteral("Domain"), text(inDomain ? description.domain : QStringLiteral("WORKGROUP"))},
        {QStringLiteral("DomainRole"), Value::uint16(inDomain ? 3 : 2)},
        {QStringLiteral("EnableDaylightSavingsTime"), Value::boolean(true)},
        {QStringLiteral("Manufacturer"), text(QStringLiteral("Contoso Systems"))},
        {QStringLiteral("Model"), text(QStringLiteral("Rack Server R740"))},
        {QStringLiteral("NetworkServerModeEnabled"), Value::boolean(true)},
        {QStringLiteral("NumberOfLogicalProcessors"), Value::uint32(uint32_t(description.logicalProcessors))},
        {QStringLiteral("NumberOfProcessors"), Value::uint32(description.logicalProcessors >= 16 ? 2 : 1)},
        {QStringLiteral("PartOfDomain"), Value::boolean(inDomain)},
        {QStringLiteral("PowerState"), Value::uint16(0)},
        {QStringLiteral("ThermalState"), Value::uint16(3)},
        {QStringLiteral("SystemType"), text(QStringLiteral("x64-based PC"))},
        {QStringLiteral("TotalPhysicalMemory"), Value::uint64(visibleMemoryBytes(description.memoryMB))},
        {QStringLiteral("WakeUpType"), Value::uint16(6)},
        {QStringLiteral("Workgroup"), inDomain ? Value::null(wmi::CimType::String) : text(QStringLiteral("WORKGROUP"))},
    };
    if (isAtLeast2012(description.generation))
        computerSystem.push_back({QStringLiteral("HypervisorPresent"), Value::boolean(description.generation != Generation::None)});
    repo.add(QStringLiteral("Win32_ComputerSystem"), computerSystem);

    bindStdRegProv(repo, host);
    populateProcesses(repo, host);
    populatePerfCounters(repo, host);
}

} // namespace lab
