#pragma once
// What a host's Windows generation decides: its version texts and which virtualization
// namespaces it serves.
#include <QString>

#include <optional>

namespace lab {

enum class Generation { W2008, W2008R2, W2008R2SP1, W2012, W2012R2, None };

struct GenerationInfo {
    Generation generation;
    const char *key;          // as written in a lab file: "2008", "2008R2", ...
    const char *version;      // Win32_OperatingSystem.Version
    const char *buildNumber;
    const char *caption;      // Win32_OperatingSystem.Caption, as the release writes it
    const char *csdVersion;   // service pack text, or nullptr
    int servicePackMajor;
    bool servesV1;            // root\virtualization
    bool servesV2;            // root\virtualization\v2
};

const GenerationInfo &generationInfo(Generation g);
std::optional<Generation> generationFromKey(const QString &key);   // case-insensitive
QString generationKeys();   // "2008, 2008R2, ..." for messages

} // namespace lab
