#pragma once
// Name lookups, which may take the resolver's whole time-out (seconds and
// more), on a pool of threads the whole process shares: a bounded number at a
// time, one lookup per key however many ask for it (its answer goes to every
// asker), a queued lookup that nobody waits for any more never started. A
// thread that cannot start (a task limit) fails the lookups that needed it,
// never the process.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::lookups {

// Lookup threads alive at once, at most.
inline constexpr std::size_t kThreads = 8;

// What a lookup found, as its job made it (the asker knows its type); null
// when it could not run, and `failure` then says why.
using Answer = std::shared_ptr<const void>;
using Heard = std::function<void(const Answer &answer, const std::string &failure)>;
using Job = std::function<Answer()>;

// Asks for the lookup named `key`: `job` runs on a pool thread unless a lookup
// of that key is already queued or running, whose answer this asker then
// shares. `heard` is called once, on a pool thread (or on this one when no
// thread could start), unless the asker gave up first; it must not block. The
// returned ticket is for giveUp.
std::uint64_t ask(const std::string &key, Job job, Heard heard);

// The asker of `ticket` no longer waits: its `heard` is not called after this
// returns, and a lookup left with no asker is dropped if it has not started.
void giveUp(const std::string &key, std::uint64_t ticket);

// Lookup threads alive now.
std::size_t threadsAlive();
// Lookups queued or running now.
std::size_t pending();

// A seam for tests: while true, no lookup thread starts, as under a task limit.
void failThreadStarts(bool fail);

} // namespace platform::lookups
