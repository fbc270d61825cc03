#include "FakeProvider.h"

#include "wmi/CimXml.h"
#include "wmi/WbemScripting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace wmi;
using wmitest::FakeHost;
using wmitest::FakeProvider;

namespace {

PropertyDef prop(const char *name, CimType type, bool isArray = false, bool isKey = false)
{
    return {QString::fromUtf8(name), type, isArray, isKey, QString()};
}

ObjectData process(const char *handle, const char *name)
{
    ObjectData o;
    o.className = QStringLiteral("Win32_Process");
    o.server = QStringLiteral("HOST1");
    o.nameSpace = QStringLiteral(R"(root\cimv2)");
    o.relPath = QStringLiteral("Win32_Process.Handle=\"%1\"").arg(QString::fromUtf8(handle));
    o.derivation = {QStringLiteral("CIM_Process")};
    o.properties = {{QStringLiteral("Handle"), Value::string(QString::fromUtf8(handle))},
                    {QStringLiteral("Name"), Value::string(QString::fromUtf8(name))},
                    {QStringLiteral("Priority"), Value::uint32(8)},
                    {QStringLiteral("Flags"), Value::null(CimType::UInt16, true)}};
    return o;
}

class Scripting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClassDef proc;
        proc.name = QStringLiteral("Win32_Process");
        proc.derivation = {QStringLiteral("CIM_Process")};
        proc.properties = {prop("Handle", CimType::String, false, true), prop("Name", CimType::String),
                           prop("Priority", CimType::UInt32), prop("Flags", CimType::UInt16, true)};
        MethodDef create;
        create.name = QStringLiteral("Create");
        create.isStatic = true;
        create.in = {prop("CommandLine", CimType::String), prop("CurrentDirectory", CimType::String),
                     prop("ProcessStartupInformation", CimType::Object)};
        create.out = {prop("ReturnValue", CimType::UInt32), prop("ProcessId", CimType::UInt32)};
        MethodDef terminate;
        terminate.name = QStringLiteral("Terminate");
        terminate.in = {prop("Reason", CimType::UInt32)};
        terminate.out = {prop("ReturnValue", CimType::UInt32)};
        proc.methods = {create, terminate};
        host->classes[proc.name] = proc;

        ClassDef startup;
        startup.name = QStringLiteral("Win32_ProcessStartup");
        startup.properties = {prop("ShowWindow", CimType::UInt16), prop("EnvironmentVariables", CimType::String, true)};
        host->classes[startup.name] = startup;

        host->instances = {process("4", "System"), process("700", "svchost.exe")};
        QueryResult all;
        all.objects = {process("4", "System"), process("700", "svchost.exe"), process("900", "vmms.exe")};
        host->answers[QStringLiteral("SELECT * FROM Win32_Process")] = all;
        QueryResult partial = all;
        partial.failureCode = wbemErrFailed;
        partial.failureText = QStringLiteral("Generic failure");
        host->answers[QStringLiteral("SELECT * FROM Win32_Process WHERE Name LIKE \"%s%\"")] = partial;
        QueryResult noneThenFail;
        noneThenFail.failureCode = wbemErrAccessDenied;
        noneThenFail.failureText = QStringLiteral("Access denied");
        host->answers[QStringLiteral("SELECT * FROM Msvm_ConcreteJob")] = noneThenFail;

        directory->add(QStringLiteral("HOST1"), std::make_shared<FakeProvider>(host));
    }

    SWbemServices connect()
    {
        SWbemLocator locator(directory);
        return locator.ConnectServer(QStringLiteral("HOST1"), QStringLiteral(R"(root\cimv2)"), QStringLiteral("admin"),
                                     QStringLiteral("secret"), QString(), QString(), wbemConnectFlagUseMaxWait);
    }

    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<Directory> directory = std::make_shared<Directory>(QStringLiteral("CONSOLE"));
};

