#include "platform/Interrupt.h"

#include <csignal>

namespace platform {

namespace {

// Set from a signal handler: they must be lock-free atomics to be safe there.
std::atomic<bool> g_requested{false};
std::atomic<int> g_requests{0};
std::atomic<int> g_hangups{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
// Whether an Interruption lives, and a request made while none did.
std::atomic<bool> g_live{false};
std::atomic<bool> g_early{false};
bool g_hangup = false;

struct sigaction g_savedInt, g_savedTerm, g_savedHup;

void onEnd(int) {
    g_requested.store(true);
    ++g_requests;
}

void onHangup(int) {
    ++g_hangups;
}

} // namespace

Interruption::Interruption(bool hangup) {
    g_requested = false;
    g_requests = 0;
    g_hangups = 0;
    g_live = true;
    if (g_early.exchange(false)) {
        g_requested = true;
        g_requests = 1;
    }
    struct sigaction action {};
    action.sa_handler = onEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // our waits are short and look at the flag after each
    ::sigaction(SIGINT, &action, &g_savedInt);
    ::sigaction(SIGTERM, &action, &g_savedTerm);
    g_hangup = hangup;
    if (hangup) {
        action.sa_handler = onHangup;
        ::sigaction(SIGHUP, &action, &g_savedHup);
    }
}

Interruption::~Interruption() {
    g_live = false;
    ::sigaction(SIGINT, &g_savedInt, nullptr);
    ::sigaction(SIGTERM, &g_savedTerm, nullptr);
    if (g_hangup)
        ::sigaction(SIGHUP, &g_savedHup, nullptr);
}

void Interruption::request() {
    g_requested.store(true);
    ++g_requests;
    if (!g_live)
        g_early = true;
}

const std::atomic<bool> &Interruption::requested() const {
    return g_requested;
}

const std::atomic<int> &Interruption::requests() const {
    return g_requests;
}

const std::atomic<int> &Interruption::hangups() const {
    return g_hangups;
}

} // namespace platform
