#include "lab/ServiceSettings.h"

#include "lab/Disks.h"
#include "lab/MethodReturnCodes.h"

#include "wmi/CimXml.h"
#include "wmi/WbemError.h"

#include <QRegularExpression>

namespace lab {

namespace {

const QString kSettingsClass = QStringLiteral("Msvm_VirtualSystemManagementServiceSettingData");

// A folder the instance names (none when the property is absent or null); false when the value is
// no text.
bool folderOf(const wmi::ObjectData &o, const QString &name, std::optional<QString> &folder)
{
    const wmi::PropertyData *p = o.property(name);
    if (!p || p->value.isNull())
        return true;
    if (p->value.type() != wmi::CimType::String || p->value.isArray())
        return false;
    folder = p->value.toString();
    return true;
}

} // namespace

std::optional<QString> folderRefusal(const QString &path, const QStringList &fixedVolumes)
{
    const QString syntax = QStringLiteral("The filename, directory name, or volume label syntax is incorrect. (0x8007007B)");
    static const QRegularExpression absolute(QStringLiteral("^([A-Za-z]:)\\\\(.*)$"));
    const QRegularExpressionMatch m = absolute.match(path);
    if (!m.hasMatch())
        return QStringLiteral("The specified path is invalid. (0x800700A1)");
    if (!fixedVolumes.contains(m.captured(1), Qt::CaseInsensitive))
        return QStringLiteral("The system cannot find the path specified. (0x80070003)");
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString rest = m.captured(2);
    if (rest.endsWith(QLatin1Char('\\')))
        rest.chop(1);
    if (rest.isEmpty())
        return std::nullopt;   // the volume's root
    for (const QString &name : rest.split(QLatin1Char('\\'))) {
        if (name.isEmpty() || name.endsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char('.')) || reserved.match(name).hasMatch())
            return syntax;
        for (const QChar c : name) {
            if (c.unicode() < 0x20 || QStringLiteral("<>:\"/|?*").contains(c))
                return syntax;
        }
    }
    return std::nullopt;
}

void bindServiceSettings(Repository &repository, HostState &host, VirtualizationVersion version)
{
    HostState *h = &host;
    repository.bindMethod(QStringLiteral("Msvm_VirtualSystemManagementService"), QStringLiteral("ModifyServiceSettings"),
                          [h, version](MethodCall &call) {
        const wmi::Value text = call.input(QStringLiteral("SettingData"));
        if (text.isNull() || text.type() != wmi::CimType::String) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        wmi::ObjectData settings;
        try {
            settings = wmi::objectFromCimXml(text.toString());
        } catch (const wmi::WbemError &) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        std::optional<QString> dataRoot, diskPath;
        if (settings.className.compare(kSettingsClass, Qt::CaseInsensitive) != 0
            || !folderOf(settings, QStringLiteral("DefaultExternalDataRoot"), dataRoot)
            || !folderOf(settings, QStringLiteral("DefaultVirtualHardDiskPath"), diskPath)) {
            call.setReturnValue(kReturnInvalidParameter);
            return;
        }
        const QStringList volumes = h->disks().fixedVolumeLetters(h->nowMono());
        std::optional<QString> refusal;
        for (const std::optional<QString> &folder : {dataRoot, diskPath}) {
            if (folder && !refusal) {
                if (const std::optional<QString> why = folderRefusal(*folder, volumes))
                    refusal = QStringLiteral("Failed to modify the service settings: the folder '%1' cannot be used. %2").arg(*folder, *why);
            }
        }
        if (version == VirtualizationVersion::V1) {
            if (!refusal)
                h->setServiceFolders(dataRoot, diskPath, h->nowMono());
            call.setReturnValue(refusal ? kReturnInvalidParameter : kReturnCompleted);
            return;
        }
        // The 2012 generation checks the folders in its job and says there why it refused them.
        JobRequest request;
        request.kind = QStringLiteral("Modifying Service Settings");
        request.queuedMs = 0;
        request.startingMs = 50;
        request.runningMs = 200;
        if (refusal) {
            request.outcome = JobOutcome::Exception;
            request.errorCode = uint16_t(kReturnInvalidParameter);
            request.errorDescription = *refusal;
        }
        const JobPtr job = h->startJob(request);
        if (!refusal)
            h->setServiceFolders(dataRoot, diskPath, job->endMono());
        call.setOutput(QStringLiteral("Job"),
                       wmi::Value::reference(QStringLiteral("\\\\%1\\%2:%3")
                                                 .arg(call.repository.server(), call.repository.nameSpace(),
                                                      concreteJobRelPath(job->instanceId()))));
        call.setReturnValue(kReturnJobStarted);
    });
}

} // namespace lab
