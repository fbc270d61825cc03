// Kiro's command line: each argument one key=value pair, keys without regard to case, the first
// value wins, matching quotes removed, the local host's names, ports that are no number.
#include "kiro/KiroCommandLine.h"

#include <gtest/gtest.h>

using kiro::KiroCommandLine;
using kiro::parseKiroCommandLine;

namespace {

const QString kLocal = QStringLiteral("pc1.lab.example");

struct Case {
    const char *what;
    QStringList arguments;
    std::function<void(const KiroCommandLine &)> check;
};

} // namespace

TEST(KiroCommandLineTest, Table)
{
    const Case cases[] = {
        {"key case", {"host=HV1", "USERNAME=u", "vmName=abc"}, [](const KiroCommandLine &r) {
             EXPECT_EQ(r.host, "HV1");
             EXPECT_EQ(r.userName, "u");
             EXPECT_EQ(r.vmName, "abc");
         }},
        {"first value wins", {"Host=first", "HOST=second"}, [](const KiroCommandLine &r) { EXPECT_EQ(r.host, "first"); }},
        {"quotes removed", {"VMName='abc'", "Username=\"LAB\\a b\"", "Password=\"x'"}, [](const KiroCommandLine &r) {
             EXPECT_EQ(r.vmName, "abc");
             EXPECT_EQ(r.userName, "LAB\\a b");
             EXPECT_EQ(r.password, "\"x'");   // quotes that do not match stay
         }},
        {"a lone quote stays", {"VMName=\""}, [](const KiroCommandLine &r) { EXPECT_EQ(r.vmName, "\""); }},
        {"dot is the local computer", {"Host=."}, [](const KiroCommandLine &r) { EXPECT_EQ(r.host, kLocal); }},
        {"localhost in any case", {"Host=LocalHost"}, [](const KiroCommandLine &r) { EXPECT_EQ(r.host, kLocal); }},
        {"quoted dot", {"Host=\".\""}, [](const KiroCommandLine &r) { EXPECT_EQ(r.host, kLocal); }},
        {"a port that is no number", {"Port=abc"}, [](const KiroCommandLine &r) { EXPECT_FALSE(r.port); }},
        {"a port", {"port=3390"}, [](const KiroCommandLine &r) { EXPECT_EQ(r.port, 3390); }},
        {"unknown keys", {"Colour=red", "Host=HV1"}, [](const KiroCommandLine &r) {
             EXPECT_EQ(r.host, "HV1");
             EXPECT_FALSE(r.hasUserName);
         }},
        {"an argument without =", {"HV1", "=x", "Username=u"}, [](const KiroCommandLine &r) {
             EXPECT_FALSE(r.hasHost);
             EXPECT_EQ(r.userName, "u");
         }},
        {"a value holding = and blanks", {"Password=a=b c"}, [](const KiroCommandLine &r) { EXPECT_EQ(r.password, "a=b c"); }},
        {"start and full screen only for 1", {"StartVM=1", "FullScreen=yes"}, [](const KiroCommandLine &r) {
             EXPECT_TRUE(r.startVM);
             EXPECT_FALSE(r.fullScreen);
         }},
        {"connection bar: 0 and 2 untick", {"PinConnectionBar=0", "ShowConnectionBar=2"}, [](const KiroCommandLine &r) {
             EXPECT_FALSE(r.pinConnectionBar);
             EXPECT_FALSE(r.showConnectionBar);
         }},
        {"connection bar: no number counts as 1", {"PinConnectionBar=x"}, [](const KiroCommandLine &r) {
             EXPECT_TRUE(r.pinConnectionBar);
             EXPECT_TRUE(r.showConnectionBar);
         }},
        {"element name quote-trimmed", {"ElementName=' WEB01 '"}, [](const KiroCommandLine &r) { EXPECT_EQ(r.elementName, " WEB01 "); }},
        {"nothing", {}, [](const KiroCommandLine &r) {
             EXPECT_FALSE(r.hasHost);
             EXPECT_FALSE(r.port);
             EXPECT_TRUE(r.pinConnectionBar);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.check(parseKiroCommandLine(c.arguments, kLocal));
    }
}
