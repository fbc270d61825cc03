#pragma once
// Msvm_ImageManagementService of both virtualization namespaces, over the host's virtual hard disk
// files (VirtualDiskFiles.h). root\virtualization makes VHD files with CreateFixedVirtualHardDisk
// and CreateDynamicVirtualHardDisk and describes one with GetVirtualHardDiskInfo (an embedded
// Msvm_VirtualHardDiskInfo); root\virtualization\v2 makes VHD and VHDX files from an embedded
// Msvm_VirtualHardDiskSettingData with CreateVirtualHardDisk and describes one with
// GetVirtualHardDiskSettingData and GetVirtualHardDiskState. Both merge a differencing disk into a
// disk below it with MergeVirtualHardDisk.
//
// A creation or merge the host takes answers 4096 with a job of the host: a fixed disk's creation
// runs longer the larger the disk, a dynamic one's briefly. Refusals answer the documented codes:
// 32773 (Invalid parameter) for a size that is no multiple of 512, an extension that does not
// match the format or a merge outside the source's chain, 32770 (Not supported) for a VHDX on
// root\virtualization, 32779 (File not found) for a folder or disk the host does not have, 32775
// (Invalid state) for a merge of a disk a running machine uses. A file that exists already lets
// the creation's job fail, as a host does.
#include "lab/HostState.h"
#include "lab/Repository.h"
#include "lab/Virtualization.h"

namespace lab {

void bindImageManagement(Repository &repository, HostState &host, VirtualizationVersion version);

// The creation job's running time on the lab clock.
int64_t diskCreationRunningMs(bool fixed, uint64_t maxInternalSize);

} // namespace lab
