#pragma once
// The formatted performance counters of root\CIMV2 that a host's load shows in:
// Win32_PerfFormattedData_Counters_ProcessorInformation, one instance per logical processor
// named "node,index", then "node,_Total" after each NUMA node's processors, then "_Total" last
// (a host of 16 or more processors has two nodes); PercentProcessorTime moves with the lab's clock
// and with the machines that run, each total the rounded mean of what it covers. Windows Server
// 2008 (6.0) predates the Processor Information counter set: it has no such class ("Invalid class").
// Win32_PerfFormattedData_PerfOS_Processor, on every release: "0", "1", ... and "_Total" last.
// Win32_PerfFormattedData_PerfOS_Memory, a singleton: what the host and its running machines commit.
#include "lab/HostState.h"
#include "lab/Repository.h"

namespace lab {

void populatePerfCounters(Repository &repository, HostState &host);

// Percent processor time of each logical processor in the second that nowMono falls in.
std::vector<uint64_t> processorLoads(const HostState &host, int64_t nowMono);
int numaNodes(const HostDescription &host);

} // namespace lab
