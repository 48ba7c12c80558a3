// SPDX-License-Identifier: MIT
// The choice of form.  It depends only on the processor, the environment and
// the form a build forces, so every thread that makes it makes the same: the
// first answer is kept in a relaxed atomic, and a race only repeats the choice.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "gf_kernels.h"

namespace zevdi::kernels {

#if ZEVDI_X86_KERNELS
extern const Kernels kSsse3Kernels;
extern const Kernels kAvx2Kernels;
extern const Kernels kGfni256Kernels;
extern const Kernels kGfniKernels;
#endif
#if ZEVDI_NEON_KERNELS
extern const Kernels kNeonKernels;
#endif

namespace {

// The forms this build holds, portable first, worst to best.
const Kernels* const kHeldForms[] = {
    &kPortableKernels,
#if ZEVDI_NEON_KERNELS
    &kNeonKernels,
#endif
#if ZEVDI_X86_KERNELS
    &kSsse3Kernels,
    &kAvx2Kernels,
    &kGfni256Kernels,
    &kGfniKernels,
#endif
};

bool processorRuns(Form form) {
#if ZEVDI_X86_KERNELS
    // The compiler's probe counts an AVX-512 feature only where the operating
    // system also saves the ZMM and mask registers.
    __builtin_cpu_init();
    if (form == Form::Ssse3) return __builtin_cpu_supports("ssse3");
    if (form == Form::Avx2) return __builtin_cpu_supports("avx2");
    if (form == Form::Gfni256) return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx2");
    if (form == Form::Gfni) {
        return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    }
#endif
#if ZEVDI_NEON_KERNELS
    // Every aarch64 processor has Advanced SIMD.
    if (form == Form::Neon) return true;
#endif
    return form == Form::Portable;
}

// The form named name, or kFormCount for a name of no form.
int formNamed(const char* name) {
    for (int f = 0; f < kFormCount; ++f) {
        if (std::strcmp(name, kFormNames[f]) == 0) return f;
    }
    return kFormCount;
}

// The best form the processor runs, no better than ceiling.
const Kernels* bestUpTo(int ceiling) {
    const Kernels* best = &kPortableKernels;
    for (const Kernels* k : kHeldForms) {
        const int f = static_cast<int>(k->form);
        if (f <= ceiling && f > static_cast<int>(best->form) && processorRuns(k->form)) best = k;
    }
    return best;
}

const Kernels* choose() {
    // getenv at the first dispatch only; a name of no form (or "auto") leaves
    // the choice to the build.
    const char* requested = std::getenv("ZEVDI_KERNELS_FORM");
    if (requested != nullptr && formNamed(requested) < kFormCount) return bestUpTo(formNamed(requested));
#ifdef ZEVDI_KERNELS_FORCED
    return bestUpTo(static_cast<int>(Form::ZEVDI_KERNELS_FORCED));
#else
    return bestUpTo(kFormCount);
#endif
}

std::atomic<const Kernels*> chosenForm{nullptr};

}  // namespace

const Kernels& activeKernels() {
    const Kernels* k = chosenForm.load(std::memory_order_relaxed);
    if (k == nullptr) {
        k = choose();
        chosenForm.store(k, std::memory_order_relaxed);
    }
    return *k;
}

int availableKernels(const Kernels** forms) {
    int count = 0;
    for (const Kernels* k : kHeldForms) {
        if (processorRuns(k->form)) forms[count++] = k;
    }
    return count;
}

}  // namespace zevdi::kernels
