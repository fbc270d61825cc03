/*
 * Shows one virtual machine's hardware as a tree and fills the page that belongs to the selected
 * entry, working from m_facts rather than from live engine items. UpdateDeviceTree renews that
 * copy, rebuilds the tree and puts the selection back; a change of selection runs through
 * DevTreeSelectionChanged, PageForEntry and ShowPage to the page's own Show method. Host calls go
 * through Serve, which handles events while it waits, so the window may be gone when it returns.
 * SetMachine has to come before FormShow, because without a serial no tree is built. Tree entries
 * and controller lists carry InstanceIDs, which are looked up again in m_facts when needed.
 */
#include "dialogs/settings/TVMSettings.h"

#include "dialogs/common/MessageDlg.h"
#include "dialogs/explorer/wmiFBrowserMain.h"
#include "dialogs/wizards/TNewDWizF.h"
#include "engine/core/CommaText.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/InventoryLock.h"
#include "engine/core/MethodReturnText.h"
#include "engine/core/ServedCall.h"
#include "engine/core/VirtualMachineItem.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QPointer>
#include <QTimer>
#include <QTreeWidgetItem>

#include <cmath>

namespace {

constexpr int kIdRole = Qt::UserRole;   // the entry's device InstanceID; empty for none
// The order matches images[] in the constructor. The texts also serve as keys: UpdateDeviceTree
// finds the IDE entries by them, and DevTreeSelectionChanged tests for the "IDE" prefix, so a
// changed text must be changed there too.
const char *const kFixed[] = {"Add Hardware", "Bios", "Memory", "Processor", "IDE Controller 0", "IDE Controller 1"};
constexpr qint64 kRebuildRetryMs = 200;

QString shortest(double v)
{
    return QString::number(v, 'g', 15);
}

// Gives an empty text both for a null entry and for an entry that has no device.
QString entryId(const QTreeWidgetItem *e)
{
    return e ? e->data(0, kIdRole).toString() : QString();
}

// The images of the management window's tree image list, where the theme has them.
QIcon entryIcon(int image)
{
    switch (image) {
    case 3: case 12: return QIcon::fromTheme(QStringLiteral("network-wired"));
    case 6: return QIcon::fromTheme(QStringLiteral("media-optical"));
    case 8: return QIcon::fromTheme(QStringLiteral("drive-harddisk"));
    case 9: case 10: return QIcon::fromTheme(QStringLiteral("drive-multidisk"));
    case 11: return QIcon::fromTheme(QStringLiteral("media-flash"));
    case 0: return QIcon::fromTheme(QStringLiteral("cpu"), QIcon::fromTheme(QStringLiteral("computer")));
    case 1: return QIcon::fromTheme(QStringLiteral("list-add"));
    case 2: return QIcon::fromTheme(QStringLiteral("preferences-system"));
    default: return {};
    }
}

} // namespace

