// The management window's machine pages: the "VM Summary" and "Snapshots" tabs, and the engine
// events that keep them current.
#include "orsk/OrskMainF.h"

#include "engine/core/ConcreteJobItem.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/pages/EventLogPanel.h"
#include "orsk/pages/HostDisksPage.h"
#include "orsk/pages/RulesList.h"
#include "orsk/pages/SnapshotPage.h"
#include "orsk/pages/VmSummaryPage.h"

#include <QVBoxLayout>

void ThvMGMMainF::SetupPages()
{
    SummaryPage = new orsk::VmSummaryPage(*this, Image1, vmSummary);
    vmSummaryLayout->setContentsMargins(0, 0, 0, 0);
    vmSummaryLayout->addWidget(SummaryPage);
    SnapshotsPage = new orsk::SnapshotPage(*this, SnapTab);
    auto *snapLayout = new QVBoxLayout(SnapTab);
    snapLayout->setContentsMargins(0, 0, 0, 0);
    snapLayout->addWidget(SnapshotsPage);
    EventLogPanel = new orsk::EventLogPanel(*HyperV_Manager1, SrvPerf);
    EventLogPanel->AdoptRecordFields(Label9, NrRecords, Refreshintv);
    SrvPerfLayout->removeItem(SrvPerfVSpacer);
    delete SrvPerfVSpacer;
    SrvPerfVSpacer = nullptr;
    SrvPerfLayout->addWidget(EventLogPanel, 1);
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (PageControl1->currentWidget() == vmSummary)
            SummaryPage->vmSummaryShow();
        else if (PageControl1->currentWidget() == SnapTab)
            SnapshotsPage->SnapTabShow();
        else if (PageControl1->currentWidget() == SvrDisks)
            AttachRules->UpdateRules();
    });
    SetupHostPages();
    AttachRules = new orsk::RulesList(*HyperV_Manager1, SvrDisks);
    DisksPage->SetRulesList(AttachRules);
    HyperV_Manager1->OnSelectedMachineUpdated = [this](TVirtualMachineItem *AMachine) {
        HyperV_Manager1SelectedMachineUpdated(AMachine);
    };
    HyperV_Manager1->OnJobComplete = [this](THyperVServerItem *AServer, TConcreteJobItem *AJob) {
        HyperV_Manager1JobComplete(AServer, AJob);
    };
}

TVirtualMachineItem *ThvMGMMainF::CurrentMachineItem() const
{
    return FCurrentMachineSerial ? HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(FCurrentMachineSerial) : nullptr;
}

void ThvMGMMainF::HyperV_Manager1SelectedMachineUpdated(TVirtualMachineItem *AMachine)
{
    if (!HyperV_Manager1->Active())
        return;
    // The re-read changed the machine read alone, and every other host's rows follow their own
    // polls: its host's rows bring the whole tree up to date. The machine may have stopped being
    // current meanwhile, or be gone (which its host's poll reports itself).
    uint64_t hostSerial = 0;
    bool current = false;
    {
        InventoryLock lock;
        current = CurrentMachineItem() != nullptr;
        const TVirtualMachineItem *machine =
            AMachine && HyperV_Manager1->VirtualMachineCollection()->Contains(AMachine) ? AMachine : CurrentMachineItem();
        if (machine && machine->FHost)
            hostSerial = machine->FHost->ItemSerial;
    }
    if (hostSerial)
        RequestHostRefresh(hostSerial);
    else
        RequestRefresh();
    if (!current)
        return;
    SummaryPage->SelectedMachineUpdated();
    if (PageControl1->currentWidget() == SnapTab)
        SnapshotsPage->UpdateSnapShotTree();
}

void ThvMGMMainF::HyperV_Manager1JobComplete(THyperVServerItem *AServer, TConcreteJobItem *AJob)
{
    if (!HyperV_Manager1->Active() || !AServer || !AJob)
        return;
    InventoryLock lock;
    if (!AJob->FCaption.toUpper().contains(QLatin1String("SNAPSHOT")))
        return;
    // Only a job of the current machine's own host says anything about it.
    TVirtualMachineItem *machine = CurrentMachineItem();
    if (!machine || machine->FHost != AServer)
        return;
    machine->GotMachineInfo = false;
    AServer->ResetPolls();
}
