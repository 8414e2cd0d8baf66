#include "platform/NameLookups.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::lookups {

namespace {

struct Asker {
    std::uint64_t ticket = 0;
    Heard heard;
};

struct Entry {
    Job job;
    std::vector<Asker> askers;
    bool running = false;
};

struct Pool {
    std::mutex lock;
    std::map<std::string, Entry> entries; // queued or running, by key
    std::deque<std::string> queue;        // keys in the order asked; stale ones skipped
    std::size_t threads = 0;
    std::uint64_t nextTicket = 1;
    std::atomic<bool> failStarts{false};
};

// Never destroyed: a lookup thread may still wait for the resolver when the
// process ends.
Pool &pool() {
    static Pool *p = new Pool;
    return *p;
}

// Under p.lock: every asker hears, and the entry goes.
void tell(Pool &p, std::map<std::string, Entry>::iterator it, const Answer &answer,
          const std::string &failure) {
    for (Asker &a : it->second.askers)
        a.heard(answer, failure);
    p.entries.erase(it);
}

void work(Pool &p) {
    std::unique_lock l(p.lock);
    for (;;) {
        auto it = p.entries.end();
        while (!p.queue.empty()) {
            const std::string key = std::move(p.queue.front());
            p.queue.pop_front();
            it = p.entries.find(key);
            if (it != p.entries.end() && !it->second.running)
                break;
            it = p.entries.end();
        }
        if (it == p.entries.end()) {
            --p.threads;
            return;
        }
        it->second.running = true;
        const std::string key = it->first;
        const Job job = it->second.job;
        l.unlock();
        Answer answer;
        std::string failure;
        try {
            answer = job();
        } catch (const std::exception &e) {
            failure = std::string("the name lookup failed: ") + e.what();
        } catch (...) {
            failure = "the name lookup failed";
        }
        if (!answer && failure.empty())
            failure = "the name lookup failed";
        l.lock();
        // A running entry stays until here: giving up does not remove it.
        tell(p, p.entries.find(key), answer, failure);
    }
}

} // namespace

std::uint64_t ask(const std::string &key, Job job, Heard heard) {
    Pool &p = pool();
    const std::lock_guard l(p.lock);
    const std::uint64_t ticket = p.nextTicket++;
    auto [it, fresh] = p.entries.try_emplace(key);
    it->second.askers.push_back({ticket, std::move(heard)});
    if (!fresh)
        return ticket; // the lookup queued or running answers this asker too
    it->second.job = std::move(job);
    p.queue.push_back(key);
    if (p.threads >= kThreads)
        return ticket; // a running thread takes it in turn
    try {
        if (p.failStarts)
            throw std::system_error(EAGAIN, std::generic_category(), "no thread may start");
        std::thread([&p] { work(p); }).detach();
        ++p.threads;
    } catch (const std::exception &e) {
        // A task limit: a running thread takes it in turn, and with none
        // running, nothing would.
        if (p.threads == 0)
            tell(p, it, nullptr,
                 std::string("cannot start a thread for the name lookup: ") + e.what());
    }
    return ticket;
}

void giveUp(const std::string &key, std::uint64_t ticket) {
    Pool &p = pool();
    const std::lock_guard l(p.lock);
    const auto it = p.entries.find(key);
    if (it == p.entries.end())
        return;
    auto &askers = it->second.askers;
    std::erase_if(askers, [ticket](const Asker &a) { return a.ticket == ticket; });
    if (askers.empty() && !it->second.running) {
        p.entries.erase(it);
        std::erase(p.queue, key);
    }
}

std::size_t threadsAlive() {
    Pool &p = pool();
    const std::lock_guard l(p.lock);
    return p.threads;
}

std::size_t pending() {
    Pool &p = pool();
    const std::lock_guard l(p.lock);
    return p.entries.size();
}

void failThreadStarts(bool fail) {
    pool().failStarts = fail;
}

} // namespace platform::lookups