TVMSettings::TVMSettings(THyperV_Manager *AManager, QWidget *parent) : QDialog(parent), m_manager(AManager)
{
    setupUi(this);
    setWindowFlag(Qt::Tool, true);
    DevTree->setColumnCount(1);
    // Long file paths scroll rather than being cut.
    DevTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    DevTree->header()->setStretchLastSection(false);
    const int images[] = {1, 2, 11, 0, 9, 9};
    // Both arrays are walked by the same index: i = 2 makes "Memory" with image 11. A new fixed
    // entry needs a place in both and a higher bound here.
    for (int i = 0; i < 6; ++i) {
        auto *e = new QTreeWidgetItem(DevTree, QStringList{QString::fromLatin1(kFixed[i])});
        e->setIcon(0, entryIcon(images[i]));
        // These pointers stay good for the life of the tree, because ClearDeviceTree removes the
        // children of the fixed entries but never the entries themselves.
        m_fixed << e;
    }
    PageControl1->setCurrentWidget(AddHardware_SH);
    Button4->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    for (QPushButton *b : {SaveBO, Button2, Button3, Button11, Button13, Button14, Button16})
        b->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok-apply")));
    for (QPushButton *b : {RemController, RemoveDisk, Button12, Button5, Button15})
        b->setIcon(QIcon::fromTheme(QStringLiteral("list-remove")));
    CloseButt->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));

    connect(CloseButt, &QPushButton::clicked, this, &QWidget::close);
    // The rebuild clears the tree itself, and only once the devices can be read.
    connect(Button1, &QPushButton::clicked, this, &TVMSettings::UpdateDeviceTree);
    connect(DevTree, &QTreeWidget::itemSelectionChanged, this, &TVMSettings::DevTreeSelectionChanged);
    // toggled also fires when UpdateDeviceTree changes the check mark, so the minimum and maximum
    // fields follow the machine's value as well as the user's click.
    connect(EnableDynMem_CH, &QCheckBox::toggled, this, &TVMSettings::EnableDynMem_CHClick);
    // activated comes only from a choice by the user. The setCurrentIndex calls in
    // selectByControllerData don't raise it, so filling a page doesn't run SetController a second
    // time.
    connect(ControllersCB, qOverload<int>(&QComboBox::activated), this, &TVMSettings::ControllersCBCloseUp);
    connect(ControllersDVDCB, qOverload<int>(&QComboBox::activated), this, &TVMSettings::ControllersDVDCBCloseUp);
    connect(Button10, &QPushButton::clicked, this, &TVMSettings::Button10Click);
    connect(Button9, &QPushButton::clicked, this, &TVMSettings::Button9Click);
    connect(Button7, &QPushButton::clicked, this, &TVMSettings::Button7Click);
    connect(VhdInfoSpeed, &QToolButton::clicked, this, &TVMSettings::VHDInfoClick);
    // textChanged also fires for setText, so showing another disk or picking a file renews the
    // information panel while it is open.
    connect(VHDFileName, &QLineEdit::textChanged, this, &TVMSettings::VHDFileNameChange);
    connect(StaticMAC, &QRadioButton::toggled, this, &TVMSettings::StaticMACClick);
    connect(StaticMACL, &QRadioButton::toggled, this, &TVMSettings::StaticMACLClick);

    connect(Button2, &QPushButton::clicked, this, &TVMSettings::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TVMSettings::Button3Click);
    connect(SaveBO, &QPushButton::clicked, this, &TVMSettings::SaveBOClick);
    connect(Mup, &QPushButton::clicked, this, &TVMSettings::MupClick);
    connect(MDown, &QPushButton::clicked, this, &TVMSettings::MDownClick);
    connect(Button4, &QPushButton::clicked, this, &TVMSettings::Button4Click);
    connect(AddIDEDrive_Bu, &QPushButton::clicked, this, &TVMSettings::AddIDEDrive_BuClick);
    connect(RemController, &QPushButton::clicked, this, &TVMSettings::RemControllerClick);
    connect(RemoveDisk, &QPushButton::clicked, this, &TVMSettings::RemoveDiskClick);
    connect(Button12, &QPushButton::clicked, this, &TVMSettings::RemoveDiskClick);
    connect(Button11, &QPushButton::clicked, this, &TVMSettings::Button11Click);
    connect(Button13, &QPushButton::clicked, this, &TVMSettings::Button13Click);
    connect(Button5, &QPushButton::clicked, this, &TVMSettings::Button5Click);
    connect(Button15, &QPushButton::clicked, this, &TVMSettings::Button15Click);
    connect(Button14, &QPushButton::clicked, this, &TVMSettings::Button14Click);
    connect(Button16, &QPushButton::clicked, this, &TVMSettings::Button16Click);
}

TVMSettings::~TVMSettings() = default;

// Only notes which machine is meant; nothing is read here. A null machine leaves serial 0, with
// which UpdateDeviceTree returns at once.
void TVMSettings::SetMachine(TVirtualMachineItem *AMachine)
{
    InventoryLock lock;
    m_machine = AMachine;
    m_machineSerial = AMachine ? AMachine->ItemSerial : 0;
}

std::optional<QVariant> TVMSettings::Serve(
    std::function<QVariant(THyperV_Manager *, THyperVServerItem *, const QString &)> AWork)
{
    THyperVServerItem *host = nullptr;
    QString name;
    {
        // The lock covers only the lookup and the copying of the name. It is released before the
        // wait below, so the inventory isn't blocked for as long as the host takes.
        InventoryLock lock;
        TVirtualMachineItem *m = m_manager->VirtualMachineCollection()->ItemBySerial(m_machineSerial);
        if (!m || !m->Host())
            return std::nullopt;
        host = m->Host();
        name = m->FName;
    }
    THyperV_Manager *manager = m_manager;
    // Six times the locator's time-out, but at least a minute: 5000 ms gives 30000 and so waits
    // 60000, while 20000 ms gives 120000.
    const qint64 wait = std::max<qint64>(60000, qint64(manager->WMILocatorTimeOutMilliSec()) * 6);
    // AWork runs on a worker, so it must not touch widgets or members of the window. Callers
    // capture plain values, and a shared_ptr for results that are more than the returned QVariant.
    return CallServingEvents(host, [manager, host, name, work = std::move(AWork)] { return work(manager, host, name); }, wait);
}

