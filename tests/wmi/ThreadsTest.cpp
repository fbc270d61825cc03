/*
 * Runs the scripting classes on several threads against answers held in memory. Each test fills a
 * FakeHost with results keyed by the exact query text, registers a provider for it as HOST1 in a
 * Directory, and reaches the objects through a locator, a connection and a query. The lambdas
 * capture the test's locals by reference, so the threads must be joined before the test ends.
 * Results are gathered in atomic counters or in the host's query list, and judged after the joins.
 */
#include "FakeProvider.h"

#include "wmi/WbemScripting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wmi;

namespace {

// Threads open their own connections against one directory that another thread changes.
TEST(Threads, ConnectionsOfSeveralThreadsShareOnlyTheDirectory)
{
    auto host = std::make_shared<wmitest::FakeHost>();
    QueryResult answer;
    ObjectData o;
    o.className = QStringLiteral("Win32_OperatingSystem");
    o.properties = {{QStringLiteral("Caption"), Value::string(QStringLiteral("Windows"))}};
    // The same object twice, so one query adds 2 to the counter when both captions are read
    // correctly.
    answer.objects = {o, o};
    host->answers[QStringLiteral("SELECT * FROM Win32_OperatingSystem")] = answer;
    auto directory = std::make_shared<Directory>(QStringLiteral("CONSOLE"));
    directory->add(QStringLiteral("HOST1"), std::make_shared<wmitest::FakeProvider>(host));

    std::atomic<int> read{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Locator, connection and result set are built anew in each round and belong to
                // one thread; the directory is the object they have in common with the writer
                // below.
                SWbemLocator locator(directory);
                const SWbemServices services = locator.ConnectServer(QStringLiteral("HOST1"));
                for (const SWbemObject &os : services.ExecQuery(QStringLiteral("SELECT * FROM Win32_OperatingSystem")))
                    read += VariantToText(os.Properties_().Item(QStringLiteral("Caption")).Value()) == QStringLiteral("Windows");
            }
        });
    }
    // The writer adds OTHER0 to OTHER199 and leaves HOST1 alone, so the readers' lookups must keep
    // succeeding while the directory grows. The readers pass their directory explicitly and don't
    // rely on the global one.
    threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            directory->add(QStringLiteral("OTHER%1").arg(i), std::make_shared<wmitest::FakeProvider>(host));
            Directory::installGlobal(directory);
        }
    });
    // Destroying a std::thread that is still joinable ends the process, so each one is joined, the
    // writer included.
    for (std::thread &t : threads)
        t.join();
    // Must come after the joins, since the writer would install the directory again. Without it,
    // this test's directory would stay the global one for later tests.
    Directory::installGlobal(nullptr);
    EXPECT_EQ(read.load(), 4 * 50 * 2);
}

