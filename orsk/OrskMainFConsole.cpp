// The management window's consoles: a machine's console in a tab of the shell (double click, the
// preview image, Ctrl+R, CONNECTVM), found again by its machine, and connected again after a start.
#include "orsk/OrskMainF.h"

#include "dialogs/console/RDPF.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/VirtualMachineItem.h"
#include "orsk/HVManagementF.h"
#include "orsk/storage/SettingsFile.h"
#include "orsk/tree/ImageList.h"
#include "orsk/tree/InventoryLookup.h"
#include "orsk/tree/InventoryTreeModel.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace {

// A double click on the machine page's preview image opens the console.
class PreviewDoubleClick : public QObject {
public:
    // The window is both parent and target, so the filter is freed along with it.
    explicit PreviewDoubleClick(ThvMGMMainF *window) : QObject(window), FWindow(window) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick)
            FWindow->Image1DblClick();
        // The base class lets the event through, so the image still receives the double click.
        return QObject::eventFilter(watched, event);
    }

private:
    ThvMGMMainF *FWindow;
};

// The shell the window is docked in.
THVManagementForm *shellOf(const QWidget *window)
{
    if (auto *shell = qobject_cast<THVManagementForm *>(window->window()))
        return shell;
    // A window not docked in a shell falls back to the global one, which may be null, so callers
    // test the result.
    return HVManagementForm;
}