THyperVServerItem *TVMSettings::CurrentHost() const
{
    InventoryLock lock;
    TVirtualMachineItem *m = m_manager->VirtualMachineCollection()->ItemBySerial(m_machineSerial);
    return m ? m->Host() : nullptr;
}

bool TVMSettings::ReloadFacts()
{
    // On failure m_facts keeps its old content. On success it is replaced, and TDeviceFacts
    // pointers taken from it earlier are no longer valid. Success can still mean that the machine
    // wasn't found, so found has to be tested next.
    std::optional<TMachineFacts> facts = ReadMachineFacts(*m_manager, m_machineSerial);
    if (!facts)
        return false;
    m_facts = std::move(*facts);
    return true;
}

void TVMSettings::RefreshIt()
{
    // The three reads run one after the other within a single served call. They leave m_facts as
    // it was; the new values reach the window when UpdateDeviceTree next copies them.
    Serve([](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
        e->GetVirtualMachineRecourcesInt(nullptr, n, h, nullptr);
        e->GetVirtualMachineCPUInformationInt(nullptr, h, n);
        e->GetVirtualMachineMemoryInt(nullptr, n, h);
        return QVariant(true);
    });
}

void TVMSettings::SetBusy(bool ABusy)
{
    m_busy = ABusy;
    ProgressPanel->setVisible(ABusy);
    DevTree->setEnabled(!ABusy);
    PageControl1->setEnabled(!ABusy);
    CloseButt->setEnabled(!ABusy);
    // m_busy is already false here, so closeEvent will accept. The timer puts the close off until
    // the handler that called SetBusy has returned to the event loop.
    if (!ABusy && m_closePending)
        QTimer::singleShot(0, this, &QWidget::close);   // asked for while the host worked
}

void TVMSettings::closeEvent(QCloseEvent *event)
{
    if (m_busy) {
        m_closePending = true;   // closed once the host call has ended
        event->ignore();
        return;
    }
    {
        // The next user of the machine's devices reads them again.
        InventoryLock lock;
        // FormShow asks the host for the devices only when this flag is false. An ignored close
        // returns above and leaves the flag alone.
        if (TVirtualMachineItem *m = m_manager->VirtualMachineCollection()->ItemBySerial(m_machineSerial))
            m->GotDevices = false;
    }
    QDialog::closeEvent(event);
}

void TVMSettings::FormShow()
{
    // Serve handles events, so the window can be destroyed during the call. The QPointer then
    // turns null, and no member may be touched after it.
    const QPointer<TVMSettings> self(this);
    SetBusy(true);
    bool gotDevices = true;
    {
        InventoryLock lock;
        if (TVirtualMachineItem *m = m_manager->VirtualMachineCollection()->ItemBySerial(m_machineSerial))
            gotDevices = m->GotDevices;
    }
    // Shared with the worker's lambda, so the list lives as long as either side still uses it,
    // whatever happens to the window.
    auto drives = std::make_shared<QStringList>();
    Serve([gotDevices, drives](THyperV_Manager *e, THyperVServerItem *h, const QString &n) {
        if (!gotDevices)
            e->GetVirtualMachineRecourcesInt(nullptr, n, h, nullptr);
        e->EnumeratePhysicalDVD(h, *drives);
        return QVariant(true);
    });
    if (!self)
        return;
    SetBusy(false);
    // The list must be in place before UpdateDeviceTree, since AddDriveEntries uses it to turn a
    // host drive's path into its letter.
    DVDDrivesList = *drives;
    PhysDVD->clear();
    for (const QString &line : DVDDrivesList)
        PhysDVD->addItem(line.section(QLatin1Char('='), 0, 0));
    UpdateDeviceTree();
    // Set either by a close asked for during the call or by UpdateDeviceTree when the machine is
    // no longer in the inventory.
    if (m_closePending)
        close();
}

// --- the tree ---

QTreeWidgetItem *TVMSettings::FixedEntry(const QString &AText) const
{
    for (QTreeWidgetItem *e : m_fixed)
        if (e->text(0) == AText)
            return e;
    return nullptr;
}

void TVMSettings::ClearDeviceTree()
{
    // Runs backwards so that taking an entry out doesn't shift the indexes still to be visited.
    for (int i = DevTree->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *e = DevTree->topLevelItem(i);
        if (m_fixed.contains(e))
            qDeleteAll(e->takeChildren());
        else
            delete DevTree->takeTopLevelItem(i);
    }
}

