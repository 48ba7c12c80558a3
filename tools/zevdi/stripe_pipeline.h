/* SPDX-License-Identifier: MIT */
// Stripes processed on many threads and consumed in order on the calling one.
//
// Stripe s owns slot s mod S.  A worker takes the next stripe, waits until its
// slot was released by stripe s - S, fills and processes it; the calling
// thread consumes the stripes in order (hashing, progress) and releases each
// slot.  Memory is S slots whatever the file's length; claims in order rule
// out a deadlock, since the stripe a worker waits for was claimed before.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace zevdi::tool {

template <class Process, class Consume>
void runStripes(std::uint64_t count, int workers, int slots, Process&& process, Consume&& consume) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> turn(static_cast<std::size_t>(slots));     // the stripe that may fill the slot
    std::vector<std::uint64_t> ready(static_cast<std::size_t>(slots), 0);  // 1 + the stripe processed in it
    for (int i = 0; i < slots; ++i) turn[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(i);
    std::atomic<std::uint64_t> next{0};
    bool stop = false;
    std::exception_ptr error;

    auto abandon = [&] {
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
        stop = true;
        changed.notify_all();
    };

    auto work = [&](int worker) {
        for (;;) {
            const std::uint64_t s = next.fetch_add(1);
            if (s >= count) return;
            const auto slot = static_cast<int>(s % static_cast<std::uint64_t>(slots));
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || turn[static_cast<std::size_t>(slot)] == s; });
                if (stop) return;
            }
            try {
                process(s, slot, worker);
            } catch (...) {
                abandon();
                return;
            }
            std::lock_guard lock(mutex);
            ready[static_cast<std::size_t>(slot)] = s + 1;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));
    for (int w = 0; w < workers; ++w) threads.emplace_back(work, w);

    for (std::uint64_t s = 0; s < count; ++s) {
        const auto slot = static_cast<int>(s % static_cast<std::uint64_t>(slots));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || ready[static_cast<std::size_t>(slot)] == s + 1; });
            if (stop) break;
        }
        try {
            consume(s, slot);
        } catch (...) {
            abandon();
            break;
        }
        std::lock_guard lock(mutex);
        turn[static_cast<std::size_t>(slot)] = s + static_cast<std::uint64_t>(slots);
        changed.notify_all();
    }
    for (auto& t : threads) t.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace zevdi::tool
