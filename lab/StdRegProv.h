#pragma once
// StdRegProv, the registry provider a host offers in root\default and root\CIMV2: static methods
// over the host's registry with the Win32 error codes as ReturnValue (0 done, 2 not found,
// 5 access denied, 6 a hive handle the host does not know).
#include "lab/HostState.h"
#include "lab/Repository.h"

namespace lab {

constexpr uint32_t kHkeyClassesRoot = 2147483648u;
constexpr uint32_t kHkeyCurrentUser = 2147483649u;
constexpr uint32_t kHkeyLocalMachine = 2147483650u;
constexpr uint32_t kHkeyUsers = 2147483651u;
constexpr uint32_t kHkeyCurrentConfig = 2147483653u;
constexpr uint32_t kHkeyDynData = 2147483654u;

// Binds GetStringValue, SetStringValue, EnumKey, EnumValues, CreateKey and DeleteValue.
void bindStdRegProv(Repository &repository, HostState &host);

} // namespace lab