QTreeWidgetItem *TVMSettings::FindDataInTree(const QString &AInstanceID) const
{
    // Entries without a device have an empty id too, so an empty search would otherwise match the
    // first of them.
    if (AInstanceID.isEmpty())
        return nullptr;
    QList<QTreeWidgetItem *> pending;
    for (int i = 0; i < DevTree->topLevelItemCount(); ++i)
        pending << DevTree->topLevelItem(i);
    while (!pending.isEmpty()) {
        QTreeWidgetItem *e = pending.takeFirst();
        if (entryId(e).compare(AInstanceID, Qt::CaseInsensitive) == 0)
            return e;
        // Children go to the front in reverse, which gives a depth-first walk in display order:
        // with A (a1, a2) and B, taking A leaves a1, a2, B.
        for (int i = e->childCount() - 1; i >= 0; --i)
            pending.prepend(e->child(i));
    }
    return nullptr;
}

const TDeviceFacts *TVMSettings::SelectedDevice() const
{
    // The result points into m_facts and is valid only until the next ReloadFacts; keep the
    // InstanceID, not the pointer, across a host call.
    const QList<QTreeWidgetItem *> selected = DevTree->selectedItems();
    return selected.isEmpty() ? nullptr : m_facts.Device(entryId(selected.first()));
}

void TVMSettings::SelectDevice(const QString &AInstanceID)
{
    // An unknown id leaves the selection as it is. Outside a rebuild, a changed selection also
    // shows the device's page.
    if (QTreeWidgetItem *e = FindDataInTree(AInstanceID)) {
        DevTree->setCurrentItem(e);
        e->setSelected(true);
    }
}

void TVMSettings::AddDriveEntries(QTreeWidgetItem *AEntry, const TDeviceFacts &AController)
{
    // A medium gets no entry of its own. It replaces the text of its drive's entry, whose id
    // remains the drive's, so selecting it always leads to the drive. A drive without a medium
    // keeps its caption.
    for (const TDeviceFacts *drive : m_facts.ChildrenOf(AController.InstanceID)) {
        if (!drive->IsDrive())
            continue;
        auto *e = new QTreeWidgetItem(AEntry, QStringList{drive->Caption});
        e->setData(0, kIdRole, drive->InstanceID);
        e->setIcon(0, entryIcon(drive->ResourceType == 16 ? 6 : 8));
        for (const TDeviceFacts *medium : m_facts.ChildrenOf(drive->InstanceID)) {
            if (!medium->IsMedium())
                continue;
            QString shown = medium->MediumPath();
            if (medium->ElementName == QLatin1String("CD/DVD Disk")) {
                // A drive of the host: its letter.
                shown.clear();
                // The medium's path may match either side of "=", the device's id or its letter,
                // so both are compared.
                for (const QString &line : DVDDrivesList)
                    if (line.section(QLatin1Char('='), 1).compare(medium->MediumPath(), Qt::CaseInsensitive) == 0
                        || line.section(QLatin1Char('='), 0, 0).compare(medium->MediumPath(), Qt::CaseInsensitive) == 0)
                        shown = line.section(QLatin1Char('='), 0, 0);
                // No drive in the list matches, so the entry keeps the drive's caption instead of
                // showing an empty path.
                if (shown.isEmpty())
                    continue;
            }
            e->setText(0, medium->Caption + QStringLiteral(":\n") + shown);
            e->setToolTip(0, shown);
        }
        e->setExpanded(true);
    }
}

void TVMSettings::FillIdeEntry(QTreeWidgetItem *AEntry, const TDeviceFacts *AController)
{
    // The machine has no such controller: the fixed entry stays in the tree, but the controller
    // list gets no line for it.
    if (!AController)
        return;
    AEntry->setData(0, kIdRole, AController->InstanceID);
    ControllersCB->addItem(AController->ElementName, AController->InstanceID);
    AddDriveEntries(AEntry, *AController);
}

