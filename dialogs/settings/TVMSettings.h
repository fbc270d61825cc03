#pragma once
// The settings window of one virtual machine: a tree of its hardware (fixed entries, then the SCSI
// controllers with their drives and media, then the network adapters with their switches) and a
// page per entry whose "Apply", "Add" and "Remove" write through the engine.
//
// The window keeps its machine by serial and its devices by InstanceID, copied from the inventory
// after every read (TMachineFacts). Every host call runs on a worker while the window keeps
// painting, with "Please wait..." shown and the controls that could start a second change
// disabled; a close asked for meanwhile happens once the call has ended.
#include "ui_TVMSettings.h"

#include "dialogs/settings/SettingsFacts.h"

#include <QDialog>
#include <QVariant>

#include <functional>
#include <optional>

class THyperV_Manager;
class TVirtualMachineItem;
class TPropertyBag;
class THyperVServerItem;
class QTreeWidgetItem;

class TVMSettings : public QDialog, public Ui::TVMSettings {
    Q_OBJECT
public:
    explicit TVMSettings(THyperV_Manager *AManager, QWidget *parent = nullptr);
    ~TVMSettings() override;

    // The machine whose settings are shown; its devices and values are read from the inventory.
    void SetMachine(TVirtualMachineItem *AMachine);
    uint64_t MachineSerial() const { return m_machineSerial; }
    const TMachineFacts &Facts() const { return m_facts; }
    bool Busy() const { return m_busy; }

    // Re-reads the machine's devices, processors and memory from the host (served), then the copy.
    void RefreshIt();
    // Rebuilds the tree from the copy and refills the BIOS, memory and processor pages. While the
    // inventory is re-reading the machine's devices the tree stays and is rebuilt once it ends.
    void UpdateDeviceTree();
    void ClearDeviceTree();
    QTreeWidgetItem *FindDataInTree(const QString &AInstanceID) const;
    QTreeWidgetItem *FixedEntry(const QString &AText) const;
    // Fills the location lists for a controller.
    void SetController(const QString &AControllerID, const QString &ACurrentDiskID);
    // The device of the selected entry; none for the fixed entries without one.
    const TDeviceFacts *SelectedDevice() const;
    void SelectDevice(const QString &AInstanceID);

    QStringList DVDDrivesList;   // Name=DeviceID of the host's optical drives
    QString CurrentDisk;         // the drive (or controller) the disk and DVD pages work on
    QString FController;         // the controller SetController last listed

    // Handlers.
    void FormShow();
    void DevTreeSelectionChanged();
    void AddHardware_SHShow();
    void BIOS_SHShow();
    void Memory_SHShow();
    void Processor_SHShow();
    void IDEController_SHShow();
    void Disk_SHShow();
    void DVD_SHShow();
    void NetWAdapt_SHShow();
    void LegNetworkAdapt_SHShow();
    void EnableDynMem_CHClick();
    void ControllersCBCloseUp();
    void ControllersDVDCBCloseUp();
    void Button10Click();   // disk "Browse..."
    void Button9Click();    // DVD "Browse..."
    void Button7Click();    // disk "New"
    void VHDInfoClick();
    void VHDFileNameChange();
    void StaticMACClick();
    void StaticMACLClick();

    // The write actions.
    void Button2Click();       // memory "Apply"
    void Button3Click();       // processor "Apply"
    void SaveBOClick();        // BIOS "Apply"
    void MupClick();
    void MDownClick();
    void Button4Click();       // add hardware
    void AddIDEDrive_BuClick();
    void RemControllerClick();
    void RemoveDiskClick();
    void Button11Click();      // disk "Apply"
    void Button13Click();      // DVD "Apply"
    void Button5Click();       // remove adapter
    void Button15Click();      // remove legacy adapter
    void Button14Click();      // adapter "Apply"
    void Button16Click();      // legacy adapter "Apply"

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Runs AWork (given the engine, the host and the machine's Name) on a worker while the window
    // serves events. Nothing when the machine or its host is gone, or the host did not answer.
    std::optional<QVariant> Serve(std::function<QVariant(THyperV_Manager *, THyperVServerItem *, const QString &)> AWork);
    THyperVServerItem *CurrentHost() const;   // the machine's host now; none once either is gone
    bool ReloadFacts();           // the copy from the inventory; false while a read is under way
    void SetBusy(bool ABusy);
    void ShowPage(TSettingsPage APage);
    void FillIdeEntry(QTreeWidgetItem *AEntry, const TDeviceFacts *AController);
    void AddDriveEntries(QTreeWidgetItem *AEntry, const TDeviceFacts &AController);
    void FillAdapterPage(QComboBox *ANet, QLineEdit *AName, QRadioButton *ADyn, QRadioButton *AStatic, QLineEdit *AMac);
    void ApplyAdapter(QComboBox *ANet, QLineEdit *AName, QRadioButton *AStatic, QLineEdit *AMac, bool ALegacy);
    void RemoveSelected(const QString &AConfirm, const QString &AClass);
    void RefreshAndRebuild(const QString &ASelect, const QString &AExpand = {});
    bool RequireOff();
    void Refused(const QString &AText);
    // Device writes, each answering an empty text when the host took it, else why not.
    QString AddDevice(const QString &AParentID, const QString &AParentSubType, const QString &AType,
                      const QString &ASubType, const TPropertyBag &ABag, const QString &AClass);
    QString RemoveDevice(const QString &AInstanceID, const QString &AClass);
    QString AddDrive(const TDeviceFacts &AController, const QString &ALocation, bool ADvd, QString *ANewDrive);
    QString AddMedium(const QString &ADriveID, const QString &ADriveSubType, bool ADvd, const QString &AKey,
                      const QString &AValue);
    QString MediumClass() const;
    QStringList DeviceIDs() const;
    static void selectByControllerData(QComboBox *ACombo, const QString &AInstanceID);

    THyperV_Manager *m_manager = nullptr;
    TVirtualMachineItem *m_machine = nullptr;   // compared by address only, with m_machineSerial
    uint64_t m_machineSerial = 0;
    TMachineFacts m_facts;
    bool m_busy = false;
    bool m_closePending = false;
    bool m_rebuildPending = false;
    bool m_inTreeUpdate = false;
    QList<QTreeWidgetItem *> m_fixed;
    QString m_lastAdded;   // the device the last AddDevice found new
};
