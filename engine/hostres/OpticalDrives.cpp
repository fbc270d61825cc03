// The host's optical drives, offered as media of a virtual DVD drive.
#include "engine/core/CommaText.h"
#include "engine/core/HostWmiConnection.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "wmi/WbemScripting.h"

// Fills the list with one entry for each optical drive, its Drive value as the name and its
// DeviceID as the value. A host that is not connected leaves the list as it was; otherwise it is
// cleared first, so a failed connection gives an empty list. A drive that cannot be read is
// skipped.
void THyperV_Manager::EnumeratePhysicalDVD(THyperVServerItem *AServer, QStringList &ResultStr)
{
    if (!AServer || AServer->Status() != ssConnected)
        return;
    ResultStr.clear();
    try {
        const wmi::SWbemServices services = ConnectHostWmi(*AServer, TWmiConnectOptions::Namespace(QStringLiteral("root\\CIMV2")));
        for (const wmi::SWbemObject drive :
             services.ExecQuery(QStringLiteral("SELECT * FROM Win32_CDROMDrive"), QStringLiteral("WQL"),
                                wmi::wbemFlagReturnImmediately | wmi::wbemFlagForwardOnly)) {
            try {
                SetNameValue(ResultStr, wmi::VariantToText(drive.Properties_().Item(QStringLiteral("Drive")).Value()),
                         wmi::VariantToText(drive.Properties_().Item(QStringLiteral("DeviceID")).Value()));
            } catch (...) {
            }
        }
    } catch (...) {
        // The lines read so far stay.
    }
}
