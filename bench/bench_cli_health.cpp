// mirvalectl health of 200 loopback endpoints that each wait 200 ms before
// every reply ("status", then "callinfo all"), with --jobs 64. It is held to
// its floor, the replies' own waits: 64 at a time need four rounds, each of
// the two replies' waits and the pause between the commands; and prints the
// ratio.
#include "SlowEndpoints.h"
#include "session/Recipes.h"

namespace {

constexpr int kWaitMs = 200;

void BM_HealthOfSlowEndpoints(benchmark::State &state) {
    // Each round: the wait before "status"'s reply, the pause, the wait before
    // "callinfo all"'s reply.
    slowendpoints::runAgainstFloor(
        state, "bench_cli_health", "health",
        [](int fd) { slowendpoints::serveHealth(fd, kWaitMs); },
        2 * kWaitMs + session::kCommandPauseMs, ",registered,unregistered,1,Hall,ok\r\n");
}

} // namespace

BENCHMARK(BM_HealthOfSlowEndpoints)
    ->Arg(64)
    ->ArgName("jobs")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_MAIN();
