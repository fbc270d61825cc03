// The settings a console connection hands to FreeRDP, read back from FreeRDP's own settings
// object without connecting.
#include "platform/rdp/FreeRdpSettings.h"
#include "platform/rdp/RdpEndpoints.h"

#include <freerdp/settings.h>
#include <gtest/gtest.h>

#include <memory>

using namespace platform::rdp;

namespace {

struct FreeRdpSettings {
    std::unique_ptr<rdpSettings, decltype(&freerdp_settings_free)> s{freerdp_settings_new(0), &freerdp_settings_free};
    QString text(size_t id) const { return QString::fromUtf8(freerdp_settings_get_string(s.get(), id)); }
    bool flag(size_t id) const { return freerdp_settings_get_bool(s.get(), id); }
    uint32_t number(size_t id) const { return freerdp_settings_get_uint32(s.get(), id); }
};

FreeRdpSettings applied(const RdpConnectionSettings &c)
{
    FreeRdpSettings f;
    EXPECT_TRUE(applyConnectionSettings(c, f.s.get()));
    return f;
}

class RdpConnectionSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { publishEndpoint(QStringLiteral("hv-lab"), kVmConsolePort, {QStringLiteral("127.0.0.1"), 40123}); }
    void TearDown() override { withdrawEndpoint(QStringLiteral("HV-LAB"), kVmConsolePort); }
};

} // namespace

TEST_F(RdpConnectionSettingsTest, PortTextIsANumberOr2179)
{
    struct Case { const char *text; quint16 port; };
    for (const Case &c : {Case{"2179", 2179}, Case{"3389", 3389}, Case{" 3390 ", 3390}, Case{"abc", 2179},
                          Case{"", 2179}, Case{"0", 2179}, Case{"70000", 2179}, Case{"-1", 2179}})
        EXPECT_EQ(rdpPortFromText(QString::fromLatin1(c.text)), c.port) << c.text;
}

TEST_F(RdpConnectionSettingsTest, MachineConsoleOnALabEndpoint)
{
    const FreeRdpSettings f = applied(consoleConnectionSettings(QStringLiteral("HV-Lab"), QStringLiteral("2179"),
                                                                QStringLiteral("LAB\\admin"), QStringLiteral("secret"),
                                                                QStringLiteral("6A1C42E1-93F1-4E4B-9C1E-0B3C8E2B7D10")));
    EXPECT_EQ(f.text(FreeRDP_ServerHostname), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.number(FreeRDP_ServerPort), 40123u);
    EXPECT_EQ(f.text(FreeRDP_Username), QStringLiteral("LAB\\admin"));
    EXPECT_EQ(f.text(FreeRDP_Password), QStringLiteral("secret"));
    EXPECT_TRUE(f.flag(FreeRDP_SendPreconnectionPdu));
    EXPECT_TRUE(f.flag(FreeRDP_VmConnectMode));
    EXPECT_EQ(f.text(FreeRDP_PreconnectionBlob), QStringLiteral("6A1C42E1-93F1-4E4B-9C1E-0B3C8E2B7D10"));
    EXPECT_EQ(f.text(FreeRDP_AuthenticationServiceClass), QStringLiteral("Microsoft Virtual Console Service"));
    EXPECT_FALSE(f.flag(FreeRDP_NegotiateSecurityLayer));
    EXPECT_TRUE(f.flag(FreeRDP_IgnoreCertificate));   // the lab's own certificate
    EXPECT_TRUE(f.flag(FreeRDP_TlsSecurity));
    EXPECT_FALSE(f.flag(FreeRDP_NlaSecurity));
    EXPECT_TRUE(f.flag(FreeRDP_SoftwareGdi));
    EXPECT_EQ(f.number(FreeRDP_ColorDepth), 32u);
    EXPECT_FALSE(f.flag(FreeRDP_SupportGraphicsPipeline));
    EXPECT_TRUE(f.flag(FreeRDP_SurfaceCommandsEnabled));
    EXPECT_TRUE(f.flag(FreeRDP_SurfaceFrameMarkerEnabled));
}

TEST_F(RdpConnectionSettingsTest, UnpublishedHostIsDialledByNameWithItsPortAndCertificateChecked)
{
    struct Case { const char *port; uint32_t expected; };
    for (const Case &c : {Case{"2179", 2179}, Case{"3389", 3389}, Case{"not a port", 2179}}) {
        const FreeRdpSettings f = applied(consoleConnectionSettings(QStringLiteral("hv9.example.com"), QString::fromLatin1(c.port),
                                                                    {}, {}, QStringLiteral("GUID")));
        EXPECT_EQ(f.text(FreeRDP_ServerHostname), QStringLiteral("hv9.example.com"));
        EXPECT_EQ(f.number(FreeRDP_ServerPort), c.expected) << c.port;
        EXPECT_FALSE(f.flag(FreeRDP_IgnoreCertificate));
        EXPECT_TRUE(f.flag(FreeRDP_NlaSecurity));
    }
}

TEST_F(RdpConnectionSettingsTest, ALabHostOnAnotherPortIsNotTheLabsEndpoint)
{
    // The lab serves the console service's port; a host whose RDP port says otherwise goes to DNS.
    const FreeRdpSettings f = applied(consoleConnectionSettings(QStringLiteral("hv-lab"), QStringLiteral("3389"), {}, {}, QStringLiteral("G")));
    EXPECT_EQ(f.text(FreeRDP_ServerHostname), QStringLiteral("hv-lab"));
    EXPECT_EQ(f.number(FreeRDP_ServerPort), 3389u);
}

TEST_F(RdpConnectionSettingsTest, EmptyCredentialsAreNotSet)
{
    const FreeRdpSettings f = applied(consoleConnectionSettings(QStringLiteral("hv-lab"), QStringLiteral("2179"), {}, {}, QStringLiteral("G")));
    EXPECT_EQ(freerdp_settings_get_string(f.s.get(), FreeRDP_Username), nullptr);
    EXPECT_EQ(freerdp_settings_get_string(f.s.get(), FreeRDP_Password), nullptr);
    EXPECT_EQ(freerdp_settings_get_string(f.s.get(), FreeRDP_Domain), nullptr);

    const FreeRdpSettings onlyUser = applied(consoleConnectionSettings(QStringLiteral("hv-lab"), QStringLiteral("2179"),
                                                                       QStringLiteral("admin"), {}, QStringLiteral("G")));
    EXPECT_EQ(onlyUser.text(FreeRDP_Username), QStringLiteral("admin"));
    EXPECT_EQ(freerdp_settings_get_string(onlyUser.s.get(), FreeRDP_Password), nullptr);
}

TEST_F(RdpConnectionSettingsTest, HostConnectionSendsNoBlobNorServiceClass)
{
    const FreeRdpSettings f = applied(hostConnectionSettings(QStringLiteral("hv-lab"), QStringLiteral("2179"),
                                                             QStringLiteral("admin"), QStringLiteral("pw")));
    EXPECT_EQ(f.text(FreeRDP_ServerHostname), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.number(FreeRDP_ServerPort), 40123u);
    EXPECT_FALSE(f.flag(FreeRDP_SendPreconnectionPdu));
    EXPECT_FALSE(f.flag(FreeRDP_VmConnectMode));
    EXPECT_EQ(freerdp_settings_get_string(f.s.get(), FreeRDP_PreconnectionBlob), nullptr);
    EXPECT_EQ(freerdp_settings_get_string(f.s.get(), FreeRDP_AuthenticationServiceClass), nullptr);
    EXPECT_EQ(f.text(FreeRDP_Username), QStringLiteral("admin"));
}
