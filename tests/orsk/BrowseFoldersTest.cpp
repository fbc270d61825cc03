// The "Browse" buttons of a host's default folders on the "Server" page: the remote path picker
// opens at the box's folder and OK puts the chosen folder into the box; Cancel leaves it.
#include "ManagementFixture.h"

#include "PickerDriver.h"

namespace {

// The two default folders fill the boxes of the page. Machines lies below the first of them, where
// the tree test looks for it, while C:\VHD Store\Gold lies outside both and is reached by its path
// alone.
const char *kBrowseLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV1", "generation": "2012R2", "credentials": { "user": "LAB\\admin", "password": "pw" },
    "defaultExternalDataRoot": "C:\\Hyper-V", "defaultVirtualHardDiskPath": "C:\\Hyper-V\\Disks",
    "files": [ { "path": "C:\\Hyper-V\\Machines", "folder": true }, { "path": "C:\\VHD Store\\Gold", "folder": true } ] } ] })";

} // namespace

class BrowseFoldersTest : public ManagementFixture {
protected:
    BrowseFoldersTest() { labJson = kBrowseLab; }
};

TEST_F(BrowseFoldersTest, TheBrowseButtonsFillTheBoxesFromThePicker)
{
    startShell();
    THyperVServerItem *h = registerHost(QStringLiteral("HV1"), QStringLiteral("LAB\\admin"), QStringLiteral("pw"));
    window().SetCServer(h);
    window().Button11->click();
    ASSERT_EQ(h->Status(), ssConnected);
    ASSERT_TRUE(window().BrowsVhPath->isEnabled());

    QString openedAt;
    // The handler is set up before the click that opens the picker.
    onPicker([&](TFrmMain &picker) {
        openedAt = picker.FullPathText->text();
        picker.FullPathText->setText(QStringLiteral("C:\\VHD Store\\Gold"));
        picker.Button1->click();
    });
    window().BrowsVhPath->click();
    // The picker gives the folder in lower case, though the lab writes C:\Hyper-V\Disks. A path
    // typed into the picker, as above, keeps its case.
    EXPECT_EQ(openedAt, QStringLiteral("C:\\hyper-v\\disks")) << "the picker opens at the box's folder";
    EXPECT_EQ(window().vhdPath->text(), QStringLiteral("C:\\VHD Store\\Gold"));

    onPicker([](TFrmMain &picker) {
        // The picker opens with C:\Hyper-V as the current item, and the wanted folder is looked
        // for among its children under its lower-case name.
        QTreeWidgetItem *machines = nullptr;
        QTreeWidgetItem *open = picker.TreeViewFolders->currentItem();
        for (int i = 0; open && i < open->childCount(); ++i)
            if (open->child(i)->text(0) == QLatin1String("machines"))
                machines = open->child(i);
        // This ASSERT leaves only the handler, not the test.
        ASSERT_TRUE(machines);
        picker.TreeViewFolders->setCurrentItem(machines);   // the user picks a folder in the tree
        // A second handler presses OK, set up only after the folder has been selected.
        onPicker([](TFrmMain &p) { p.Button1->click(); });
    });
    window().BrowseVMPath->click();
    EXPECT_EQ(window().VMpath->text(), QStringLiteral("C:\\hyper-v\\machines"));

    onPicker([](TFrmMain &picker) { picker.Button2->click(); });
    window().BrowsVhPath->click();
    // The box still holds the folder chosen in the first round, not the host's default.
    EXPECT_EQ(window().vhdPath->text(), QStringLiteral("C:\\VHD Store\\Gold")) << "Cancel leaves the box";
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}
