#include "lab/ReleaseSchema.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace lab {

namespace {

struct Missing {
    QStringList classes;
    std::vector<std::pair<QString, QString>> properties;   // class, property
    bool empty() const { return classes.isEmpty() && properties.empty(); }
};

Missing missingOn(const QString &schemaName, Generation generation)
{
    Missing missing;
    if (schemaName != QLatin1String("cimv2"))
        return missing;
    if (generation == Generation::W2008)
        missing.classes << QStringLiteral("Win32_PerfFormattedData_Counters_ProcessorInformation");
    if (!isAtLeast2012(generation))
        missing.properties.emplace_back(QStringLiteral("Win32_ComputerSystem"), QStringLiteral("HypervisorPresent"));
    return missing;
}

} // namespace

std::shared_ptr<const Schema> releaseSchema(const QString &schemaName, Generation generation)
{
    const Missing missing = missingOn(schemaName, generation);
    if (missing.empty())
        return Schema::embedded(schemaName);
    static std::mutex mutex;
    static std::map<std::pair<QString, int>, std::shared_ptr<const Schema>> cache;
    std::lock_guard lock(mutex);
    auto &schema = cache[{schemaName, int(generation)}];
    if (!schema) {
        schema = Schema::embedded(schemaName)->without(missing.classes);
        for (const auto &[className, property] : missing.properties)
            schema = schema->without(className, property);
    }
    return schema;
}

} // namespace lab