TEST_F(Scripting, LocatorSendsCredentialsAndSecurityLevels)
{
    SWbemLocator locator(directory);
    locator.Security_().AuthenticationLevel = wbemAuthenticationLevelPktPrivacy;
    locator.Security_().ImpersonationLevel = wbemImpersonationLevelImpersonate;
    const SWbemServices services = locator.ConnectServer(QStringLiteral("host1"), QStringLiteral(R"(root\virtualization\v2)"),
                                                         QStringLiteral(R"(LAB\admin)"), QStringLiteral("pw"),
                                                         QStringLiteral("MS_409"), QStringLiteral("kerberos:HOST1"), 128);
    ASSERT_EQ(host->connects.size(), 1u);
    const ConnectRequest &r = host->connects[0];
    EXPECT_EQ(r.server, QStringLiteral("host1"));
    EXPECT_EQ(r.nameSpace, QStringLiteral(R"(root\virtualization\v2)"));
    EXPECT_EQ(r.user, QStringLiteral(R"(LAB\admin)"));
    EXPECT_EQ(r.password, QStringLiteral("pw"));
    EXPECT_EQ(r.locale, QStringLiteral("MS_409"));
    EXPECT_EQ(r.authority, QStringLiteral("kerberos:HOST1"));
    EXPECT_EQ(r.securityFlags, 128);
    EXPECT_EQ(r.authenticationLevel, 6);
    EXPECT_EQ(r.impersonationLevel, 3);
    EXPECT_EQ(services.Security_().AuthenticationLevel, 6);

    // Four arguments only: the platform's default levels, and the namespace as a host reads it.
    SWbemLocator lateBound(directory);
    lateBound.ConnectServer(QStringLiteral("HOST1"), QStringLiteral(R"(\root\cimv2)"), QStringLiteral("u"), QStringLiteral("p"));
    lateBound.ConnectServer(QStringLiteral("HOST1"));
    ASSERT_EQ(host->connects.size(), 3u);
    EXPECT_EQ(host->connects[1].authenticationLevel, wbemAuthenticationLevelDefault);
    EXPECT_EQ(host->connects[1].impersonationLevel, wbemImpersonationLevelImpersonate);
    EXPECT_EQ(host->connects[1].securityFlags, 0);
    EXPECT_EQ(host->connects[1].nameSpace, QStringLiteral(R"(root\cimv2)"));
    EXPECT_EQ(host->connects[2].nameSpace, QStringLiteral(R"(root\cimv2)"));
}

TEST_F(Scripting, LocatorResolvesServersThroughTheDirectory)
{
    auto local = std::make_shared<FakeHost>();
    directory->add(QStringLiteral("."), std::make_shared<FakeProvider>(local));
    SWbemLocator locator(directory);
    locator.ConnectServer();
    locator.ConnectServer(QStringLiteral("console"));   // the local computer by its name
    ASSERT_EQ(local->connects.size(), 2u);
    EXPECT_EQ(local->connects[0].server, QStringLiteral("."));

    try {
        locator.ConnectServer(QStringLiteral("NOSUCHHOST"), QStringLiteral(R"(root\cimv2)"));
        ADD_FAILURE() << "connected to an unknown host";
    } catch (const WbemError &e) {
        EXPECT_EQ(e.code(), rpcServerUnavailable);
        EXPECT_EQ(e.description(), QStringLiteral("The RPC server is unavailable."));
    }

    host->refuseConnect = WbemError::invalidNamespace();
    try {
        locator.ConnectServer(QStringLiteral("HOST1"), QStringLiteral(R"(root\virtualization)"));
        ADD_FAILURE() << "refusal swallowed";
    } catch (const WbemError &e) {
        EXPECT_EQ(e.description(), QStringLiteral("Invalid namespace"));
    }

    directory->remove(QStringLiteral("host1"));
    EXPECT_THROW(locator.ConnectServer(QStringLiteral("HOST1")), WbemError);
}

