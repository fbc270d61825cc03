#include "lab/Generation.h"

#include <QStringList>

namespace lab {

namespace {
// A host without Hyper-V runs the newest release here.
const GenerationInfo kGenerations[] = {
    {Generation::W2008, "2008", "6.0.6002", "6002", "Microsoft\u00AE Windows Server\u00AE 2008 Enterprise ",
     "Service Pack 2", 2, true, false},
    {Generation::W2008R2, "2008R2", "6.1.7600", "7600", "Microsoft Windows Server 2008 R2 Enterprise ", nullptr, 0,
     true, false},
    {Generation::W2008R2SP1, "2008R2SP1", "6.1.7601", "7601", "Microsoft Windows Server 2008 R2 Enterprise ",
     "Service Pack 1", 1, true, false},
    {Generation::W2012, "2012", "6.2.9200", "9200", "Microsoft Windows Server 2012 Datacenter", nullptr, 0, true, true},
    {Generation::W2012R2, "2012R2", "6.3.9600", "9600", "Microsoft Windows Server 2012 R2 Datacenter", nullptr, 0,
     false, true},
    {Generation::None, "none", "6.3.9600", "9600", "Microsoft Windows Server 2012 R2 Standard", nullptr, 0, false,
     false},
};
} // namespace

const GenerationInfo &generationInfo(Generation g)
{
    for (const GenerationInfo &info : kGenerations) {
        if (info.generation == g)
            return info;
    }
    return kGenerations[0];
}

std::optional<Generation> generationFromKey(const QString &key)
{
    for (const GenerationInfo &info : kGenerations) {
        if (key.compare(QLatin1String(info.key), Qt::CaseInsensitive) == 0)
            return info.generation;
    }
    return std::nullopt;
}

QString generationKeys()
{
    QStringList keys;
    for (const GenerationInfo &info : kGenerations)
        keys << QLatin1String(info.key);
    return keys.join(QStringLiteral(", "));
}

} // namespace lab