TRDPForm *consoleFormOf(QWidget *page)
{
    // ConnectRDP makes the form a direct child of its page, so no deeper search is needed; pages
    // of other kinds give null. A null page is accepted, which lets ReconnectConsole chain the two
    // lookups.
    return page ? page->findChild<TRDPForm *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

void ThvMGMMainF::SetupConsole()
{
    // The hooks belong to the TRDPForm class, so its forms share them. Without a settings file, a
    // read answers the caller's default and a write is dropped.
    TRDPForm::ReadSetting = [this](const QString &path, const QString &defaultValue) {
        return SettingsXML ? SettingsXML->readString(path, defaultValue) : defaultValue;
    };
    TRDPForm::WriteSetting = [this](const QString &path, const QString &value) {
        if (SettingsXML)
            SettingsXML->writeString(path, value);
    };
    // The machine must be current and its row selected before PopupMenu1Popup runs, because the
    // menu is fitted to the selected row. Without a machine, the existing selection decides.
    TRDPForm::MachineMenu = [this](TVirtualMachineItem *machine) -> QMenu * {
        if (machine) {
            SetCMachine(machine);
            SelectMachineRow(machine);
        }
        PopupMenu1Popup();
        return PopupMenu1;
    };
    Image1->installEventFilter(new PreviewDoubleClick(this));
    connect(Connecta, &QAction::triggered, this, &ThvMGMMainF::ConnectClick);
    SetActionAvailable(Connecta, true);
    // CDDVD1 starts as null and is dereferenced below, so the sub-menu must have been created
    // before this method runs.
    connect(CDDVD1, &QMenu::aboutToShow, this, &ThvMGMMainF::CDDVD1Click);
    SetActionAvailable(CDDVD1->menuAction(), true);
}

void ThvMGMMainF::SelectMachineRow(TVirtualMachineItem *AMachine)
{
    orsk::NodeKey key;
    {
        InventoryLock lock;
        // The pointer may be stale, so it is looked for in the collection before keyOf reads
        // through it.
        if (!HyperV_Manager1->VirtualMachineCollection()->Contains(AMachine))
            return;
        key = orsk::keyOf(AMachine);
    }
    const QModelIndex index = TreeModel->indexOf(key);
    // When the tree has no row for the machine, the old selection stays.
    if (index.isValid())
        MainTree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void ThvMGMMainF::ConnectClick()
{
    const orsk::NodeKey key = SelectedNode();
    TVirtualMachineItem *machine = nullptr;
    QString host, user, password;
    bool isHost = false;
    {
        InventoryLock lock;
        machine = orsk::machineOf(*HyperV_Manager1, key);
        if (!machine) {
            // Asking for the kind first keeps other rows, such as a cluster's, from opening a host
            // desktop.
            if (THyperVServerItem *h = key.kind == orsk::NodeKind::Host ? orsk::hostOf(*HyperV_Manager1, key) : nullptr) {
                isHost = true;
                host = h->FServerNameOrIP;
                user = h->FUserName;
                password = h->FPassword;
            }
        }
    }
    // A machine row connects only while its machine is also the current one, so nothing opens
    // after a state action has cleared it for its wait.
    if (machine && machine == FCurrentMachine)
        ConnectRDP(machine, false);
    else if (isHost)
        StartKiro(host, user, password, QString());   // the host's own desktop, in Kiro
}

void ThvMGMMainF::Image1DblClick()
{
    if (FCurrentMachine)
        ConnectRDP(FCurrentMachine, false);
}

QWidget *ThvMGMMainF::FindRdpTabSheet(TVirtualMachineItem *AMachine) const
{
    THVManagementForm *shell = shellOf(this);
    // The test of AMachine matters: a console form that has no machine would otherwise match null.
    if (!shell || !AMachine)
        return nullptr;
    QTabWidget *tabs = shell->HVTabsheetControl;
    QWidget *result = nullptr;
    for (int i = 0; i < tabs->count(); ++i) {
        const TRDPForm *form = consoleFormOf(tabs->widget(i));
        if (form && form->CurrentMachine() == AMachine)
            result = tabs->widget(i);
    }
    return result;
}

void ThvMGMMainF::ReconnectConsole(TVirtualMachineItem *AMachine)
{
    // Without an open console tab this does nothing; it never opens one.
    if (TRDPForm *form = consoleFormOf(FindRdpTabSheet(AMachine)))
        form->Connect();
}

void ThvMGMMainF::ConnectRDP(TVirtualMachineItem *AMachine, bool FullScreen)
{
    THVManagementForm *shell = shellOf(this);
    if (!AMachine || !shell)
        return;
    QString elementName, machineName, rdpHost, rdpUser, rdpPassword;
    {
        InventoryLock lock;
        if (!HyperV_Manager1->VirtualMachineCollection()->Contains(AMachine))
            return;
        THyperVServerItem *h = AMachine->Host();
        if (!h)
            return;
        // 1. The remote-desktop target, on every call.
        const QString name = h->FServerNameOrIP;
        // An empty name, "." or "localhost" in any case means this computer, so its full name is
        // used; a host entered as "HV01" keeps that name.
        if (name.isEmpty() || name == QLatin1String(".") || name.toUpper() == QLatin1String("LOCALHOST"))
            h->FRDPServerNameOrIP = THyperV_Manager::GetFullQComputerName();
        else
            h->FRDPServerNameOrIP = name;
        // 2. Empty remote-desktop credentials take the host's.
        if (h->FRDPUserName.isEmpty())
            h->FRDPUserName = h->FUserName;
        // User name and password are filled separately and stay on the host item, so later calls
        // find them set and keep them.
        if (h->FRDPPassword.isEmpty())
            h->FRDPPassword = h->FPassword;
        elementName = AMachine->FElementName;
        machineName = AMachine->FName;
        rdpHost = h->FRDPServerNameOrIP;
        rdpUser = h->FRDPUserName;
        rdpPassword = h->FRDPPassword;
    }
    // 3. With Shift held, the console opens in Kiro; without Kiro, here after the error.
    if (KeyboardModifiers && (KeyboardModifiers() & Qt::ShiftModifier)) {
        const QPointer<ThvMGMMainF> self(this);
        if (StartKiroForMachine(rdpHost, rdpUser, rdpPassword, machineName))
            return;
        // The error box may have been open for a while, so both the window and the machine are
        // checked again before going on.
        if (!self)
            return;
        InventoryLock lock;
        if (!HyperV_Manager1->VirtualMachineCollection()->Contains(AMachine))
            return;
    }
    // 4. The embedded console: its tab, or a new one.
    QTabWidget *tabs = shell->HVTabsheetControl;
    // A machine's existing tab is reused, which keeps repeated calls from opening a second console
    // for it.
    QWidget *page = FindRdpTabSheet(AMachine);
    if (!page) {
        page = new QWidget;
        page->setObjectName(QStringLiteral("ConsoleTab"));
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *form = new TRDPForm(page);
        form->Manager = HyperV_Manager1.get();
        form->TS = page;
        // FindRdpTabSheet recognises the tab by this machine; without it, the next call would add
        // another tab.
        form->SetCurrentMachine(AMachine);
        layout->addWidget(form);
        tabs->addTab(page, orsk::imageListIcon(22), elementName);
        tabs->setCurrentWidget(page);
        // Entries of forms that are gone read as null and are dropped before the new one is added.
        shell->ConsoleWindows.removeAll(nullptr);
        shell->ConsoleWindows.append(form);
        form->show();
    }
    // 5.
    QPointer<TRDPForm> form = consoleFormOf(page);
    if (!form)
        return;
    form->Connect();
    form->RDP->setFocus();
    form->raise();
    tabs->setCurrentWidget(page);
    QCoreApplication::processEvents();
    // The tab may be closed while events are handled, hence the guarded pointer. The full-screen
    // switch is set last, once the console's tab is in front.
    if (form)
        form->FFullScreen->setChecked(FullScreen);
    QCoreApplication::processEvents();
}
