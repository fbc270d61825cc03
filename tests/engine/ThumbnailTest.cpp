// The guest-screen thumbnail: request codes and sizes, the writer of the summary refresh (with its
// event relayed from a polling thread), and the picture read on lab hosts.
#include "engine/core/GuiRelay.h"
#include "engine/core/HyperVServerItem.h"
#include "engine/core/HyperV_Manager.h"
#include "engine/core/VirtualMachineItem.h"
#include "engine/vmstate/Thumbnail.h"
#include "lab/Lab.h"
#include "lab/Thumbnail.h"
#include "platform/Clock.h"
#include "wmi/WbemScripting.h"

#include <QSize>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using wmi::CimType;
using wmi::Value;

// The engine tells a polling thread only by FromThread being given and relays through GuiRelay,
// so any address stands for the thread.
char pollingThreadToken;
// The address serves as a non-null marker. It points at a char, not a TServerThread, so nothing
// may be read or called through it.
TServerThread *const kPollingThread = reinterpret_cast<TServerThread *>(&pollingThreadToken);

// Bytes of a test picture: a pattern that differs from position to position.
QByteArray patternBytes(int count, int seed)
{
    // Multiplying by 7 makes neighbouring bytes differ, and the seed shifts the whole pattern.
    // Without the i / 251 term the bytes would repeat every 256 positions, and a picture copied
    // from a wrong offset could still compare equal. With seed 1, byte 0 is 31, byte 1 is 38 and
    // byte 251 is 1757 + 31 + 1 = 1789, which leaves 253.
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = char((i * 7 + seed * 31 + i / 251) & 0xFF);
    return bytes;
}

// The bytes as the host's array; each element is the byte plus `wide` times a multiple of 256, to
// show that only the low byte counts.
Value pictureValue(const QByteArray &bytes, CimType type = CimType::UInt8, int wide = 0)
{
    std::vector<Value> elements;
    elements.reserve(size_t(bytes.size()));
    for (int i = 0; i < bytes.size(); ++i) {
        // The cast through quint8 keeps bytes from 0x80 up positive where char is signed;
        // otherwise 0xAB would enter the sum as -85.
        const int64_t b = quint8(bytes[i]);
        // The offset cycles through one, two and three times wide * 256, and none of them touches
        // the low byte. For b = 31 at i = 0, wide = 1 gives 287 and wide = -2 gives -481; both
        // have 31 as their low byte. With wide = 1 the largest value is 255 + 768 = 1023, which
        // fits a 16-bit element.
        const int64_t v = b + int64_t(wide) * 256 * ((i % 3) + 1);
        // A negative wide needs a signed type: the unsigned branch would turn a value below zero
        // into a huge uint64_t.
        elements.push_back(wmi::isSignedInteger(type) ? Value::sint(type, v) : Value::uint(type, uint64_t(v)));
    }
    return Value::array(type, std::move(elements));
}

// Builds a one-colour picture of two bytes per pixel, low byte first, so 0x8410 is stored as 0x10,
// 0x84. The result holds width * height * 2 bytes.
QByteArray uniform(int width, int height, quint16 pixel)
{
    QByteArray bytes;
    for (int i = 0; i < width * height; ++i)
        bytes.append(char(pixel & 0xFF)).append(char(pixel >> 8));
    return bytes;
}

// An empty optional leaves the ThumbnailImage property out altogether, which is not the same as a
// property holding null. The writer is expected to fill the bitmap with the no-picture colour for
// null, but to leave it alone when the property is absent.
wmi::SWbemObject summaryWith(const std::optional<Value> &image)
{
    wmi::ObjectData data;
    data.className = QStringLiteral("Msvm_SummaryInformation");
    data.properties.push_back({QStringLiteral("Name"), Value::string(QStringLiteral("M"))});
    if (image)
        data.properties.push_back({QStringLiteral("ThumbnailImage"), *image});
    return wmi::SWbemObject(data);
}

