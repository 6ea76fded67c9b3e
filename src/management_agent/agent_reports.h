#pragma once
// The figures of the agent's reports about its machine: the "resources"
// report (memory, CPU, disk load, uptime, volumes) and the "stats" report
// (CollectAgentStats: CPU, memory, upload and download averaged over the
// last `seconds` seconds of the session statistics, how busy the core
// message thread and the network thread are, and per drive its load,
// queue, reads and writes).
//
// Threads: the core message thread, under the core lock (the monitors are
// the manager's).

#include <cstdint>
#include <span>

#include "files/drive_info.h"

namespace zuza {

class BencodedDict;
class BencodedList;

// Every key of the "resources" report; the figures of monitors that do not
// exist (no manager) read 0 and the volumes list is empty.
BencodedDict BuildResourcesReport();

// One {"path", "total", "free", "id", "type"} per drive, in order; a
// negative size (unknown) reads as the largest 64-bit number, which no
// console mistakes for a full drive.
void WriteVolumes(BencodedList& volumes, std::span<const DriveInfo> drives);

// Keys "cpu", "mem", "up", "dn", "mtl", "ntl" and, when a drive has
// figures, "d". seconds must be above 0. Without a manager nothing is added.
void CollectAgentStats(BencodedDict& stats, int32_t seconds);

}  // namespace zuza