TEST_F(Scripting, LocatorWithoutDirectoryUsesTheGlobalOne)
{
    const std::shared_ptr<Directory> previous = Directory::global();
    Directory::installGlobal(directory);
    SWbemLocator().ConnectServer(QStringLiteral("HOST1"));
    Directory::installGlobal(previous);
    EXPECT_EQ(host->connects.size(), 1u);
}

TEST_F(Scripting, QueriesEnumerateInTheHostsOrder)
{
    const SWbemServices services = connect();
    const SWbemObjectSet set = services.ExecQuery(QStringLiteral("SELECT * FROM Win32_Process"), QStringLiteral("WQL"),
                                                  wbemFlagReturnImmediately | wbemFlagForwardOnly);
    QStringList names;
    for (const SWbemObject &o : set)
        names << o.Properties_().Item(QStringLiteral("Name")).Value().toString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("System"), QStringLiteral("svchost.exe"), QStringLiteral("vmms.exe")}));
    EXPECT_EQ(set.Count(), 3);
    EXPECT_EQ(set.ItemIndex(2).Path_().RelPath(), QStringLiteral("Win32_Process.Handle=\"900\""));
    EXPECT_THROW(set.ItemIndex(3), WbemError);

    EXPECT_EQ(services.InstancesOf(QStringLiteral("Win32_Process")).Count(), 3);
    EXPECT_EQ(host->queries.back(), QStringLiteral("SELECT * FROM Win32_Process"));

    try {
        services.ExecQuery(QStringLiteral("SELECT * FROM Win32_Process"), QStringLiteral("CQL"));
        ADD_FAILURE() << "accepted a language other than WQL";
    } catch (const WbemError &e) {
        EXPECT_EQ(e.code(), wbemErrInvalidQueryType);
    }
}

TEST_F(Scripting, QueryFailingAfterSomeObjectsYieldsThemThenRaises)
{
    const SWbemServices services = connect();
    const SWbemObjectSet set = services.ExecQuery(QStringLiteral("SELECT * FROM Win32_Process WHERE Name LIKE \"%s%\""),
                                                  QStringLiteral("WQL"), 48);
    int seen = 0;
    try {
        for (const SWbemObject &o : set) {
            EXPECT_FALSE(o.Properties_().Item(QStringLiteral("Handle")).Value().isNull());
            ++seen;
        }
        ADD_FAILURE() << "enumeration ended without the failure";
    } catch (const WbemError &e) {
        EXPECT_EQ(e.code(), wbemErrFailed);
        EXPECT_EQ(e.description(), QStringLiteral("Generic failure"));
    }
    EXPECT_EQ(seen, 3);
    EXPECT_THROW(set.Count(), WbemError);
    EXPECT_NO_THROW(set.ItemIndex(1));
    EXPECT_THROW(set.ItemIndex(3), WbemError);

    // A failure before the first object: the enumeration raises at once.
    const SWbemObjectSet none = services.ExecQuery(QStringLiteral("SELECT * FROM Msvm_ConcreteJob"));
    EXPECT_THROW(none.begin(), WbemError);
}

TEST_F(Scripting, RefusedQueryRaisesWhereTheFlagsSay)
{
    const SWbemServices services = connect();
    const QString bad = QStringLiteral("SELEC nothing");
    // Returning at once: ExecQuery is accepted and the enumeration carries the refusal.
    const SWbemObjectSet deferred = services.ExecQuery(bad, QStringLiteral("WQL"), 48);
    try {
        for (const SWbemObject &o : deferred)
            (void)o;
        ADD_FAILURE() << "no failure";
    } catch (const WbemError &e) {
        EXPECT_EQ(e.description(), QStringLiteral("Invalid query"));
    }
    // Forward only, waiting for the answer: ExecQuery itself raises.
    EXPECT_THROW(services.ExecQuery(bad, QStringLiteral("WQL"), wbemFlagForwardOnly), WbemError);
}

