// The "CD/DVD drives" sub-menu of a machine with two drives on both host generations: its items,
// "Browse..." (and its Cancel), the integration-services image and the eject, each seen in the lab.
#include "ManagementFixture.h"
#include "PickerDriver.h"

#include "lab/HostState.h"

namespace {

// MACHINE and HOST_FILES are placeholders that SetUp fills in, so HV08 and HV12 get the same
// machine and the same file and differ only in their generation. The replacement is
// case-sensitive, so the lower-case key "machines" stays as it is.
const char *kDvdLab = R"({ "hosts": [
  { "name": ".", "generation": "2012R2" },
  { "name": "HV08", "generation": "2008R2", "machines": [ MACHINE ], HOST_FILES },
  { "name": "HV12", "generation": "2012R2", "machines": [ MACHINE ], HOST_FILES } ] })";

// The second drive alone holds an image, setup.iso, so one menu shows both a drive without an
// eject item and a drive with one. A medium names its drive in "parent", and a drive its
// controller.
const char *kMachine = R"({ "name": "6F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", "elementName": "FILES", "state": "off",
  "devices": [
    { "id": "6F1E2D3C-0000-0000-0000-000000000001", "kind": "ideController", "address": 0 },
    { "id": "6F1E2D3C-0000-0000-0000-000000000002", "kind": "ideController", "address": 1 },
    { "id": "6F1E2D3C-0000-0000-0000-000000000003", "kind": "dvdDrive", "parent": "6F1E2D3C-0000-0000-0000-000000000001" },
    { "id": "6F1E2D3C-0000-0000-0000-000000000004", "kind": "dvdDrive", "parent": "6F1E2D3C-0000-0000-0000-000000000002" },
    { "id": "6F1E2D3C-0000-0000-0000-000000000005", "kind": "dvdMedia", "parent": "6F1E2D3C-0000-0000-0000-000000000004",
      "path": "C:\\ISO\\setup.iso" } ] })";

constexpr char kDrive1[] = "6F1E2D3C-0000-0000-0000-000000000003";
constexpr char kDrive2[] = "6F1E2D3C-0000-0000-0000-000000000004";

// The parameter is the name of the lab host, so each case runs once per generation with the same
// expectations.
class DvdMenuTest : public ManagementFixture, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        // labJson is completed before the base SetUp runs. QByteArray::replace changes every
        // occurrence, so one call serves both hosts.
        labJson = QByteArray(kDvdLab)
                      .replace("HOST_FILES", R"("files": [ { "path": "C:\\ISO\\tools.iso", "sizeMB": 300 } ])")
                      .replace("MACHINE", kMachine);
        ManagementFixture::SetUp();
        startShell();
        // With the polling threads off, the reads come from the steps of the test itself and not
        // from a background poll in between.
        engine().SetPollingThreads(false);
        host = registerHost(QString::fromLatin1(GetParam()));
        host->Connect(-1);
        window().RefreshClick();
        machine = engine().VirtualMachineCollection()->ItemByElementName(host, QStringLiteral("FILES"));
        // A fatal failure in SetUp keeps the test body from running, so the cases may use machine
        // without checking it again.
        ASSERT_TRUE(machine);
        window().SetCMachine(machine);
    }
    // The device reads tell a device that is gone by the time of the read: the clock moves on.
    void act(QAction *item)
    {
        // item() gives null when no caption matches. The assertion then leaves act before
        // ProcessDVD gets the null; the test body itself goes on.
        ASSERT_TRUE(item);
        clock->advance(1000);
        window().ProcessDVD(item);
    }
    // Goes the way of a user: the pop-up menu opens first, then its CD/DVD entry builds the
    // sub-menu. Call it before item() or captions(), and again after a change of media to see the
    // new items.
    void openMenu()
    {
        window().PopupMenu1Popup();
        window().CDDVD1Click();
    }
    QStringList captions(QMenu *menu) const
    {
        QStringList r;
        for (QAction *a : menu->actions())
            r << a->text();
        return r;
    }
    // The drive number is also the action's index, because the separator "-" takes index 0:
    // item(2, "Eject") looks under "DVD Drive 2". Matching by prefix finds "Eject (setup.iso)"
    // without naming the image. A drive index beyond the list is not caught here.
    QAction *item(int drive, const QString &startsWith)
    {
        QMenu *sub = window().CDDVD1->actions().at(drive)->menu();
        for (QAction *a : sub->actions())
            if (a->text().startsWith(startsWith))
                return a;
        return nullptr;
    }
    // The image path the lab's machine has in the drive; empty: none.
    QString mediaIn(const char *driveId)
    {
        // Reads the lab's own state rather than the engine's copy, so it proves that an action
        // reached the host. It looks at the first machine only, which must exist; each host under
        // test has exactly one.
        return labHosts().host(QString::fromLatin1(GetParam()))->withState([&](lab::HostState &s) {
            for (const lab::DeviceDescription &d : s.machines().front()->devices())
                if (d.kind == lab::DeviceKind::DvdMedia && d.parent.compare(QString::fromLatin1(driveId), Qt::CaseInsensitive) == 0)
                    return d.path;
            return QString();
        });
    }
    THyperVServerItem *host = nullptr;
    TVirtualMachineItem *machine = nullptr;
};

} // namespace

