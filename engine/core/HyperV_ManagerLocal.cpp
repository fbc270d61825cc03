// What the component tells about the local computer.
#include "engine/core/HyperV_Manager.h"

#include "platform/ComputerInfo.h"

QString THyperV_Manager::CreateGuid(bool StripBrackets)
{
    const QString guid = platform::ComputerInfo::current()->newGuid();
    if (guid.isEmpty())
        return QString();
    return StripBrackets ? guid.mid(1, guid.size() - 2) : guid;
}

QString THyperV_Manager::ComputerName()
{
    return platform::ComputerInfo::current()->computerName();
}

QString THyperV_Manager::GetLocalComputerDomainName()
{
    return platform::ComputerInfo::current()->dnsDomainName();
}

QString THyperV_Manager::GetLocalComputerDomainName2()
{
    // Domain membership is a Windows notion; this system has none to report.
    return QString();
}

QString THyperV_Manager::GetFullQComputerName()
{
    const QString name = ComputerName();
    const QString domain = GetLocalComputerDomainName();
    if (!domain.isEmpty() && !name.contains(u'.'))
        return name + u'.' + domain;
    return name;
}