TEST_F(Scripting, PropertiesByNameInClassOrder)
{
    const SWbemObject p = connect().Get(QStringLiteral("Win32_Process.Handle=\"700\""));
    const SWbemPropertySet props = p.Properties_();
    EXPECT_EQ(props.Count(), 4);
    QStringList order;
    for (const SWbemProperty &x : props)
        order << x.Name();
    EXPECT_EQ(order, (QStringList{QStringLiteral("Handle"), QStringLiteral("Name"), QStringLiteral("Priority"), QStringLiteral("Flags")}));

    const SWbemProperty name = props.Item(QStringLiteral("nAmE"));
    EXPECT_EQ(name.Name(), QStringLiteral("Name"));
    EXPECT_EQ(name.Value().toString(), QStringLiteral("svchost.exe"));
    EXPECT_EQ(props.Item(QStringLiteral("Priority")).CIMType(), CimType::UInt32);
    EXPECT_TRUE(props.Item(QStringLiteral("Flags")).IsArray());
    EXPECT_TRUE(props.Item(QStringLiteral("Flags")).Value().isNull());

    try {
        props.Item(QStringLiteral("NoSuchProperty"));
        ADD_FAILURE() << "unknown property found";
    } catch (const WbemError &e) {
        EXPECT_EQ(e.code(), wbemErrNotFound);
        EXPECT_EQ(e.description(), QStringLiteral("Not found"));
    }

    const SWbemObjectPath path = p.Path_();
    EXPECT_EQ(path.Path(), QStringLiteral(R"(\\HOST1\root\cimv2:Win32_Process.Handle="700")"));
    EXPECT_EQ(path.RelPath(), QStringLiteral(R"(Win32_Process.Handle="700")"));
    EXPECT_EQ(path.Class(), QStringLiteral("Win32_Process"));
    EXPECT_EQ(path.Server(), QStringLiteral("HOST1"));
    EXPECT_EQ(path.Namespace(), QStringLiteral(R"(root\cimv2)"));
    ASSERT_EQ(path.Keys().size(), 1u);
    EXPECT_EQ(path.Keys()[0].value, QStringLiteral("700"));
    EXPECT_EQ(p.Derivation_(), QStringList{QStringLiteral("CIM_Process")});

    EXPECT_THROW(connect().Get(QStringLiteral("Win32_Process.Handle=\"1\"")), WbemError);
}

TEST_F(Scripting, ClassObjectsSpawnEmptyInstances)
{
    const SWbemServices services = connect();
    const SWbemObject cls = services.Get(QStringLiteral("Win32_ProcessStartup"));
    EXPECT_TRUE(cls.data().isClass);
    const SWbemObject startup = cls.SpawnInstance_();
    EXPECT_FALSE(startup.data().isClass);
    EXPECT_TRUE(startup.Path_().Path().isEmpty());
    EXPECT_EQ(startup.Path_().Class(), QStringLiteral("Win32_ProcessStartup"));
    for (const SWbemProperty &p : startup.Properties_())
        EXPECT_TRUE(p.Value().isNull()) << qPrintable(p.Name());
    startup.Properties_().Item(QStringLiteral("ShowWindow")).SetValue(0);
    EXPECT_EQ(startup.Properties_().Item(QStringLiteral("ShowWindow")).Value(), Value::uint16(0));
    EXPECT_TRUE(cls.SpawnInstance_().Properties_().Item(QStringLiteral("ShowWindow")).Value().isNull());
    EXPECT_THROW(startup.SpawnInstance_(), WbemError);

    const SWbemObject empty = services.Get();
    EXPECT_TRUE(empty.data().isClass);
    EXPECT_EQ(empty.Properties_().Count(), 0);
    EXPECT_THROW(services.Get(QStringLiteral("NoSuchClass")), WbemError);
}