void TVMSettings::UpdateDeviceTree()
{
    // The flag stops a rebuild from being started inside another one.
    if (!m_machineSerial || m_inTreeUpdate)
        return;
    if (!ReloadFacts()) {
        // The inventory is re-reading the devices: the tree stays until the read has ended.
        if (!m_rebuildPending) {
            // Keeps at most one retry waiting, however often this method is called meanwhile. The
            // timer is bound to the window, so it doesn't fire once that is destroyed.
            m_rebuildPending = true;
            QTimer::singleShot(kRebuildRetryMs, this, [this] {
                m_rebuildPending = false;
                UpdateDeviceTree();
            });
        }
        return;
    }
    if (!m_facts.found) {
        // The machine is gone from the inventory: nothing here can be changed any more.
        m_closePending = true;
        // While a host call runs, closeEvent would refuse; SetBusy(false) then sees m_closePending
        // and closes instead.
        if (!m_busy)
            QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    m_inTreeUpdate = true;
    // Must be taken before the tree is cleared, since the selected entry may be deleted. An entry
    // with a device is remembered by its id, one without by its text, such as "Memory".
    const QString selected = [this] {
        const QList<QTreeWidgetItem *> s = DevTree->selectedItems();
        return s.isEmpty() ? QString() : (entryId(s.first()).isEmpty() ? s.first()->text(0) : entryId(s.first()));
    }();
    // Holds to the end of the method, so neither the clearing nor the restored selection runs
    // DevTreeSelectionChanged. The page on view is therefore not shown anew by a rebuild.
    const QSignalBlocker blockTree(DevTree);
    ClearDeviceTree();
    ControllersCB->clear();
    Panel1->setText(m_facts.elementName);
    setWindowTitle(QStringLiteral("VMSettings"));

    const std::vector<const TDeviceFacts *> ide = m_facts.IdeControllers();
    FillIdeEntry(FixedEntry(QStringLiteral("IDE Controller 0")), ide.size() > 0 ? ide[0] : nullptr);
    FillIdeEntry(FixedEntry(QStringLiteral("IDE Controller 1")), ide.size() > 1 ? ide[1] : nullptr);
    for (const TDeviceFacts *c : m_facts.ScsiControllers()) {
        auto *e = new QTreeWidgetItem(DevTree, QStringList{c->Caption});
        e->setData(0, kIdRole, c->InstanceID);
        e->setIcon(0, entryIcon(10));
        ControllersCB->addItem(c->ElementName, c->InstanceID);
        AddDriveEntries(e, *c);
    }
    // Walks all devices rather than one controller's children, so adapters of both kinds follow
    // the SCSI controllers in the collection's order.
    for (const TDeviceFacts &a : m_facts.devices) {
        if (!a.IsAdapter())
            continue;
        const QString connection = a.SwitchElementName.isEmpty() ? QStringLiteral("Not Connected")
                                                                 : QStringLiteral("Connected to: ") + a.SwitchElementName;
        auto *e = new QTreeWidgetItem(DevTree, QStringList{a.Caption + QStringLiteral(":\n") + connection});
        e->setData(0, kIdRole, a.InstanceID);
        e->setIcon(0, entryIcon(a.ResourceSubType.contains(QLatin1String("Emulated")) ? 12 : 3));
    }

    BootOrderLB->clear();
    BootOrderLB->addItems(CommaTextToList(m_facts.bootOrder));
    // Rounded to whole megabytes for the field: 1023.6 is shown as 1024.
    StartupRAM_Ed->setValue(int(std::lround(m_facts.startupMB)));
    MinRam_Ed->setValue(int(std::lround(m_facts.minimumMB)));
    MaxRam_Ed->setValue(int(std::lround(m_facts.maximumMB)));
    EnableDynMem_CH->setChecked(m_facts.dynamicMemory.trimmed().toUpper() == QLatin1String("TRUE"));
    nrprocessors_ed->setValue(m_facts.cpuCount);
    // The copy holds thousandths of a percent: 50500 is shown as 50.5 and 100000 as 100.
    CPUres_Ed->setValue(m_facts.cpuReservation / 1000.0);
    CPULimit_ED->setValue(m_facts.cpuLimit / 1000.0);
    // A weight of 0 or less is shown as 100.
    CPUWight_Ed->setValue(m_facts.cpuWeight > 0 ? m_facts.cpuWeight : 100);
    DevTree->expandAll();

    // The remembered text is tried first as an id, then as the text of a fixed entry. The id of a
    // device that has been removed matches neither, and no selection is put back.
    QTreeWidgetItem *again = FindDataInTree(selected);
    if (!again)
        again = FixedEntry(selected);
    if (again) {
        DevTree->setCurrentItem(again);
        again->setSelected(true);
    }
    m_inTreeUpdate = false;
}

// --- the pages ---

void TVMSettings::ShowPage(TSettingsPage APage)
{
    // Indexed by the value of TSettingsPage, so the order must match the enum: Disk is 5 and gives
    // Disk_SH. Each Show method runs after its page is in front.
    QWidget *const pages[] = {AddHardware_SH, BIOS_SH,   Memory_SH,        Processor_SH,      IDEController_SH,
                              Disk_SH,        DVD_SH,    NetWAdapt_SH,     LegNetworkAdapt_SH};
    PageControl1->setCurrentWidget(pages[int(APage)]);
    switch (APage) {
    case TSettingsPage::AddHardware: AddHardware_SHShow(); break;
    case TSettingsPage::Bios: BIOS_SHShow(); break;
    case TSettingsPage::Memory: Memory_SHShow(); break;
    case TSettingsPage::Processor: Processor_SHShow(); break;
    case TSettingsPage::Controller: IDEController_SHShow(); break;
    case TSettingsPage::Disk: Disk_SHShow(); break;
    case TSettingsPage::Dvd: DVD_SHShow(); break;
    case TSettingsPage::Adapter: NetWAdapt_SHShow(); break;
    case TSettingsPage::LegacyAdapter: LegNetworkAdapt_SHShow(); break;
    }
}

void TVMSettings::DevTreeSelectionChanged()
{
    if (m_inTreeUpdate)
        return;
    const QList<QTreeWidgetItem *> selected = DevTree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem *e = selected.first();
    // Fixed entries other than the IDE ones are chosen by text. IDE entries pass an empty text,
    // like the drives and adapters, and are chosen by their device.
    const TDeviceFacts *device = m_facts.Device(entryId(e));
    // The fixed entries by their text, everything else by its device.
    ShowPage(PageForEntry(m_fixed.contains(e) && !e->text(0).startsWith(QLatin1String("IDE")) ? e->text(0) : QString(),
                          device ? device : nullptr));
    // An IDE entry whose controller the machine lacks has no device to go by. It still gets the
    // controller page, where IDEController_SHShow disables both buttons.
    if (!device && e->text(0).startsWith(QLatin1String("IDE Controller")))
        ShowPage(TSettingsPage::Controller);
}

void TVMSettings::AddHardware_SHShow()
{
    Button4->setEnabled(m_facts.IsOff());
}

void TVMSettings::BIOS_SHShow()
{
    SaveBO->setEnabled(m_facts.IsOff());
    ElementName->setText(m_facts.elementName);
    NotesMemo->setPlainText(m_facts.notes);
    BiosNumLock->setChecked(m_facts.numLock == QLatin1String("True"));
}

void TVMSettings::Memory_SHShow()
{
    Button2->setEnabled(m_facts.IsOff());
    EnableDynMem_CH->setEnabled(m_facts.wmiVersion >= wmi2008R2sp1);
    // Called directly because toggled fires only on a change, and the fields must be right even
    // when the check mark stayed the same.
    EnableDynMem_CHClick();
}

void TVMSettings::Processor_SHShow()
{
    Button3->setEnabled(m_facts.IsOff());
}

void TVMSettings::IDEController_SHShow()
{
    const TDeviceFacts *d = SelectedDevice();
    if (!d) {
        AddIDEDrive_Bu->setEnabled(false);
        RemController->setEnabled(false);
        return;
    }
    RemController->setEnabled(m_facts.IsOff());
    // A drive can be added to a SCSI controller while the machine runs; an IDE controller needs it
    // off. Removing a controller, above, needs it off in both cases.
    AddIDEDrive_Bu->setEnabled(d->ResourceSubType.contains(QLatin1String("SCSI")) || m_facts.IsOff());
}

void TVMSettings::EnableDynMem_CHClick()
{
    MinRam_Ed->setEnabled(EnableDynMem_CH->isChecked());
    MaxRam_Ed->setEnabled(EnableDynMem_CH->isChecked());
}

void TVMSettings::SetController(const QString &AControllerID, const QString &ACurrentDiskID)
{
    FController = AControllerID;
    // Both location lists, the disk page's and the DVD page's, are always filled together. A
    // controller that m_facts doesn't know leaves both empty.
    AdressCB->clear();
    AdressDVDCB->clear();
    if (!m_facts.Device(AControllerID))
        return;
    const QStringList free = FreeLocations(m_facts, AControllerID, ACurrentDiskID);
    AdressCB->addItems(free);
    AdressDVDCB->addItems(free);
    // Prefers the disk's present location, then the first free one, and -1 when the controller is
    // full. With IDE places 0 and 1 both taken and the current disk at 1, the list is just "1" and
    // at is 0. For a disk from another controller its old number is preselected if it is free here
    // too.
    int at = -1;
    if (const TDeviceFacts *current = m_facts.Device(ACurrentDiskID))
        at = int(free.indexOf(current->Location()));
    if (at < 0 && !free.isEmpty())
        at = 0;
    AdressCB->setCurrentIndex(at);
    AdressDVDCB->setCurrentIndex(at);
}

void TVMSettings::selectByControllerData(QComboBox *combo, const QString &id)
{
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toString().compare(id, Qt::CaseInsensitive) == 0) {
            combo->setCurrentIndex(i);
            return;
        }
    combo->setCurrentIndex(-1);
}

