/* SPDX-License-Identifier: MIT */
// The stack a codec call takes (the header promises at most 16 KiB).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace codec_fixtures {

// The stack a call takes, measured on a thread whose stack is a painted
// buffer of ours: the deepest byte changed, less what an empty call takes.
// Sanitizers and valgrind change frames or the meaning of stale stack bytes,
// so the measurement runs only in a plain build.
class StackProbe {
public:
    static bool measurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        return false;
#endif
#endif
        const char* preload = std::getenv("LD_PRELOAD");
        return preload == nullptr || std::strstr(preload, "vgpreload") == nullptr;
    }

    // Bytes of stack fn takes beyond an empty function's.
    static std::size_t use(void (*fn)(void*), void* argument) {
        return deepest(fn, argument) - deepest([](void*) {}, nullptr);
    }

private:
    static constexpr std::size_t kStackBytes = 1 << 18;
    static constexpr unsigned char kPaint = 0xCD;

    struct Call {
        void (*fn)(void*);
        void* argument;
    };

    static std::size_t deepest(void (*fn)(void*), void* argument) {
        std::vector<unsigned char> stack(kStackBytes + 4096, kPaint);
        auto* base = reinterpret_cast<unsigned char*>(
            (reinterpret_cast<std::uintptr_t>(stack.data()) + 4095) & ~std::uintptr_t{4095});
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, base, kStackBytes);
        Call call{fn, argument};
        pthread_t thread;
        const bool started = pthread_create(&thread, &attributes, [](void* c) -> void* {
            const Call* call = static_cast<const Call*>(c);
            call->fn(call->argument);
            return nullptr;
        }, &call) == 0;
        pthread_attr_destroy(&attributes);
        if (!started) return 0;
        pthread_join(thread, nullptr);
        std::size_t untouched = 0;
        while (untouched < kStackBytes && base[untouched] == kPaint) ++untouched;
        return kStackBytes - untouched;
    }
};

}  // namespace codec_fixtures
