// "Settings..." (Ctrl+S): the settings window of the current machine. The machine's devices and
// memory are read first, served, with "Please wait..." shown; then the window opens on its own
// (not modal). One window per machine: asked again, the open one comes to the front.
#include "orsk/OrskMainF.h"

#include "dialogs/settings/TVMSettings.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"

void ThvMGMMainF::SetupSettings()
{
    connect(Settings, &QAction::triggered, this, &ThvMGMMainF::Settings1Click);
    SetActionAvailable(Settings, true);
}

QWidget *ThvMGMMainF::SettingsDialogOf(uint64_t AMachineSerial) const
{
    return FSettingsDialogs.value(AMachineSerial).data();
}

void ThvMGMMainF::Settings1Click()
{
    uint64_t serial = 0;
    THyperVServerItem *host = nullptr;
    QString name;
    {
        InventoryLock lock;
        TVirtualMachineItem *m = CurrentMachineItem();
        if (!m || !m->Host())
            return;
        serial = m->ItemSerial;
        host = m->Host();
        name = m->FName;
    }
    if (QWidget *open = SettingsDialogOf(serial)) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    const QPointer<ThvMGMMainF> self(this);
    THyperV_Manager *engine = HyperV_Manager1.get();
    ServedHostCall(host, [engine, host, name] {
        engine->GetVirtualMachineRecourcesInt(nullptr, name, host, nullptr);
        engine->GetVirtualMachineMemoryInt(nullptr, name, host);
        return QVariant(true);
    });
    if (!self)
        return;
    if (QWidget *open = SettingsDialogOf(serial)) {   // opened meanwhile
        open->raise();
        return;
    }
    // A window of its own, freed at its close; the management window's children go with it.
    auto *dialog = new TVMSettings(engine, this);
    {
        InventoryLock lock;
        TVirtualMachineItem *m = HyperV_Manager1->VirtualMachineCollection()->ItemBySerial(serial);
        if (!m) {
            delete dialog;
            return;
        }
        dialog->SetMachine(m);
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A closed window's entry turns null by itself; the entries of closed ones go here.
    FSettingsDialogs.removeIf([](const auto &entry) { return entry.value().isNull(); });
    FSettingsDialogs.insert(serial, dialog);
    dialog->show();
    dialog->FormShow();
}