void TVMSettings::Disk_SHShow()
{
    VHDFileName->clear();
    ControllersCB->setEnabled(m_facts.IsOff());
    AdressCB->setEnabled(m_facts.IsOff());
    const TDeviceFacts *d = SelectedDevice();
    // Holds a controller's id when the page is opened to add a drive, so it doesn't always name a
    // disk.
    CurrentDisk = d ? d->InstanceID : QString();
    if (!d)
        return;
    if (d->IsController()) {
        // A new drive for this controller; "Remove" here would remove the controller.
        selectByControllerData(ControllersCB, d->InstanceID);
        // No current disk is passed, so only places that are really free are offered.
        SetController(d->InstanceID, {});
        RemoveDisk->setEnabled(false);
        return;
    }
    // Needed after the controller case above, which leaves the button disabled.
    RemoveDisk->setEnabled(true);
    if (const TDeviceFacts *m = m_facts.FirstMediumOf(d->InstanceID))
        VHDFileName->setText(m->MediumPath());
    selectByControllerData(ControllersCB, d->ParentID);
    SetController(d->ParentID, d->InstanceID);
}

void TVMSettings::DVD_SHShow()
{
    ControllersDVDCB->setEnabled(m_facts.IsOff());
    AdressDVDCB->setEnabled(m_facts.IsOff());
    const TDeviceFacts *d = SelectedDevice();
    CurrentDisk = d ? d->InstanceID : QString();
    if (!d)
        return;
    ControllersDVDCB->clear();
    // Copies the list that UpdateDeviceTree filled, ids included, so both pages offer the same
    // controllers in the same order.
    for (int i = 0; i < ControllersCB->count(); ++i)
        ControllersDVDCB->addItem(ControllersCB->itemText(i), ControllersCB->itemData(i));
    DVDFileName->clear();
    // The starting choice; it stays when the drive has no medium or one of a kind not tested
    // below.
    NoDisk->setChecked(true);
    if (d->IsController()) {
        selectByControllerData(ControllersDVDCB, d->InstanceID);
        SetController(d->InstanceID, {});
        Button12->setEnabled(false);
        return;
    }
    Button12->setEnabled(true);
    if (const TDeviceFacts *m = m_facts.FirstMediumOf(d->InstanceID)) {
        if (m->ElementName == QLatin1String("ISO Disk Image")) {
            IsoFile->setChecked(true);
            DVDFileName->setText(m->MediumPath());
        } else if (m->ElementName == QLatin1String("CD/DVD Disk")) {
            PhysDVDChb->setChecked(true);
            for (const QString &line : DVDDrivesList) {
                const QString letter = line.section(QLatin1Char('='), 0, 0);
                if (line.section(QLatin1Char('='), 1).compare(m->MediumPath(), Qt::CaseInsensitive) == 0
                    || letter.compare(m->MediumPath(), Qt::CaseInsensitive) == 0)
                    PhysDVD->setCurrentText(letter);
            }
        }
    }
    selectByControllerData(ControllersDVDCB, d->ParentID);
    SetController(d->ParentID, d->InstanceID);
}