// Each size number is turned into a code and that code back into pixels, so the two functions are
// held to the same table. Numbers outside 0 to 2, here 3 and -1, fall back to code 5.
TEST(ThumbnailCodes, ImageSizeChoosesTheCodeAndTheCodeTheSize)
{
    struct Case {
        qint32 imageSize;
        const char *code;
        int width, height;
    };
    const Case cases[] = {
        {0, "5", 80, 60}, {1, "6", 160, 120}, {2, "7", 320, 240}, {3, "5", 80, 60}, {-1, "5", 80, 60},
    };
    for (const Case &c : cases) {
        const QString code = ThumbnailCodeOfImageSize(c.imageSize);
        EXPECT_EQ(code, QLatin1String(c.code)) << c.imageSize;
        int width = 0, height = 0;
        EXPECT_TRUE(ThumbnailCodeSize(code, width, height));
        EXPECT_EQ(QSize(width, height), QSize(c.width, c.height)) << c.imageSize;
    }
    int width = -1, height = -1;
    // The code is compared as text, not as a number: "05" is refused although it would read as 5.
    for (const char *other : {"4", "8", "", "05"})
        EXPECT_FALSE(ThumbnailCodeSize(QLatin1String(other), width, height)) << other;
}

// Runs the thumbnail writer against one machine of one host, with no lab behind it. Every update
// event is logged with the bitmap size seen while the handler runs, so a test can check how many
// codes were written and in which order.
class ThumbnailWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::install(clock);
        manager = std::make_unique<THyperV_Manager>();
        manager->SetPollingThreads(false);
        host = manager->HyperVServerCollection()->Add();
        machine = manager->VirtualMachineCollection()->Add(host, wmi2012R2);
        manager->OnMachineBitMapUpdated = [this](TVirtualMachineItem *m) {
            EXPECT_TRUE(GuiRelay::isGuiThread());
            EXPECT_EQ(m, machine);
            const TBitmap seen = MachineThumbnail(m);
            // The size is logged before onEvent runs, because onEvent may remove the machine, and
            // m must not be used after that.
            events.push_back(QSize(seen.Width, seen.Height));
            if (onEvent)
                onEvent();
        };
    }
    void TearDown() override
    {
        // The manager is destroyed while the manual clock it was created under is still installed.
        manager.reset();
        platform::Clock::install(nullptr);
    }

    // The writer on a thread of its own, as a polling thread runs it; this thread plays the GUI
    // thread and runs the relayed events.
    void writeFromPollingThread(const wmi::SWbemObject &summary, const QStringList &request)
    {
        // The serial is read here, on the test's thread, so the machine must still exist. A test
        // that has removed the machine has to use the overload that takes the serial.
        writeFromPollingThread(summary, request, machine->ItemSerial);
    }
    // The same for a machine the polling thread found earlier, under this serial.
    void writeFromPollingThread(const wmi::SWbemObject &summary, const QStringList &request, uint64_t serial)
    {
        std::atomic<bool> done{false};
        std::thread poller([&] {
            // The flag is set before the wake-up so that the waiting thread finds it true when it
            // checks again. In the opposite order it could check too early and go back to waiting
            // with no further wake-up to come.
            WriteMachineThumbnails(manager.get(), machine, serial, summary, request, kPollingThread);
            done = true;
            GuiRelay::instance().wakeWaiters();
        });
        // The wait has to come before join(): a thread blocked in join() could not run the events
        // the poller relays to it.
        GuiRelay::instance().waitFor([&] { return bool(done); });
        poller.join();
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<THyperV_Manager> manager;
    // Both pointers are borrowed from the manager's collections. The machine pointer dangles after
    // ClearMachines, and both do after manager.reset().
    THyperVServerItem *host = nullptr;
    TVirtualMachineItem *machine = nullptr;
    std::vector<QSize> events;
    std::function<void()> onEvent;
};

