// "New VM" and "Remove VM" of the management window's pop-up menu. Both keep the polls off while
// they run and, when they end, make the component and the hosts that were active active again.
// A removal sends nothing for a machine that is not off or saved, and takes the machine's item
// away only once the host deleted it, after its console tab has closed.
#include "orsk/OrskMainF.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/console/RDPF.h"
#include "dialogs/wizards/TNewVMXiz.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/NestedWait.h"
#include "orsk/tree/InventoryLookup.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// EnabledState of a machine that is off or saved, as both generations report it.
bool OffOrSaved(qint32 AEnabledState)
{
    return AEnabledState == 3 || AEnabledState == 32769 || AEnabledState == 6;
}

} // namespace

// The component inactive and the given polls off for the time of a machine's creation or removal;
// afterwards everything as it was, the component active and the hosts that were active too.
class ThvMGMMainF::TPollPause {
public:
    TPollPause(THyperV_Manager *AManager, bool AllPolls) : m_manager(AManager), m_allPolls(AllPolls)
    {
        {
            InventoryLock lock;
            THyperVServerCollection *hosts = m_manager->HyperVServerCollection();
            for (int i = 0; i < hosts->Count(); ++i)
                if (hosts->GetItem(i)->Active())
                    m_activeHosts.push_back(hosts->GetItem(i)->ItemSerial);
        }
        m_manager->SetPollMachinesActive(false);
        m_manager->SetPollFocusedMachineActive(false);
        if (m_allPolls) {
            m_manager->SetPollJobsActive(false);
            m_manager->SetPollServerDisksActive(false);
            m_manager->SetPollServerPerfData(false);
        }
        m_manager->SetActive(false);
    }
    ~TPollPause()
    {
        m_manager->SetPollMachinesActive(true);
        m_manager->SetPollFocusedMachineActive(true);
        if (m_allPolls) {
            m_manager->SetPollJobsActive(true);
            m_manager->SetPollServerDisksActive(true);
            m_manager->SetPollServerPerfData(true);
        }
        m_manager->SetActive(true);
        InventoryLock lock;
        for (const uint64_t serial : m_activeHosts)
            if (THyperVServerItem *h = m_manager->HyperVServerCollection()->ItemBySerial(serial))
                h->SetActive(true);
    }

private:
    THyperV_Manager *m_manager;
    bool m_allPolls;
    std::vector<uint64_t> m_activeHosts;
};

void ThvMGMMainF::SetupMachineLifecycleActions()
{
    connect(NewVM1, &QAction::triggered, this, &ThvMGMMainF::NewVM1Click);
    connect(RemoveVM1, &QAction::triggered, this, &ThvMGMMainF::RemoveVM1Click);
    SetActionAvailable(NewVM1, true);
    SetActionAvailable(RemoveVM1, true);
}

void ThvMGMMainF::NewVM1Click()
{
    QPointer<ThvMGMMainF> self(this);
    // The program's close waits for the wizard: it holds the window's component and hosts.
    TNestedWait wait;
    TPollPause pause(HyperV_Manager1.get(), true);
    TNewVMXiz wizard;
    wizard.SetHost(CurrentServer());
    wizard.exec();
    if (!self)
        return;
    // The new machine shows with the next refresh of its host.
    if (THyperVServerItem *h = wizard.Host())
        h->ResetPolls();
}

void ThvMGMMainF::RemoveVM1Click()
{
    uint64_t serial = 0, hostSerial = 0;
    THyperVServerItem *host = nullptr;
    QString name, elementName, stateText;
    qint32 state = 0;
    {
        InventoryLock lock;
        TVirtualMachineItem *machine = CurrentMachineItem();
        if (!machine || !machine->FHost)
            return;
        serial = machine->ItemSerial;
        host = machine->FHost;
        hostSerial = host->ItemSerial;
        name = machine->FName;
        elementName = machine->FElementName;
        state = machine->EnabledState();
        stateText = machine->EnabledStateAsString();
    }
    QPointer<ThvMGMMainF> self(this);
    TNestedWait wait;   // a close waits until the removal has ended
    if (MessageDlg(this, QStringLiteral("Remove machine \"") + elementName + QStringLiteral("\"?"), QMessageBox::Warning,
                   QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok || !self)
        return;
    // The host deletes only a machine that is off or saved.
    if (!OffOrSaved(state)) {
        MessageDlg(this, QStringLiteral("\"%1\" cannot be removed: the host removes only a machine that is off or saved, "
                                        "and it is %2.").arg(elementName, stateText.toLower()),
                   QMessageBox::Warning);
        return;
    }
    bool deleted = false;
    {
        TPollPause pause(HyperV_Manager1.get(), false);
        {
            InventoryLock lock;
            host = HyperV_Manager1->HyperVServerCollection()->ItemBySerial(hostSerial);
        }
        if (host)
            deleted = HyperV_Manager1->DestroyVirtualMachine(name, host);
        if (!self)
            return;
        InventoryLock lock;
        if (THyperVServerItem *h = HyperV_Manager1->HyperVServerCollection()->ItemBySerial(hostSerial))
            h->ResetPolls();
    }
    if (!deleted) {
        MessageDlg(this, QStringLiteral("The host did not remove \"%1\".").arg(elementName), QMessageBox::Warning);
        return;
    }
    // The console goes before the machine's item.
    TVirtualMachineItem *machine = nullptr;
    {
        InventoryLock lock;
        machine = HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(serial);
    }
    if (!machine)
        return;
    if (QWidget *tab = FindRdpTabSheet(machine))
        if (TRDPForm *form = tab->findChild<TRDPForm *>(QString(), Qt::FindDirectChildrenOnly))
            form->close();
    SetCMachine(nullptr);
    {
        InventoryLock lock;
        if (TVirtualMachineItem *m = HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(serial))
            delete m;   // also takes it out of its host's machine list
    }
    RefreshClick();
    QCoreApplication::processEvents();
}
