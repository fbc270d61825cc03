#pragma once
// The scripting API's flag and level constants under their own names.

namespace wmi {

enum WbemFlagEnum : int {
    wbemFlagReturnWhenComplete = 0,
    wbemFlagBidirectional = 0,
    wbemFlagReturnImmediately = 16,
    wbemFlagForwardOnly = 32,
    wbemFlagNoErrorObject = 64,
    wbemFlagReturnErrorObject = 0,
    wbemFlagSendStatus = 128,
    wbemFlagDontSendStatus = 0,
    wbemFlagUseAmendedQualifiers = 0x20000,
};

enum WbemConnectOptionsEnum : int {
    wbemConnectFlagUseMaxWait = 128,
};

enum WbemChangeFlagEnum : int {
    wbemChangeFlagCreateOrUpdate = 0,
    wbemChangeFlagUpdateOnly = 1,
    wbemChangeFlagCreateOnly = 2,
};

enum WbemObjectTextFormatEnum : int {
    wbemObjectTextFormatCIMDTD20 = 1,
    wbemObjectTextFormatWMIDTD20 = 2,
};

enum WbemAuthenticationLevelEnum : int {
    wbemAuthenticationLevelDefault = 0,
    wbemAuthenticationLevelNone = 1,
    wbemAuthenticationLevelConnect = 2,
    wbemAuthenticationLevelCall = 3,
    wbemAuthenticationLevelPkt = 4,
    wbemAuthenticationLevelPktIntegrity = 5,
    wbemAuthenticationLevelPktPrivacy = 6,
};

enum WbemImpersonationLevelEnum : int {
    wbemImpersonationLevelAnonymous = 1,
    wbemImpersonationLevelIdentify = 2,
    wbemImpersonationLevelImpersonate = 3,
    wbemImpersonationLevelDelegate = 4,
};

// Security settings of a locator; a connection takes them over when it is made. Without a
// setting the platform's defaults apply: default authentication, impersonate.
struct SWbemSecurity {
    int AuthenticationLevel = wbemAuthenticationLevelDefault;
    int ImpersonationLevel = wbemImpersonationLevelImpersonate;
};

} // namespace wmi