TEST_F(ThumbnailWriterTest, WritesEachRequestedCodeAsTheTableSays)
{
    // Every case starts from an 80 x 60 bitmap of bytes 0xAB.
    const QByteArray before(80 * 60 * 2, char(0xAB));
    const QByteArray small = patternBytes(80 * 60 * 2, 1);
    const QByteArray medium = patternBytes(160 * 120 * 2, 2);
    const QByteArray large = patternBytes(320 * 240 * 2, 3);
    // With one of 9600 elements missing, the writer copies what there is and raises no event. The
    // pattern's own last byte would be 0xBE, so the 0xAB left there shows that the position was
    // not written.
    QByteArray shortByOne = small;
    shortByOne.back() = char(0xAB);   // the last pixel keeps its old second byte

    struct Case {
        const char *name;
        QStringList request;
        std::optional<Value> image;   // none: the summary lacks the property
        QSize size;
        QByteArray pixels;
        std::vector<QSize> events;
    };
    // The row with several codes asks for 7 before 5, yet expects the 80 x 60 event first: codes
    // are worked through in ascending order, not in the order asked, so the largest size is the
    // one that stays. The same long array serves both, cut to 9600 bytes for code 5. The last row
    // shows that an entry must match a code as a whole; "57" and "500" merely contain its digits.
    const Case cases[] = {
        {"80x60", {"0", "1", "5"}, pictureValue(small), {80, 60}, small, {{80, 60}}},
        {"160x120", {"0", "1", "6"}, pictureValue(medium), {160, 120}, medium, {{160, 120}}},
        {"320x240", {"0", "1", "7"}, pictureValue(large), {320, 240}, large, {{320, 240}}},
        {"null picture", {"6"}, Value::null(CimType::UInt8, true), {160, 120}, uniform(160, 120, 0x8410), {{160, 120}}},
        {"one element short", {"5"}, pictureValue(small.left(small.size() - 1)), {80, 60}, shortByOne, {}},
        {"uint16 elements above 255", {"5"}, pictureValue(small, CimType::UInt16, 1), {80, 60}, small, {{80, 60}}},
        {"sint32 elements below 0", {"5"}, pictureValue(small, CimType::SInt32, -2), {80, 60}, small, {{80, 60}}},
        {"longer picture than the code", {"5"}, pictureValue(large), {80, 60}, large.left(80 * 60 * 2), {{80, 60}}},
        {"several codes, the last size stands", {"7", "0", "5"}, pictureValue(large), {320, 240}, large,
         {{80, 60}, {320, 240}}},
        {"no array", {"5"}, Value::string(QStringLiteral("picture")), {80, 60}, before, {}},
        {"property missing", {"7"}, std::nullopt, {80, 60}, before, {}},
        {"no thumbnail code", {"0", "1", "100", "500", "57"}, pictureValue(large), {80, 60}, before, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The lock covers just the reset of the bitmap and is released at the end of this
            // block, before the poller starts on the same machine. Without the reset, a case that
            // expects no change would see the picture of the case before it.
            InventoryLock lock;
            machine->FThumb = TBitmap{80, 60, before};
        }
        events.clear();
        writeFromPollingThread(summaryWith(c.image), c.request);
        const TBitmap thumb = MachineThumbnail(machine);
        EXPECT_EQ(QSize(thumb.Width, thumb.Height), c.size);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both arrays, which run up to
        // 153,600 bytes.
        EXPECT_TRUE(thumb.Pixels == c.pixels);
        EXPECT_EQ(events, c.events);
    }
}

TEST_F(ThumbnailWriterTest, WithoutAPollingThreadNoEventIsRaised)
{
    // The null thread pointer makes the writer work on the calling thread and skip the event,
    // while the bitmap is still filled.
    WriteMachineThumbnails(manager.get(), machine, machine->ItemSerial, summaryWith(Value::null(CimType::UInt8, true)), {"5"},
                           nullptr);
    EXPECT_TRUE(events.empty());
    const TBitmap thumb = MachineThumbnail(machine);
    EXPECT_EQ(QSize(thumb.Width, thumb.Height), QSize(80, 60));
    // (79, 59) is the last pixel of an 80 x 60 picture, so this shows that the fill reached the
    // end of the buffer.
    EXPECT_EQ(BitmapPixel(thumb, 79, 59), kNoPicturePixel);
}

