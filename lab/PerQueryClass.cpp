#include "lab/PerQueryClass.h"

#include "lab/Host.h"
#include "wmi/WbemError.h"

#include <variant>

namespace lab {

std::optional<wql::SelectQuery> perQuerySelect(const QString &nameSpaceKey, const QString &wql,
                                               const QString &className)
{
    if (nameSpaceKey != Host::namespaceKey(QStringLiteral("root\\cimv2")))
        return std::nullopt;
    wql::Query query;
    try {
        query = wql::parse(wql);
    } catch (const wmi::WbemError &) {
        return std::nullopt;
    }
    const auto *select = std::get_if<wql::SelectQuery>(&query);
    if (!select || select->className.compare(className, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return *select;
}

} // namespace lab
