// The "CD/DVD drives" sub-menu of a machine: the shared menu of both programs, for the window's
// current machine, with its pictures from the window's image list.
#include "orsk/OrskMainF.h"

#include "dialogs/console/DvdMenu.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/tree/ImageList.h"

// Builds the drives menu on the first request and hands that same object to the later ones, so
// reading devices, opening the sub-menu and choosing a drive share its state. SetupTreeMenu
// creates CDDVD1, so the first call belongs after it.
TDvdMenu *ThvMGMMainF::DvdMenu()
{
    if (!FDvdMenu) {
        FDvdMenu = new TDvdMenu(this, CDDVD1, ProgressPanel, HyperV_Manager1.get());
        // Yields a serial instead of a pointer, because the lock ends with this lambda; 0 stands
        // for no current machine.
        FDvdMenu->MachineSerial = [this]() -> uint64_t {
            InventoryLock lock;
            const TVirtualMachineItem *m = CurrentMachineItem();
            return m ? m->ItemSerial : 0;
        };
        FDvdMenu->PickImage = [this](THyperVServerItem *AServer, const QString &StartPath) {
            return PickDvdImage(AServer, StartPath);
        };
        FDvdMenu->Icon = [](int image) { return orsk::imageListIcon(image); };
    }
    return FDvdMenu;
}

// An empty string means that no file was picked.
QString ThvMGMMainF::PickDvdImage(THyperVServerItem *AServer, const QString &StartPath)
{
    return TFrmMain::PickHostPath(this, AServer, StartPath, TFrmMain::TPickKind::File).value_or(QString());
}

bool ThvMGMMainF::ReadMachineDevices(uint64_t MachineSerial)
{
    return DvdMenu()->ReadMachineDevices(MachineSerial);
}

void ThvMGMMainF::CDDVD1Click()
{
    DvdMenu()->CDDVD1Click();
}

void ThvMGMMainF::ProcessDVD(QAction *Sender)
{
    DvdMenu()->ProcessDVD(Sender);
}
