#pragma once
// The CIM-XML text of an object (DMTF DSP0201, the form of GetText_ with text format 1) and the
// way back. Path and derivation travel as the system properties __PATH, __NAMESPACE, __SERVER,
// __DERIVATION and __RELPATH when the object has them.
#include "wmi/ObjectData.h"

#include <QString>

namespace wmi {

// Throws WbemError::invalidParameter() for a reference value that is no object path.
QString toCimXml(const ObjectData &object);
// Throws WbemError::invalidParameter() for a text that is not an INSTANCE (or CLASS) element.
ObjectData objectFromCimXml(const QString &text);

} // namespace wmi
