#pragma once
// The suite's yardstick of the machine: how many times slower than the
// machine its figures were measured on this one runs now, busy as it is.
// A case whose wait is more than a guard against a hang (the game must answer
// within about what it takes, not merely some day) scales its figure by it,
// so that a slow or loaded machine fails no correct case, while a case that
// waits far longer than the machine's pace explains still fails.
//
// Measured once per test process, at the first call, by timing a fixed piece
// of processor work (three samples of about 34 ms on the reference machine) against the wall
// clock: a slower processor and a share of a processor taken by other
// programs both stretch it.  The environment variable VESK_TEST_SLOWNESS
// (a number, at least 1) sets it instead, for a machine whose pace changes
// during the run more than the measure can see.
//
// Rules of the suite (README.md, "Tests and time"): no case
// asserts a wall-clock figure of its own; a bound that only guards against a
// hang is at least ten times the quiet time and says so, and needs no
// yardstick; any other wait is an event, an order of events, a ratio to a
// control run in the same case, or a figure scaled by this.

#include <chrono>
#include <cstdint>
#include <functional>

enum : int32_t
{
    // The measure is kept within [1, MAXIMUM_MACHINE_SLOWNESS]: a faster
    // machine keeps the figures as they are, and a wildly busy moment does
    // not push a bound past ctest's limit of the case (tests/CMakeLists.txt).
    MAXIMUM_MACHINE_SLOWNESS = 8,
};

// The slowness of this machine now, measured at the first call (which takes
// about a tenth of a second on the reference machine, more on a slower one).
double machine_slowness(void);

// `milliseconds` of the reference machine, on this one.
int64_t scaled_milliseconds(int64_t milliseconds);
std::chrono::milliseconds scaled_duration(std::chrono::milliseconds reference);

// A pause of the test's own process that no case may notice: a busy machine
// stops a process for a minute now and then.
constexpr int32_t PAUSE_OF_THE_TEST_SECONDS = 65;

// The seconds of a safety net against a hang of a program a case starts (a
// game's wall limit, a peer's stay) whose quiet run takes `quiet_seconds` on
// the reference machine: ten times that, scaled by this machine's pace, and
// twice a pause of the test's process on top.  No passing run reaches it.
int32_t safety_net_seconds(int64_t quiet_seconds);

// A stopwatch of the time a loop of the test ran: it counts at most a
// second between two looks, so a pause of the whole process (the loop's own
// work stopped with it) hardly moves it.
class running_time
{
public:
    std::chrono::steady_clock::duration look(void);
    double seconds(void) { return std::chrono::duration<double>(look()).count(); }

private:
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration total{};
};

// The clock of a safety net against a hang, for a wait that looks at its
// condition again and again: `reference` of running_time on the reference
// machine, scaled by this one's pace.
class hang_net
{
public:
    explicit hang_net(std::chrono::milliseconds reference) : limit(scaled_duration(reference)) {}
    // True once the net is spent.
    bool spent(void) { return clock.look() >= limit; }

private:
    running_time clock;
    std::chrono::steady_clock::duration limit;
};

// Looks at `done` every `step` (0: as often as it can) until it holds or a
// hang_net of `reference` is spent, and then once more: a process paused
// past its limit while the event came still sees it.  What `done` says last.
bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds reference,
                std::chrono::milliseconds step = std::chrono::milliseconds(10));
