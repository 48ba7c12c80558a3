// SPDX-License-Identifier: MIT
// The AVX2 form: the shared loops over the operations of avx2_ops.h.
#include "avx2_ops.h"
#include "gf_kernels.h"
#include "lookup_loops.h"
#include "matrix_loop.h"

namespace zevdi::kernels {
namespace {

using Loops = LookupLoops<Avx2Ops>;

}  // namespace

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = {Form::Avx2,
                              "avx2",
                              Loops::combine,
                              Loops::evaluate,
                              Loops::combineRuns,
                              Loops::mulAccumulate,
                              Loops::rowCombine,
                              Loops::prepareRowTables,
                              MatrixLoop<Avx2Ops>::prepare,
                              MatrixLoop<Avx2Ops>::combine};

}  // namespace zevdi::kernels