TEST_F(ThumbnailWriterTest, AHandlerThatRemovesTheMachineEndsTheWriter)
{
    // The machine is gone by the time the first event returns. The picture is long enough for all
    // three codes, so the single 80 x 60 event shows that the writer gave up before codes 6 and 7
    // instead of running out of data.
    onEvent = [this] { manager->ClearMachines(host); };
    writeFromPollingThread(summaryWith(pictureValue(patternBytes(320 * 240 * 2, 5))), {"5", "6", "7"});
    EXPECT_EQ(events, std::vector<QSize>{QSize(80, 60)});
    EXPECT_EQ(manager->VirtualMachineCollection()->Count(), 0);
}

TEST_F(ThumbnailWriterTest, AMachineRemovedAfterItWasFoundIsNotWritten)
{
    // The summary stage found the machine, released the lock, and another thread's poll removed
    // the host's machines before the writer began.
    const uint64_t serial = machine->ItemSerial;
    manager->ClearMachines(host);
    ASSERT_EQ(manager->VirtualMachineCollection()->Count(), 0);
    // The machine pointer already dangles here and is handed over as a bare address. The writer
    // has to find out from the address and serial that the machine is gone before it reads
    // anything through the pointer.
    writeFromPollingThread(summaryWith(pictureValue(patternBytes(320 * 240 * 2, 6))), {"5", "6", "7"}, serial);
    EXPECT_TRUE(events.empty());
}

TEST_F(ThumbnailWriterTest, AnotherMachineUnderTheSameSerialIsNotWritten)
{
    // Only the machine the caller found counts, not a later one that a check by address alone
    // would take for it.
    TVirtualMachineItem *other = manager->VirtualMachineCollection()->Add(host, wmi2012R2);
    // The address of one machine is paired with the serial of another, which is how it would look
    // if a new machine had been allocated where a removed one used to be. Both machines exist, so
    // a check of the address alone would pass.
    writeFromPollingThread(summaryWith(Value::null(CimType::UInt8, true)), {"5"}, other->ItemSerial);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(MachineThumbnail(machine).Width, 0);
}