void TVMSettings::ControllersCBCloseUp()
{
    const QString id = ControllersCB->currentData().toString();
    // CurrentDisk goes along so that its own place is offered again when its own controller is
    // picked.
    if (!id.isEmpty())   // closed without a choice: the lists stay
        SetController(id, CurrentDisk);
}

void TVMSettings::ControllersDVDCBCloseUp()
{
    const QString id = ControllersDVDCB->currentData().toString();
    if (!id.isEmpty())
        SetController(id, CurrentDisk);
}

void TVMSettings::FillAdapterPage(QComboBox *ANet, QLineEdit *AName, QRadioButton *ADyn, QRadioButton *AStatic, QLineEdit *AMac)
{
    const TDeviceFacts *d = SelectedDevice();
    ANet->clear();
    // Index 0 stands for no switch. The test for at > 0 below therefore rejects both this line and
    // the -1 of a switch that isn't in the list.
    ANet->addItem(QStringLiteral("Not connected"));
    ANet->addItems(m_facts.switches);
    ANet->setCurrentIndex(0);
    if (d && d->IsAdapter()) {
        AMac->setText(FormatMacAddress(d->Address));
        AName->setText(d->ElementName);
        (d->StaticMacAddress.toUpper() == QLatin1String("TRUE") ? AStatic : ADyn)->setChecked(true);
        const int at = d->SwitchElementName.isEmpty() ? -1 : ANet->findText(d->SwitchElementName);
        if (at > 0)
            ANet->setCurrentIndex(at);
    } else if (!d) {
        // No device is selected, so the page starts with the values for a new adapter.
        AName->setText(QStringLiteral("Network Adapter"));
        AMac->setText(QStringLiteral("00-00-00-00-00-00"));
        ADyn->setChecked(true);
    }
    // Set after the radio buttons and without waiting for toggled, which doesn't fire when the
    // choice is unchanged.
    AMac->setEnabled(AStatic->isChecked());
}

