// SPDX-License-Identifier: MIT
// The AVX2 form: the shared loops over the operations of avx2_ops.h.
#include "avx2_ops.h"
#include "gf_kernels.h"
#include "lookup_loops.h"

namespace zevdi::kernels {

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = lookupKernels<Avx2Ops>(Form::Avx2, "avx2", avx2MulLinearFactors,
                                                         avx2BerlekampMassey, avx2Euclid);

}  // namespace zevdi::kernels
