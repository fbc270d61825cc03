#pragma once
// Msvm_VirtualSystemManagementService.ModifyServiceSettings of both generations: the host takes
// the default folders of an embedded Msvm_VirtualSystemManagementServiceSettingData. A request that
// is no such instance is refused with 32773 (Invalid parameter). A folder the host cannot use
// changes nothing: the 2008 generation answers 32773, the 2012 generation starts a job that fails
// with ErrorCode 32773 and an ErrorDescription that says why. Otherwise the 2008 generation answers
// at once (0) and the 2012 generation starts a job (4096); the folders change when it completes.
#include "lab/HostState.h"
#include "lab/Repository.h"
#include "lab/Virtualization.h"

#include <QStringList>

#include <optional>

namespace lab {

void bindServiceSettings(Repository &repository, HostState &host, VirtualizationVersion version);

// Why a folder cannot hold new machines or disks, as Windows words it; none when it can: it must
// be an absolute path on one of the host's fixed volumes (their letters, "C:"), whose names
// Windows allows in a path.
std::optional<QString> folderRefusal(const QString &path, const QStringList &fixedVolumes);

} // namespace lab
