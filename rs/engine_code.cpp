// SPDX-License-Identifier: MIT
// The engine's description of a code: generator roots, remainder tables and
// the evaluation blocks of the syndromes and of the root search.
#include <cstdint>

#include "code_tables.h"
#include "decoder_state.h"
#include "frame/validate.h"

namespace zevdi {
namespace {

constexpr int kCodeHeaderSize = static_cast<int>(sizeof(RSDecodeState_8u));

// Blocks of evaluate for e <= maxDegree at the points gamma h^i, with
// gamma = g^logGamma and h = g^logStep: the group constants
// gamma^e h^(16 a e), a < 16; or, with lanes, the constants h^(l e), l < 16.
void buildEvaluationBlocks(std::uint8_t* blocks, int maxDegree, unsigned logGamma, unsigned logStep, bool lanes,
                           const FieldTables& field) {
    const unsigned n = field.n;
    for (int e = 0; e <= maxDegree; ++e) {
        std::uint8_t constants[kernels::kLanes];
        const unsigned stepPower = logStep * static_cast<unsigned>(e) % n;
        for (unsigned i = 0; i < kernels::kLanes; ++i) {
            const unsigned exponent = lanes ? i * stepPower : e * logGamma + 16 * i * stepPower;
            constants[i] = field.exp[exponent % n];
        }
        kernels::splitIntoBlock(blocks + kernels::kBlockBytes * e, constants, kernels::kLanes);
    }
}

// The trial points, in room for the most, which keeps the blocks after them
// aligned as the tables before; then the lane blocks and the group blocks of
// the syndromes and of the root search.
constexpr int kTrialPointsRoom = 256;
long long evaluationTablesBytes(int checks) {
    return kTrialPointsRoom + kernels::kBlockBytes * (3LL * checks + 2);
}

}  // namespace

long long RSCodeBytes(int order, int n, int k) {
    return kCodeHeaderSize + (n - k) + remainderTablesBytes(order, n, k) + evaluationTablesBytes(n - k);
}

void RSBuildCode(RSDecodeState_8u* state, const GFState_8u& field, int n, int k, int firstPower, int step) {
    const FieldTables tables(field);
    const unsigned N = tables.n;
    const std::uint8_t h = tables.exp[static_cast<unsigned>(step) % N];
    const unsigned firstRootLog = static_cast<unsigned>(step) * static_cast<unsigned>(firstPower) % N;
    const int checks = n - k;
    state->tag = TagRSDecode;
    state->codeLength = n;
    state->dataLength = k;
    state->step = static_cast<std::int16_t>(static_cast<unsigned>(step) % N);
    state->firstPower = static_cast<std::int16_t>(firstPower);
    state->pGF = &field;
    state->mulbBasis = kernels::mulbBasisOf(field);
    state->pRoots = reinterpret_cast<std::uint8_t*>(state) + kCodeHeaderSize;
    state->pRoots[0] = tables.exp[firstRootLog];
    for (int i = 1; i < checks; ++i) state->pRoots[i] = tables.mul(state->pRoots[i - 1], h);

    std::uint8_t generator[256];
    RSBuildGenerator(generator, state->pRoots[0], h, checks, tables);
    state->tables = RSBuildRemainderTables(state->pRoots + checks, generator, n, k, field, RemainderReaders::Decoder);
    std::uint8_t* blocks = afterRemainderTables(state->pRoots + checks, field.order, n, k);
    const auto logStep = static_cast<unsigned>(step) % N;
    // The trial point of position 0 is h^-(n-1).
    const unsigned searchLog = (N - logStep * static_cast<unsigned>(n - 1) % N) % N;
    for (int i = 0; i < n; ++i) blocks[i] = tables.exp[(searchLog + logStep * static_cast<unsigned>(i)) % N];
    state->pTrialPoints = blocks;
    blocks += kTrialPointsRoom;
    state->pLaneBlocks = blocks;
    buildEvaluationBlocks(blocks, checks, 0, logStep, true, tables);
    blocks += kernels::kBlockBytes * (checks + 1);
    state->pSyndromeBlocks = blocks;
    buildEvaluationBlocks(blocks, checks - 1, firstRootLog, logStep, false, tables);
    blocks += kernels::kBlockBytes * checks;
    state->pSearchBlocks = blocks;
    buildEvaluationBlocks(blocks, checks, searchLog, logStep, false, tables);
}

}  // namespace zevdi