TEST_P(DvdMenuTest, ListsTheDrivesWithTheirItems)
{
    openMenu();
    EXPECT_EQ(captions(window().CDDVD1), (QStringList{QStringLiteral("-"), QStringLiteral("DVD Drive 1"), QStringLiteral("DVD Drive 2")}));
    const QString integration = QStringLiteral("Insert \"Hyper-V Integration Services Setup\"");
    EXPECT_EQ(captions(window().CDDVD1->actions().at(1)->menu()), (QStringList{QStringLiteral("Browse..."), integration}));
    EXPECT_EQ(captions(window().CDDVD1->actions().at(2)->menu()),
              (QStringList{QStringLiteral("Browse..."), integration, QStringLiteral("Eject (setup.iso)")}));
    openMenu();   // the pop-up menu empties it; built again
    // One separator and two drives. Entries added to the old ones would make the count larger.
    EXPECT_EQ(window().CDDVD1->actions().size(), 3);
}

TEST_P(DvdMenuTest, CancelInThePickerLeavesTheImageInPlace)
{
    openMenu();
    // The answer to the picker is registered before act, since the picker opens while the menu
    // item is being processed.
    onPicker([](TFrmMain &picker) { picker.Button2->click(); });
    act(item(2, QStringLiteral("Browse...")));
    EXPECT_EQ(mediaIn(kDrive2), QStringLiteral("C:\\ISO\\setup.iso"));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_P(DvdMenuTest, BrowseReplacesTheImage)
{
    openMenu();
    onPicker([](TFrmMain &picker) {
        picker.FullPathText->setText(QStringLiteral("C:\\ISO\\tools.iso"));
        picker.Button1->click();
    });
    act(item(2, QStringLiteral("Browse...")));
    // Both sides are in lower case because only the path counts here, not how its letters are
    // written.
    EXPECT_EQ(mediaIn(kDrive2).toLower(), QStringLiteral("c:\\iso\\tools.iso"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
}

TEST_P(DvdMenuTest, InsertsTheIntegrationServicesImageAndEjects)
{
    openMenu();
    act(item(1, QStringLiteral("Insert")));
    // Only the file name at the end is compared, so the test does not depend on the folder the
    // image lies in.
    EXPECT_TRUE(mediaIn(kDrive1).endsWith(QStringLiteral("\\vmguest.iso"), Qt::CaseInsensitive)) << mediaIn(kDrive1).toStdString();
    // This item still comes from the menu built before the insertion: a change in drive 1 must not
    // disturb the eject of drive 2.
    act(item(2, QStringLiteral("Eject")));
    EXPECT_EQ(mediaIn(kDrive2), QString());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
    // The items are made when the menu opens, so it is opened again to show the swap: drive 1 has
    // gained an eject item and drive 2 has lost its own.
    openMenu();
    EXPECT_TRUE(item(1, QStringLiteral("Eject (vmguest.iso)")));
    EXPECT_FALSE(item(2, QStringLiteral("Eject")));
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, DvdMenuTest, ::testing::Values("HV08", "HV12"));
