#pragma once
// The classes of root\CIMV2 that a host answers per query (ping, event-log records) rather than
// from its repository: this tells a query of such a class apart.
#include "lab/wql/Wql.h"

#include <QString>

#include <optional>

namespace lab {

// The SELECT of className in root\CIMV2 (nameSpaceKey as Host::namespaceKey gives it), or none: a
// query of another namespace or class, or one that does not parse (the ordinary route then raises
// the host's error).
std::optional<wql::SelectQuery> perQuerySelect(const QString &nameSpaceKey, const QString &wql,
                                               const QString &className);

} // namespace lab
