#pragma once
// Msvm_VirtualSystemManagementService.ModifyServiceSettings of both generations: the host takes
// the default folders of an embedded Msvm_VirtualSystemManagementServiceSettingData. A folder that
// is not usable on the host is refused with 32773 (Invalid parameter) and nothing changes. The
// 2008 generation answers at once (0); the 2012 generation starts a job (4096) and the folders
// change when it completes.
#include "lab/HostState.h"
#include "lab/Repository.h"
#include "lab/Virtualization.h"

namespace lab {

void bindServiceSettings(Repository &repository, HostState &host, VirtualizationVersion version);

// A folder new machines or disks can go to: an absolute path on one of the host's drives (C:),
// whose names Windows allows in a path.
bool usableHostFolder(const QString &path);

} // namespace lab
