#pragma once
// The Hyper-V module's cmdlets a lab host of the 2012 generation knows, with object pipelines:
// Get-VM, Get-VMSnapshot, Where-Object (a $_.Id -eq test), Checkpoint-VM, Remove-VMSnapshot,
// Restore-VMSnapshot and Set-VMMemory. On older hosts they are unknown terms.
#include "lab/Cmdlets.h"

namespace lab {

const std::vector<Cmdlet> &hyperVCmdlets();

// A PowerShell size ("512MB", "1GB", "1073741824") in bytes; nullopt when it is none.
std::optional<uint64_t> powerShellBytes(const QString &text);

} // namespace lab
