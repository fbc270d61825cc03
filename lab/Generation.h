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

// By release: Windows Server 2008 R2 and later, 2012 and later (a host without Hyper-V is 2012 R2).
inline bool isAtLeast2008R2(Generation g) { return g != Generation::W2008; }
inline bool isAtLeast2012(Generation g)
{
    return g == Generation::W2012 || g == Generation::W2012R2 || g == Generation::None;
}
std::optional<Generation> generationFromKey(const QString &key);   // case-insensitive
QString generationKeys();   // "2008, 2008R2, ..." for messages

} // namespace lab