void TVMSettings::NetWAdapt_SHShow()
{
    FillAdapterPage(NetW, NWName, DynMAC, StaticMAC, Mac);
}

void TVMSettings::LegNetworkAdapt_SHShow()
{
    FillAdapterPage(NetWL, NWNameL, DynMACL, StaticMACL, MACL);
}

void TVMSettings::StaticMACClick()
{
    Mac->setEnabled(StaticMAC->isChecked());
}

void TVMSettings::StaticMACLClick()
{
    MACL->setEnabled(StaticMACL->isChecked());
}

// --- host paths, the new disk and the disk's information ---

void TVMSettings::Button10Click()
{
    const QPointer<TVMSettings> self(this);
    // An empty field starts the picker in the machine's data folder. That text stays in the field
    // if the picker is cancelled.
    if (VHDFileName->text().isEmpty())
        VHDFileName->setText(m_facts.externalDataRoot);
    const std::optional<QString> path =
        TFrmMain::PickHostPath(this, CurrentHost(), VHDFileName->text(), TFrmMain::TPickKind::File);
    if (!self || !path)
        return;
    VHDFileName->setText(*path);
    vhdFileCB->setChecked(true);
}

void TVMSettings::Button9Click()
{
    const QPointer<TVMSettings> self(this);
    if (DVDFileName->text().isEmpty())
        DVDFileName->setText(m_facts.externalDataRoot);
    const std::optional<QString> path =
        TFrmMain::PickHostPath(this, CurrentHost(), DVDFileName->text(), TFrmMain::TPickKind::File);
    if (!self || !path)
        return;
    DVDFileName->setText(*path);
    IsoFile->setChecked(true);
}

void TVMSettings::Button7Click()
{
    const QPointer<TVMSettings> self(this);
    TNewDWizF wizard(this);
    wizard.SetCurrentServer(CurrentHost());
    const int result = wizard.exec();
    if (self && result == QDialog::Accepted)
        VHDFileName->setText(wizard.FullPath());
}

void TVMSettings::VHDInfoClick()
{
    VHDInfoMemo->clear();
    VHDInfoMemo->setVisible(VhdInfoSpeed->isChecked());
    const QString path = VHDFileName->text().trimmed();
    // Closing the panel only clears and hides it. The busy test keeps a second host call from
    // starting inside the first.
    if (!VhdInfoSpeed->isChecked() || path.isEmpty() || m_busy)
        return;
    const QPointer<TVMSettings> self(this);
    auto lines = std::make_shared<QStringList>();
    SetBusy(true);
    const std::optional<QVariant> answer = Serve([path, lines](THyperV_Manager *e, THyperVServerItem *h, const QString &) {
        return QVariant(e->GetVHDInfoInt(nullptr, h, path, *lines));
    });
    if (!self)
        return;
    SetBusy(false);
    if (!answer || answer->toInt() != 0) {
        // Only a positive code is turned into its text; a negative one is reported like a missing
        // answer.
        VHDInfoMemo->setPlainText(answer && answer->toInt() > 0 ? MethodReturnText(answer->toInt())
                                                              : QStringLiteral("The host did not answer."));
    } else {
        QStringList shown;
        for (const QString &line : *lines) {
            const QString key = line.section(QLatin1Char('='), 0, 0);
            if (key == QLatin1String("InSavedState"))
                continue;
            if (key == QLatin1String("FileSize") || key == QLatin1String("MaxInternalSize")) {
                bool ok = false;
                const double bytes = line.section(QLatin1Char('='), 1).toDouble(&ok);
                // Bytes to whole gigabytes: 42949672960 / 1073741824 gives "40 GB", and 629145600
                // is about 0.59 and gives "1 GB". Text that isn't a number becomes -1, which
                // rounds to "0 GB".
                shown << key + QLatin1Char('=') + QString::number(std::llround((ok ? bytes : -1) / 1073741824.0))
                             + QStringLiteral(" GB");
            } else {
                shown << line;
            }
        }
        VHDInfoMemo->setPlainText(shown.join(QLatin1Char('\n')));
    }
    if (m_closePending)
        close();
}

void TVMSettings::VHDFileNameChange()
{
    // Runs on each change of the text while the panel is visible, typing included, and each run
    // asks the host anew.
    if (VHDInfoMemo->isVisible() && !m_busy)
        VHDInfoClick();
}