TEST_F(Scripting, MethodParametersAndCalls)
{
    const SWbemServices services = connect();
    const SWbemObject processClass = services.Get(QStringLiteral("Win32_Process"));
    const SWbemMethod create = processClass.Methods_().Item(QStringLiteral("create"));
    EXPECT_EQ(create.Name(), QStringLiteral("Create"));
    const SWbemObject inClass = create.InParameters();
    EXPECT_EQ(inClass.data().className, QStringLiteral("__PARAMETERS"));
    EXPECT_EQ(inClass.Properties_().Count(), 3);
    for (const SWbemProperty &p : inClass.Properties_())
        EXPECT_TRUE(p.Value().isNull()) << qPrintable(p.Name());

    const SWbemObject in = inClass.SpawnInstance_();
    const SWbemObject other = inClass.SpawnInstance_();
    in.Properties_().Item(QStringLiteral("CommandLine")).SetValue(QStringLiteral("cmd /C dir"));
    SWbemObject startup = services.Get(QStringLiteral("Win32_ProcessStartup")).SpawnInstance_();
    startup.Properties_().Item(QStringLiteral("ShowWindow")).SetValue(0);
    in.Properties_().Item(QStringLiteral("ProcessStartupInformation")).SetValue(startup);
    EXPECT_TRUE(other.Properties_().Item(QStringLiteral("CommandLine")).Value().isNull());

    const SWbemObject out = processClass.ExecMethod_(QStringLiteral("Create"), in);
    ASSERT_EQ(host->calls.size(), 1u);
    EXPECT_EQ(host->calls[0].path, QStringLiteral("Win32_Process"));
    EXPECT_EQ(host->calls[0].method, QStringLiteral("Create"));
    ASSERT_TRUE(host->calls[0].in);
    EXPECT_EQ(host->calls[0].in->property(QStringLiteral("CommandLine"))->value, Value::string(QStringLiteral("cmd /C dir")));
    const Value sentStartup = host->calls[0].in->property(QStringLiteral("ProcessStartupInformation"))->value;
    ASSERT_NE(sentStartup.toObject(), nullptr);
    EXPECT_EQ(sentStartup.toObject()->property(QStringLiteral("ShowWindow"))->value, Value::uint16(0));
    EXPECT_TRUE(host->calls[0].in->property(QStringLiteral("CurrentDirectory"))->value.isNull());
    EXPECT_EQ(out.Properties_().Item(QStringLiteral("ReturnValue")).Value().toUInt64(), 4096u);

    // An instance runs its methods by its relative path; the class is read from the host.
    const SWbemObject system = services.Get(QStringLiteral("Win32_Process.Handle=\"4\""));
    const SWbemObject reason = system.Methods_().Item(QStringLiteral("Terminate")).InParameters().SpawnInstance_();
    system.ExecMethod_(QStringLiteral("Terminate"), reason);
    services.ExecMethod(QStringLiteral("Win32_Process.Handle=\"700\""), QStringLiteral("Terminate"));
    ASSERT_EQ(host->calls.size(), 3u);
    EXPECT_EQ(host->calls[1].path, QStringLiteral("Win32_Process.Handle=\"4\""));
    EXPECT_EQ(host->calls[1].in->properties.size(), 1u);
    EXPECT_FALSE(host->calls[2].in);

    EXPECT_THROW(processClass.Methods_().Item(QStringLiteral("Fly")), WbemError);
    EXPECT_THROW(SWbemObject(ObjectData()).ExecMethod_(QStringLiteral("Create")), WbemError);
}