// The picture a lab host sends for its machines, through the writer.
class ThumbnailLabTest : public ::testing::TestWithParam<const char *> {
protected:
    static QByteArray labJson(const char *generation)
    {
        // Two running machines allow their pictures to be compared with each other, and the third
        // is off to give the case without a picture. The generation from the test parameter
        // replaces %1.
        return QStringLiteral(R"({"hosts": [{"name": "HV", "generation": "%1", "machines": [
            {"name": "AAAAAAAA-0000-0000-0000-000000000001", "elementName": "WEB", "state": "running"},
            {"name": "AAAAAAAA-0000-0000-0000-000000000002", "elementName": "SQL", "state": "running"},
            {"name": "AAAAAAAA-0000-0000-0000-000000000003", "elementName": "IDLE", "state": "off"}]}]})")
            .arg(QLatin1String(generation))
            .toUtf8();
    }
    void SetUp() override
    {
        platform::Clock::install(clock);
        lab = lab::Lab::fromJson(labJson(GetParam()), {clock, QStringLiteral("labpc")});
        directory = std::make_shared<wmi::Directory>(QStringLiteral("labpc"));
        lab->install(*directory);
        manager = std::make_unique<THyperV_Manager>();
        manager->SetPollingThreads(false);
        host = manager->HyperVServerCollection()->Add();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the manager first, then the lab, and last the
        // clock that the lab was given.
        manager.reset();
        lab.reset();
        platform::Clock::install(nullptr);
    }
    // Every parameter other than "2012R2" gets the older namespace, so a newer generation added to
    // the parameter lists needs a change here too.
    QString nameSpace() const
    {
        return QLatin1String(GetParam()) == QLatin1String("2012R2") ? QStringLiteral("root\\virtualization\\v2")
                                                                    : QStringLiteral("root\\virtualization");
    }
    // The summaries of every machine for the codes, by machine Name.
    std::map<QString, wmi::SWbemObject> summaries(std::vector<uint32_t> codes)
    {
        const wmi::SWbemServices services = wmi::SWbemLocator(directory).ConnectServer(QStringLiteral("HV"), nameSpace());
        wmi::SWbemObject service;
        for (const wmi::SWbemObject &o : services.ExecQuery(QStringLiteral("SELECT * FROM Msvm_VirtualSystemManagementService")))
            service = o;
        // The input object is spawned from the method's own parameter definition. Only
        // RequestedInformation is filled in and no machine is named, so the answer is expected to
        // cover all machines of the host.
        const wmi::SWbemObject in =
            service.Methods_().Item(QStringLiteral("GetSummaryInformation")).InParameters().SpawnInstance_();
        std::vector<Value> requested;
        for (uint32_t c : codes)
            requested.push_back(Value::uint32(c));
        in.Properties_().Item(QStringLiteral("RequestedInformation")).SetValue(Value::array(CimType::UInt32, requested));
        const wmi::SWbemObject out = service.ExecMethod_(QStringLiteral("GetSummaryInformation"), in);
        std::map<QString, wmi::SWbemObject> byName;
        for (const Value &v : out.Properties_().Item(QStringLiteral("SummaryInformation")).Value().elements()) {
            const wmi::SWbemObject summary(*v.toObject());
            // The key is read from the summary itself, so the caller has to request code 0, the
            // Name, along with the picture code.
            byName[summary.Properties_().Item(QStringLiteral("Name")).Value().toString()] = summary;
        }
        return byName;
    }
    TBitmap written(const wmi::SWbemObject &summary, const QStringList &request)
    {
        // Each call adds a new machine, so no bitmap carries over from an earlier summary. The
        // machines stay in the collection until the manager is destroyed.
        TVirtualMachineItem *m = manager->VirtualMachineCollection()->Add(host, wmi2012R2);
        WriteMachineThumbnails(manager.get(), m, m->ItemSerial, summary, request, nullptr);
        return MachineThumbnail(m);
    }

    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<lab::Lab> lab;
    std::shared_ptr<wmi::Directory> directory;
    std::unique_ptr<THyperV_Manager> manager;
    THyperVServerItem *host = nullptr;
};