// One object read by several threads at once: each clones it and writes its clone; the object,
// the other clones and the answer it came from keep their values.
TEST(Threads, ClonesOfOneObjectWrittenOnSeveralThreads)
{
    auto host = std::make_shared<wmitest::FakeHost>();
    QueryResult answer;
    ObjectData inner;
    inner.className = QStringLiteral("Win32_OSSettings");
    inner.properties = {{QStringLiteral("Caption"), Value::string(QStringLiteral("Windows"))}};
    ObjectData o;
    o.className = QStringLiteral("Win32_OperatingSystem");
    // The outer and the embedded object start with the same caption, so a write that leaks into
    // either one shows up as a value other than "Windows".
    o.properties = {{QStringLiteral("Caption"), Value::string(QStringLiteral("Windows"))},
                    {QStringLiteral("Settings"), Value::object(inner)}};
    answer.objects = {o};
    host->answers[QStringLiteral("SELECT * FROM Win32_OperatingSystem")] = answer;
    auto directory = std::make_shared<Directory>(QStringLiteral("CONSOLE"));
    directory->add(QStringLiteral("HOST1"), std::make_shared<wmitest::FakeProvider>(host));
    const SWbemServices services = SWbemLocator(directory).ConnectServer(QStringLiteral("HOST1"));
    const SWbemObject shared = services.ExecQuery(QStringLiteral("SELECT * FROM Win32_OperatingSystem")).ItemIndex(0);
    // Taken before the threads start; they all build their embedded objects from this one value,
    // and it is checked again at the end.
    const Value settings = shared.Properties_().Item(QStringLiteral("Settings")).Value();

    std::atomic<int> kept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs; the rest is captured by reference.
        threads.emplace_back([&, t] {
            const QString mine = QStringLiteral("Thread %1").arg(t);
            for (int i = 0; i < 50; ++i) {
                const SWbemObject clone = shared.Clone_();
                clone.Properties_().Item(QStringLiteral("Caption")).SetValue(mine);
                // Each round wraps the same underlying object again. The write through the wrapper
                // must be visible in that wrapper but must not reach the object held by settings.
                const SWbemObject embedded(settings.sharedObject());
                embedded.Properties_().Item(QStringLiteral("Caption")).SetValue(mine);
                // The conditions are joined before the addition, so a round counts 1 only if both
                // writes are read back and the shared object still says "Windows". Four threads of
                // 50 rounds give 200.
                kept += VariantToText(clone.Properties_().Item(QStringLiteral("Caption")).Value()) == mine
                        && VariantToText(embedded.Properties_().Item(QStringLiteral("Caption")).Value()) == mine
                        && VariantToText(shared.Properties_().Item(QStringLiteral("Caption")).Value()) == QStringLiteral("Windows");
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(kept.load(), 4 * 50);
    // Looks at the embedded data directly, without a wrapper, after 200 writes were made through
    // wrappers built on it.
    EXPECT_EQ(settings.toObject()->property(QStringLiteral("Caption"))->value, Value::string(QStringLiteral("Windows")));
}

// Two threads that share one object ask it for its methods at once: the class definition is
// fetched once, and both see the same methods.
TEST(Threads, MethodsOfOneObjectAskedOnTwoThreads)
{
    auto host = std::make_shared<wmitest::FakeHost>();
    ClassDef def;
    def.name = QStringLiteral("Win32_Process");
    def.methods = {MethodDef{QStringLiteral("Create"), {}, {}, true}, MethodDef{QStringLiteral("Terminate"), {}, {}, false}};
    // Stored under the same name that the object carries as its class name; the method count and
    // the lookup of "Terminate" below rest on this definition.
    host->classes[def.name] = def;
    ObjectData o;
    o.className = def.name;
    o.relPath = QStringLiteral("Win32_Process.Handle=\"4\"");
    QueryResult answer;
    answer.objects = {o};
    host->answers[QStringLiteral("SELECT * FROM Win32_Process")] = answer;
    auto directory = std::make_shared<Directory>(QStringLiteral("CONSOLE"));
    directory->add(QStringLiteral("HOST1"), std::make_shared<wmitest::FakeProvider>(host));
    const SWbemServices services = SWbemLocator(directory).ConnectServer(QStringLiteral("HOST1"));
    const SWbemObject shared = services.ExecQuery(QStringLiteral("SELECT * FROM Win32_Process")).ItemIndex(0);

    std::atomic<int> seen{0};
    // Each round asks both the shared object and a fresh clone of it, and counts 1 only if both
    // answer correctly: 2 threads of 20 rounds give 40.
    auto ask = [&] {
        for (int i = 0; i < 20; ++i)
            seen += shared.Methods_().Count() == 2 && shared.Clone_().Methods_().Item(QStringLiteral("Terminate")).Name() == "Terminate";
    };
    std::thread a(ask), b(ask);
    a.join();
    b.join();
    EXPECT_EQ(seen.load(), 40);
}

// A connection handed to another thread is used by one of them at a time.
TEST(Threads, OneConnectionUsedFromTwoThreads)
{
    auto host = std::make_shared<wmitest::FakeHost>();
    host->answers[QStringLiteral("SELECT * FROM X")] = {};
    auto directory = std::make_shared<Directory>(QStringLiteral("CONSOLE"));
    directory->add(QStringLiteral("HOST1"), std::make_shared<wmitest::FakeProvider>(host));
    const SWbemServices services = SWbemLocator(directory).ConnectServer(QStringLiteral("HOST1"));
    // The lambda refers to the one connection made above, so both threads query through it at the
    // same time. The answer is empty and its count is dropped; what matters is that each query is
    // recorded.
    auto work = [&] {
        for (int i = 0; i < 100; ++i)
            services.ExecQuery(QStringLiteral("SELECT * FROM X")).Count();
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads of 100 queries leave 200 entries; a lost entry would make the list shorter. It
    // is read after the joins, when neither thread can still add to it.
    EXPECT_EQ(host->queries.size(), 200u);
}

} // namespace
