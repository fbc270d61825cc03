#include "lab/ReleaseSchema.h"

#include <map>
#include <mutex>

namespace lab {

namespace {

QStringList missingClasses(const QString &schemaName, Generation generation)
{
    if (schemaName == QLatin1String("cimv2") && generation == Generation::W2008)
        return {QStringLiteral("Win32_PerfFormattedData_Counters_ProcessorInformation")};
    return {};
}

} // namespace

std::shared_ptr<const Schema> releaseSchema(const QString &schemaName, Generation generation)
{
    const QStringList missing = missingClasses(schemaName, generation);
    if (missing.isEmpty())
        return Schema::embedded(schemaName);
    static std::mutex mutex;
    static std::map<std::pair<QString, int>, std::shared_ptr<const Schema>> cache;
    std::lock_guard lock(mutex);
    auto &schema = cache[{schemaName, int(generation)}];
    if (!schema)
        schema = Schema::embedded(schemaName)->without(missing);
    return schema;
}

} // namespace lab