TEST_P(ThumbnailLabTest, RunningMachinesShowTheirOwnPictureAndAnOffMachineNone)
{
    for (uint32_t code : {5u, 6u, 7u}) {
        SCOPED_TRACE(code);
        auto byName = summaries({0, code});
        ASSERT_EQ(byName.size(), 3u);
        const QStringList request{QStringLiteral("0"), QString::number(code)};
        const TBitmap web = written(byName["AAAAAAAA-0000-0000-0000-000000000001"], request);
        const TBitmap sql = written(byName["AAAAAAAA-0000-0000-0000-000000000002"], request);
        const TBitmap idle = written(byName["AAAAAAAA-0000-0000-0000-000000000003"], request);
        int width = 0, height = 0;
        ThumbnailCodeSize(QString::number(code), width, height);
        for (const TBitmap *b : {&web, &sql, &idle})
            EXPECT_EQ(QSize(b->Width, b->Height), QSize(width, height));
        EXPECT_TRUE(idle.Pixels == uniform(width, height, kNoPicturePixel));
        EXPECT_FALSE(web.Pixels == sql.Pixels);
        // Compares the picture with a plain one in the colour of its own first pixel; the two are
        // equal only if every pixel has the same colour.
        EXPECT_FALSE(web.Pixels == uniform(width, height, BitmapPixel(web, 0, 0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, ThumbnailLabTest, ::testing::Values("2008R2", "2012R2"));

// The lab host behind a recorder of the thumbnail calls it is sent.
class RecordingHost final : public wmi::Provider {
public:
    explicit RecordingHost(std::shared_ptr<wmi::Provider> inner) : m_inner(std::move(inner)) {}

    struct Call {
        QString target;
        int64_t width, height;
    };
    // Returns a copy made under the mutex, since calls can arrive from a worker thread while the
    // test is looking at the list.
    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // The session keeps a plain pointer to this recorder, so the recorder must outlive every
    // session it hands out.
    std::unique_ptr<wmi::Session> connect(const wmi::ConnectRequest &request) override
    {
        return std::make_unique<Session>(this, m_inner->connect(request));
    }

private:
    class Session final : public wmi::Session {
    public:
        Session(RecordingHost *host, std::unique_ptr<wmi::Session> inner) : m_host(host), m_inner(std::move(inner)) {}
        wmi::QueryResult execQuery(const QString &wql, int flags) override { return m_inner->execQuery(wql, flags); }
        wmi::ObjectData getObject(const QString &path) override { return m_inner->getObject(path); }
        wmi::ClassDef getClass(const QString &className) override { return m_inner->getClass(className); }
        wmi::ObjectData execMethod(const QString &path, const QString &method, const std::optional<wmi::ObjectData> &in) override
        {
            // The call is noted before it is forwarded, so one that the lab host then refuses is
            // counted as well. The mutex is released at the end of this block and is not held
            // during the forwarded call.
            if (method.compare(QLatin1String("GetVirtualSystemThumbnailImage"), Qt::CaseInsensitive) == 0) {
                auto input = [&](const char *name) {
                    const wmi::PropertyData *p = in ? in->property(QLatin1String(name)) : nullptr;
                    return p ? p->value : Value();
                };
                std::lock_guard lock(m_host->m_mutex);
                m_host->m_calls.push_back({input("TargetSystem").toString(), input("WidthPixels").toInt64(),
                                           input("HeightPixels").toInt64()});
            }
            return m_inner->execMethod(path, method, in);
        }
        QString putInstance(const wmi::ObjectData &o, int flags) override { return m_inner->putInstance(o, flags); }
        void deleteInstance(const QString &path) override { m_inner->deleteInstance(path); }

    private:
        RecordingHost *m_host;
        std::unique_ptr<wmi::Session> m_inner;
    };

    std::shared_ptr<wmi::Provider> m_inner;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// The mark of sixteen cells along row 0 that tells which machine a lab picture shows.
quint16 markOf(const TBitmap &bitmap)
{
    // The cell width follows from the bitmap's width, so the mark can be read at any picture size.
    // Cell i supplies bit i: if only cells 0 and 3 are set, the mark is 1 + 8 = 9.
    const int cell = lab::thumbnailMarkCellWidth(bitmap.Width);
    quint16 mark = 0;
    for (int i = 0; i < 16; ++i)
        if (BitmapPixel(bitmap, i * cell, 0) == lab::kThumbnailMarkSet)
            mark |= quint16(1u << i);
    return mark;
}

// Puts the recorder between the engine and the lab host, so a test can tell a call that was never
// sent from one that was sent and failed.
class ThumbnailImageTest : public ThumbnailLabTest {
protected:
    void SetUp() override
    {
        ThumbnailLabTest::SetUp();
        imageHost = std::make_shared<RecordingHost>(lab->host(QStringLiteral("HV")));
        // Connections the engine opens for itself go through the global directory and meet the
        // recorder. The fixture's own directory leads straight to the lab host.
        wmi::Directory::global()->add(QStringLiteral("HV"), imageHost);
        InventoryLock lock;
        host->FServerNameOrIP = QStringLiteral("HV");
        host->StringVMIPath = nameSpace();
        // The host is set to connected directly, without a connection being made, so the recorder
        // starts out empty.
        host->FStatus = ssConnected;
    }
    void TearDown() override
    {
        // The global directory outlives the fixture; an entry left behind would still be there
        // under the same name for the next test.
        wmi::Directory::global()->remove(QStringLiteral("HV"));
        ThumbnailLabTest::TearDown();
    }
    std::shared_ptr<RecordingHost> imageHost;
};

TEST_P(ThumbnailImageTest, DrawsTheMachinesPictureIntoTheCallersBitmap)
{
    const QByteArray untouched(10 * 10 * 2, char(0xAB));
    struct Case {
        const char *name;
        QString machine;
        int width, height;
        TServerStatusType status;
        bool result;
        bool called;
        enum { Untouched, NoPicture, Picture } drawn;
    };
    // Three outcomes are told apart. A running machine gives a picture and true. A machine that is
    // off is still asked for, but gives false and a bitmap resized and filled with the no-picture
    // colour. With no matching machine or no connected host, no call is sent and the 10 x 10
    // bitmap keeps its size and bytes.
    const Case cases[] = {
        {"running", "AAAAAAAA-0000-0000-0000-000000000001", 160, 120, ssConnected, true, true, Case::Picture},
        {"another running", "AAAAAAAA-0000-0000-0000-000000000002", 320, 240, ssConnected, true, true, Case::Picture},
        {"a size of no summary code", "AAAAAAAA-0000-0000-0000-000000000001", 200, 90, ssConnected, true, true, Case::Picture},
        {"off", "AAAAAAAA-0000-0000-0000-000000000003", 80, 60, ssConnected, false, true, Case::NoPicture},
        {"part of a name", "0000-000000000002", 80, 60, ssConnected, true, true, Case::Picture},
        {"not a machine of the host", "BBBBBBBB-0000-0000-0000-000000000001", 80, 60, ssConnected, false, false, Case::Untouched},
        // The name is text, not a pattern: no identifier holds a "%".
        {"a wildcard for a name", "%", 80, 60, ssConnected, false, false, Case::Untouched},
        {"a one-character wildcard", "AAAAAAAA-0000-0000-0000-00000000000_", 80, 60, ssConnected, false, false, Case::Untouched},
        {"host offline", "AAAAAAAA-0000-0000-0000-000000000001", 80, 60, ssOffline, false, false, Case::Untouched},
        {"host connecting", "AAAAAAAA-0000-0000-0000-000000000001", 80, 60, ssConnecting, false, false, Case::Untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host->SetStatus(c.status);
        const size_t callsBefore = imageHost->calls().size();
        TBitmap bitmap{10, 10, untouched};
        EXPECT_EQ(manager->GetVirtualSystemThumbnailImageInt(nullptr, host, c.machine, &bitmap, c.width, c.height), c.result);
        const auto calls = imageHost->calls();
        // Has to be an ASSERT, because the checks below read calls.back(), which needs at least
        // one recorded call.
        ASSERT_EQ(calls.size(), callsBefore + (c.called ? 1 : 0));
        if (c.called) {
            EXPECT_EQ(calls.back().width, c.width);
            EXPECT_EQ(calls.back().height, c.height);
            EXPECT_TRUE(calls.back().target.contains(QStringLiteral("Msvm_VirtualSystemSettingData"), Qt::CaseInsensitive));
            EXPECT_TRUE(calls.back().target.contains(c.machine)) << calls.back().target.toStdString();
        }
        switch (c.drawn) {
        case Case::Untouched:
            EXPECT_EQ(QSize(bitmap.Width, bitmap.Height), QSize(10, 10));
            EXPECT_TRUE(bitmap.Pixels == untouched);
            break;
        case Case::NoPicture:
            EXPECT_EQ(QSize(bitmap.Width, bitmap.Height), QSize(c.width, c.height));
            EXPECT_TRUE(bitmap.Pixels == uniform(c.width, c.height, kNoPicturePixel));
            break;
        case Case::Picture:
            EXPECT_EQ(QSize(bitmap.Width, bitmap.Height), QSize(c.width, c.height));
            EXPECT_FALSE(bitmap.Pixels == uniform(c.width, c.height, BitmapPixel(bitmap, 0, 0)));
            // The expected mark comes from the target path, not from c.machine, which may be just
            // part of a name. Taking the text after the last colon and cutting it at the next
            // quote turns an ending of "Microsoft:X" into X.
            EXPECT_EQ(markOf(bitmap), lab::thumbnailMark(calls.back().target.section(u':', -1).section(u'"', 0, 0)))
                << calls.back().target.toStdString();
            break;
        }
    }
}

TEST_P(ThumbnailImageTest, UsesTheConnectionItIsGivenAndFailsQuietly)
{
    const QString web = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    const wmi::SWbemServices services = wmi::SWbemLocator(directory).ConnectServer(QStringLiteral("HV"), nameSpace());
    TBitmap bitmap;
    // The given connection reaches the lab's host directly, past the recorder.
    EXPECT_TRUE(manager->GetVirtualSystemThumbnailImageInt(const_cast<wmi::SWbemServices *>(&services), host, web,
                                                           &bitmap, 80, 60));
    EXPECT_EQ(QSize(bitmap.Width, bitmap.Height), QSize(80, 60));
    EXPECT_EQ(markOf(bitmap), lab::thumbnailMark(web));
    EXPECT_TRUE(imageHost->calls().empty());

    // With the host down and no connection given, the method must return false, leave the empty
    // bitmap empty and keep the host's status at connected.
    lab->host(QStringLiteral("HV"))->setDown(true);
    TBitmap none;
    EXPECT_FALSE(manager->GetVirtualSystemThumbnailImageInt(nullptr, host, web, &none, 80, 60));
    EXPECT_EQ(none.Width, 0);
    EXPECT_EQ(host->Status(), ssConnected);
}

TEST_P(ThumbnailImageTest, TheBlockingFormCopiesThePictureOnlyWhenItsWorkerFinishedInTime)
{
    const QString web = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    const QByteArray untouched(10 * 10 * 2, char(0xAB));
    // The blocking form needs both the component and the host active; either one alone is refused.
    manager->SetActive(true);
    host->SetActive(true);

    TBitmap bitmap{10, 10, untouched};
    EXPECT_TRUE(manager->GetVirtualSystemThumbnailImage(host, web, &bitmap, 160, 120, 10000));
    EXPECT_EQ(QSize(bitmap.Width, bitmap.Height), QSize(160, 120));
    EXPECT_FALSE(bitmap.Pixels == uniform(160, 120, BitmapPixel(bitmap, 0, 0)));
    EXPECT_EQ(imageHost->calls().size(), 1u);

    // Nothing to wait for: the worker draws on alone and the caller's bitmap stays as it was.
    TBitmap late{10, 10, untouched};
    // After a timeout of 0 the caller gets false at once, though the worker has been started. Its
    // call shows up as the second one recorded, but that count is reliable only after
    // manager.reset() below has waited for the worker.
    EXPECT_FALSE(manager->GetVirtualSystemThumbnailImage(host, web, &late, 80, 60, 0));
    manager.reset();   // waits for the host's workers
    EXPECT_EQ(imageHost->calls().size(), 2u);
    EXPECT_EQ(QSize(late.Width, late.Height), QSize(10, 10));
    EXPECT_TRUE(late.Pixels == untouched);
}

TEST_P(ThumbnailImageTest, TheBlockingFormIsRefusedUnlessHostAndComponentAreActive)
{
    const QString web = QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001");
    // Covers the three combinations in which at least one side is inactive. None may start a call,
    // so the recorder is checked once, after the loop.
    for (const auto &[component, server] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
        manager->SetActive(component);
        host->SetActive(server);
        TBitmap bitmap;
        EXPECT_FALSE(manager->GetVirtualSystemThumbnailImage(host, web, &bitmap, 80, 60, 10000));
        EXPECT_EQ(bitmap.Width, 0);
        EXPECT_EQ(host->Status(), ssConnected);
    }
    EXPECT_TRUE(imageHost->calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Generations, ThumbnailImageTest, ::testing::Values("2008R2", "2012R2"));

} // namespace