TEST_F(Scripting, PutSendsTheChangedDataAndCopiesShareIt)
{
    const SWbemServices services = connect();
    const SWbemObject p = services.Get(QStringLiteral("Win32_Process.Handle=\"700\""));
    const SWbemObject sameObject = p;
    const SWbemObject clone = p.Clone_();
    sameObject.Properties_().Item(QStringLiteral("Priority")).SetValue(QStringLiteral("13"));
    p.Properties_().Item(QStringLiteral("Flags")).SetValue(QStringList{QStringLiteral("1"), QStringLiteral("2")});

    const SWbemObjectPath put = p.Put_(wbemChangeFlagUpdateOnly);
    ASSERT_EQ(host->puts.size(), 1u);
    const ObjectData &sent = host->puts[0];
    EXPECT_EQ(sent.relPath, QStringLiteral("Win32_Process.Handle=\"700\""));
    EXPECT_EQ(sent.property(QStringLiteral("Priority"))->value, Value::uint32(13));
    EXPECT_EQ(sent.property(QStringLiteral("Flags"))->value,
              Value::array(CimType::UInt16, {Value::uint16(1), Value::uint16(2)}));
    EXPECT_EQ(sent.property(QStringLiteral("Name"))->value, Value::string(QStringLiteral("svchost.exe")));
    EXPECT_EQ(put.Path(), QStringLiteral(R"(\\HOST1\root\cimv2:Win32_Process=@)"));
    EXPECT_TRUE(put.IsSingleton());

    EXPECT_EQ(clone.Properties_().Item(QStringLiteral("Priority")).Value(), Value::uint32(8));

    p.Delete_();
    EXPECT_EQ(host->deletes, std::vector<QString>{QStringLiteral("Win32_Process.Handle=\"700\"")});
}

// Objects that hold the same data (two elements of one answer, a clone, objects over one embedded
// value, an object and the value it was written into) read it without a copy; a write through
// one of them changes that one alone, never the other holder or the answer it came from.
TEST_F(Scripting, AWriteChangesOnlyTheObjectWrittenThrough)
{
    const SWbemServices services = connect();
    const QString query = QStringLiteral("SELECT * FROM Win32_Process");
    const Value embedded = Value::object(process("55", "embedded.exe"));
    struct Holders {
        SWbemObject written;
        SWbemObject other;
        std::function<Value()> source;   // what the data came from, read anew
    };
    const auto priorityOf = [](const SWbemObject &o) { return o.Properties_().Item(QStringLiteral("Priority")).Value(); };
    const SWbemObjectSet set = services.ExecQuery(query);
    const auto fromSet = [&] { return priorityOf(set.ItemIndex(1)); };
    struct Case {
        const char *label;
        std::function<Holders()> make;
    };
    const std::vector<Case> cases = {
        {"two reads of one element", [&] { return Holders{set.ItemIndex(1), set.ItemIndex(1), fromSet}; }},
        {"an element and the same one enumerated",
         [&] {
             auto it = set.begin();
             ++it;
             return Holders{set.ItemIndex(1), *it, fromSet};
         }},
        {"an element and its clone", [&] { const SWbemObject o = set.ItemIndex(1); return Holders{o, o.Clone_(), fromSet}; }},
        {"a clone and its element", [&] { const SWbemObject o = set.ItemIndex(1); return Holders{o.Clone_(), o, fromSet}; }},
        {"an element and a second answer's",
         [&] { return Holders{set.ItemIndex(1), services.ExecQuery(query).ItemIndex(1), fromSet}; }},
        {"two objects over one embedded value",
         [&] {
             return Holders{SWbemObject(embedded.sharedObject()), SWbemObject(embedded.sharedObject()),
                            [&] { return embedded.toObject()->property(QStringLiteral("Priority"))->value; }};
         }},
        {"an object and the value it was written into",
         [&] {
             const SWbemObject parameters = services.Get(QStringLiteral("Win32_Process"))
                                                .Methods_().Item(QStringLiteral("Create")).InParameters().SpawnInstance_();
             const SWbemObject info = SWbemObject(process("56", "startup.exe"));
             parameters.Properties_().Item(QStringLiteral("ProcessStartupInformation")).SetValue(info);
             const auto held = [parameters] {
                 return parameters.Properties_().Item(QStringLiteral("ProcessStartupInformation")).Value();
             };
             return Holders{info, SWbemObject(held().sharedObject()),
                            [held] { return held().toObject()->property(QStringLiteral("Priority"))->value; }};
         }},
    };
    for (const Case &c : cases) {
        const Holders h = c.make();
        h.written.Properties_().Item(QStringLiteral("Priority")).SetValue(13);
        EXPECT_EQ(priorityOf(h.written), Value::uint32(13)) << c.label;
        EXPECT_EQ(priorityOf(h.other), Value::uint32(8)) << c.label;
        EXPECT_EQ(h.source(), Value::uint32(8)) << c.label;
        // The other holder writes in turn: its own copy, not the first one's.
        h.other.Properties_().Item(QStringLiteral("Priority")).SetValue(21);
        EXPECT_EQ(priorityOf(h.written), Value::uint32(13)) << c.label;
        EXPECT_EQ(priorityOf(h.other), Value::uint32(21)) << c.label;
        EXPECT_EQ(h.source(), Value::uint32(8)) << c.label;
    }
    EXPECT_EQ(host->answers[query].objects[1].property(QStringLiteral("Priority"))->value, Value::uint32(8));
}

