#include "orsk/OrskMainF.h"

#include "engine/core/HyperV_Manager.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/VirtualMachineItem.h"

QPointer<ThvMGMMainF> hvMGMMainF;

ThvMGMMainF::ThvMGMMainF(QWidget *parent) : QWidget(parent), HyperV_Manager1(std::make_unique<THyperV_Manager>())
{
    setupUi(this);
    THyperV_Manager &m = *HyperV_Manager1;
    m.SetWMILocatorTimeOutMilliSec(10000);
    m.SetPollMachinesMilliSec(10000);
    m.SetPollMachinesActive(true);
    m.SetPollFocusedMachineMilliSec(2000);
    m.SetPollFocusedMachineActive(true);
    m.SetPollJobsMilliSec(3000);
    m.SetPollJobsActive(true);
    m.SetImageSize(0);
    m.SetPollServerDisksMilliSec(60000);
    m.SetPollServerDisksActive(true);
    m.SetPollServerDisksLogicalOnly(false);
    m.SetPollServerPerfDataMilliSec(12000);
    m.SetPollServerPerfData(true);
    m.SetPollFocusedServerMilliSec(2000);
    m.SetHandleAutoAttach(false);
    m.SetReconnectMilliSec(10000);
    m.SetActive(true);
}

ThvMGMMainF::~ThvMGMMainF() = default;

void ThvMGMMainF::SaveServers()
{
}

void ThvMGMMainF::SaveSettings()
{
}

void ThvMGMMainF::FlushSettings()
{
}

void ThvMGMMainF::SetCServer(THyperVServerItem *AServer)
{
    HyperV_Manager1->SelectMachine(nullptr);
    HyperV_Manager1->CurrentServer = AServer;
}

void ThvMGMMainF::SetCMachine(TVirtualMachineItem *AMachine)
{
    HyperV_Manager1->SelectMachine(nullptr);
    if (AMachine)
        HyperV_Manager1->CurrentServer = AMachine->Host();
    HyperV_Manager1->SelectMachine(AMachine);
}

void ThvMGMMainF::ConnectRDP(TVirtualMachineItem *AMachine, bool FullScreen)
{
}
