#pragma once
// Writing a value into a typed property converts it as the scripting API converts variants:
// numbers, Booleans and texts into one another, texts into date-times and references. What has
// no conversion (a text that is no number, a number out of the type's range, a scalar for an
// array) raises WbemError::typeMismatch().
#include "wmi/CimValue.h"

namespace wmi {

Value coerceValue(const Value &value, CimType type, bool isArray);

} // namespace wmi
