// 1 GiB between two TCP connection stacks on loopback, through the real
// network thread and core message thread, against a plain loopback TCP copy
// of the same bytes between two threads (bytes per second).

#include "tcp_stack_pair.h"

namespace zuza::bench {

namespace {

void BM_TcpStackPair(benchmark::State& state) { StreamThroughTcpStacks(state, NoLayers, NoLayers); }
BENCHMARK(BM_TcpStackPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PlainTcpCopy(benchmark::State& state) { CopyThroughPlainTcp(state); }
BENCHMARK(BM_PlainTcpCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace zuza::bench
