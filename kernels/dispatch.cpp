// The choice of form.  It depends only on the processor (and on the form a
// build forces), so every thread that makes it makes the same: the first
// answer is kept in a relaxed atomic, and a race only repeats the choice.
#include <atomic>

#include "gf_kernels.h"

namespace zevdi::kernels {

#if ZEVDI_X86_KERNELS
extern const Kernels kSsse3Kernels;
extern const Kernels kAvx2Kernels;
#endif

namespace {

// The forms this build holds, portable first.
const Kernels* const kHeldForms[] = {
    &kPortableKernels,
#if ZEVDI_X86_KERNELS
    &kSsse3Kernels,
    &kAvx2Kernels,
#endif
};

bool processorRuns(Form form) {
#if ZEVDI_X86_KERNELS
    __builtin_cpu_init();
    if (form == Form::Ssse3) return __builtin_cpu_supports("ssse3");
    if (form == Form::Avx2) return __builtin_cpu_supports("avx2");
#endif
    return form == Form::Portable;
}

const Kernels* choose() {
    const Kernels* best = &kPortableKernels;
    for (const Kernels* k : kHeldForms) {
        if (!processorRuns(k->form)) continue;
#ifdef ZEVDI_KERNELS_FORCED
        if (k->form == Form::ZEVDI_KERNELS_FORCED) return k;
#endif
        if (static_cast<int>(k->form) > static_cast<int>(best->form)) best = k;
    }
    return best;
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
