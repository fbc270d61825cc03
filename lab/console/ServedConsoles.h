#pragma once
// The consoles of a served lab, as plain data: the server lists where its console service
// listens, and a client publishes those endpoints in its own process so that its consoles find them.
#include "lab/console/ConsoleService.h"

#include <QJsonArray>

namespace lab {

QJsonArray consoleEndpoints(const ConsoleService &service);
// Publishes each well-formed entry; answers how many were published.
int publishConsoleEndpoints(const QJsonArray &endpoints);

} // namespace lab
