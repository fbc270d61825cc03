#pragma once
// Object paths as a Windows host writes and reads them:
//   \\SERVER\root\virtualization\v2:Msvm_ComputerSystem.CreationClassName="Msvm_ComputerSystem",Name="..."
// Keys of a relative path stand in alphabetical order; strings are quoted with \" and \\ escaped.
#include "wmi/CimValue.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace lab::paths {

struct KeyValue {
    QString name;
    QString text;      // the value with quotes and escapes removed
    bool quoted = false;
};

struct Parsed {
    QString server;        // empty for a relative path
    QString nameSpace;     // empty for a relative path
    QString className;
    std::vector<KeyValue> keys;
    bool singleton = false;   // Class=@
};

std::optional<Parsed> parse(const QString &path);

QString relPath(const QString &className, std::vector<std::pair<QString, wmi::Value>> keys, bool singleton);
QString fullPath(const QString &server, const QString &nameSpace, const QString &relPath);

} // namespace lab::paths
