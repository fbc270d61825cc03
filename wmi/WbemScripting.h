#pragma once
// The scripting object model in one include.
#include "wmi/CimValue.h"
#include "wmi/ObjectPath.h"
#include "wmi/SWbemLocator.h"
#include "wmi/SWbemObject.h"
#include "wmi/SWbemObjectSet.h"
#include "wmi/SWbemServices.h"
#include "wmi/ValueText.h"
#include "wmi/WbemConstants.h"
#include "wmi/WbemError.h"