TEST_F(Scripting, AssociationQueriesAreWqlTexts)
{
    const SWbemServices services = connect();
    const QString path = QStringLiteral(R"(Win32_Process.Handle="4")");
    host->answers[QStringLiteral(R"(ASSOCIATORS OF {Win32_Process.Handle="4"} WHERE AssocClass = Win32_SystemProcesses ResultClass = Win32_ComputerSystem ResultRole = GroupComponent Role = PartComponent)")] = {};
    host->answers[QStringLiteral(R"(REFERENCES OF {Win32_Process.Handle="4"} WHERE ResultClass = Win32_SystemProcesses Role = PartComponent)")] = {};
    host->answers[QStringLiteral(R"(ASSOCIATORS OF {Win32_Process.Handle="4"})")] = {};

    const SWbemObject system = services.Get(path);
    EXPECT_EQ(system.Associators_(QStringLiteral("Win32_SystemProcesses"), QStringLiteral("Win32_ComputerSystem"),
                                  QStringLiteral("GroupComponent"), QStringLiteral("PartComponent")).Count(), 0);
    EXPECT_EQ(system.References_(QStringLiteral("Win32_SystemProcesses"), QStringLiteral("PartComponent")).Count(), 0);
    EXPECT_EQ(services.AssociatorsOf(path).Count(), 0);
    EXPECT_EQ(SWbemServices::associatorsQuery(path, QString(), QStringLiteral("CIM_DataFile"), QString(), QString(), true,
                                              false, QStringLiteral("Association"), QString()),
              QStringLiteral(R"(ASSOCIATORS OF {Win32_Process.Handle="4"} WHERE ResultClass = CIM_DataFile ClassDefsOnly RequiredAssocQualifier = Association)"));
    EXPECT_EQ(SWbemServices::referencesQuery(path, QString(), QString(), false, true, QString()),
              QStringLiteral(R"(REFERENCES OF {Win32_Process.Handle="4"} WHERE SchemaOnly)"));
}

TEST_F(Scripting, GetTextWritesCimXml)
{
    const SWbemObject p = connect().Get(QStringLiteral("Win32_Process.Handle=\"4\""));
    const QString text = p.GetText_(wbemObjectTextFormatCIMDTD20);
    EXPECT_TRUE(text.startsWith(QStringLiteral("<INSTANCE CLASSNAME=\"Win32_Process\">")));
    EXPECT_TRUE(Value::object(objectFromCimXml(text)) == Value::object(p.data()));
    EXPECT_THROW(p.GetText_(3), WbemError);
    EXPECT_THROW(SWbemObject().GetText_(), WbemError);
}

} // namespace
