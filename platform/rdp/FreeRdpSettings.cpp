/*
 * Copies the connection's values into the library's settings as one chain of && steps, so the
 * first refused value stops the writing and makes the result false. Credentials and the console
 * service's fields are written only when the connection has them; most of the rest are fixed
 * choices for security, drawing and codecs.
 */
#include "platform/rdp/FreeRdpSettings.h"

namespace platform::rdp {

namespace {

bool setText(rdpSettings *settings, size_t id, const QString &value)
{
    // The UTF-8 temporary lives until this call ends, which is enough because the library's setter
    // keeps its own copy.
    return freerdp_settings_set_string(settings, id, value.toUtf8().constData());
}

} // namespace

bool applyConnectionSettings(const RdpConnectionSettings &c, rdpSettings *s)
{
    bool ok = setText(s, FreeRDP_ServerHostname, c.hostname) &&
              freerdp_settings_set_uint32(s, FreeRDP_ServerPort, c.port);
    // Credentials only when given: an empty name or password would be sent as such.
    if (!c.userName.isEmpty())
        ok = ok && setText(s, FreeRDP_Username, c.userName);
    if (!c.password.isEmpty())
        ok = ok && setText(s, FreeRDP_Password, c.password);
    if (!c.domain.isEmpty())
        ok = ok && setText(s, FreeRDP_Domain, c.domain);
    // A console connection names its machine in the blob, sent ahead of the session; a host
    // connection leaves these four settings at the library's defaults.
    if (c.vmConsole) {
        ok = ok && freerdp_settings_set_bool(s, FreeRDP_VmConnectMode, TRUE) &&
             freerdp_settings_set_bool(s, FreeRDP_SendPreconnectionPdu, TRUE) &&
             setText(s, FreeRDP_PreconnectionBlob, c.preconnectionBlob) &&
             setText(s, FreeRDP_AuthenticationServiceClass, c.authenticationServiceClass);
    }
    // TLS stays on whether or not c.nla adds CredSSP, and the older RDP security is off. With
    // automatic reconnection off, a dropped link ends the session.
    ok = ok && freerdp_settings_set_bool(s, FreeRDP_NegotiateSecurityLayer, c.negotiateSecurityLayer) &&
         freerdp_settings_set_bool(s, FreeRDP_NlaSecurity, c.nla) &&
         freerdp_settings_set_bool(s, FreeRDP_TlsSecurity, TRUE) &&
         freerdp_settings_set_bool(s, FreeRDP_RdpSecurity, FALSE) &&
         freerdp_settings_set_bool(s, FreeRDP_ExtSecurity, FALSE) &&
         freerdp_settings_set_bool(s, FreeRDP_IgnoreCertificate, c.ignoreCertificate) &&
         // Frames drawn by the library into memory and handed to the widget.
         freerdp_settings_set_bool(s, FreeRDP_SoftwareGdi, TRUE) &&
         freerdp_settings_set_uint32(s, FreeRDP_ColorDepth, 32) &&
         freerdp_settings_set_bool(s, FreeRDP_SupportGraphicsPipeline, FALSE) &&
         freerdp_settings_set_bool(s, FreeRDP_SurfaceCommandsEnabled, TRUE) &&
         freerdp_settings_set_bool(s, FreeRDP_SurfaceFrameMarkerEnabled, TRUE) &&
         freerdp_settings_set_bool(s, FreeRDP_FastPathOutput, TRUE) &&
         freerdp_settings_set_bool(s, FreeRDP_RemoteFxCodec, FALSE) &&
         freerdp_settings_set_bool(s, FreeRDP_NSCodec, FALSE) &&
         freerdp_settings_set_bool(s, FreeRDP_AutoReconnectionEnabled, FALSE) &&
         freerdp_settings_set_uint32(s, FreeRDP_DesktopWidth, uint32_t(c.desktopWidth)) &&
         freerdp_settings_set_uint32(s, FreeRDP_DesktopHeight, uint32_t(c.desktopHeight));
    return ok;
}

} // namespace platform::rdp
