// Decoder contexts: size, construction, work-buffer sizes, entry checks.
#include <cstdint>

#include "code_checks.h"
#include "decoder_state.h"
#include "frame/validate.h"

using namespace zevdi;

namespace {

constexpr int kDecoderHeaderSize = static_cast<int>(sizeof(RSDecodeState_8u));

// Valid: no list, a count of 0, or 0..n - k positions each in 0..n - 1.
// Each position is read once, into the copy that the decoder then uses.
// Repeated positions are not looked for.
bool RSCopyErasures(const int* pErasureList, int erasureCount, int n, int checkCount, ErasureList* erasures) {
    erasures->count = 0;
    if (erasureCount == 0 || pErasureList == nullptr) return true;
    if (erasureCount < 0 || erasureCount > checkCount) return false;
    for (int i = 0; i < erasureCount; ++i) {
        const int position = pErasureList[i];
        if (position < 0 || position >= n) return false;
        erasures->positions[i] = static_cast<std::uint8_t>(position);
    }
    erasures->count = erasureCount;
    return true;
}

// Every symbol the decoder reads is an element: an erased symbol is not
// read (any value may stand there), and in a field of 256 elements every
// byte is one.
bool receivedSymbolsInField(const GFState_8u& field, const std::uint8_t* codeword, int n,
                            const ErasureList& erasures) {
    if (allElements(field, codeword, n)) return true;
    bool erased[256] = {};
    for (int l = 0; l < erasures.count; ++l) erased[erasures.positions[l]] = true;
    for (int j = 0; j < n; ++j) {
        if (!erased[j] && !isElement(field, codeword[j])) return false;
    }
    return true;
}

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

// The lane blocks, then the group blocks of the syndromes and of the root
// search.
long long evaluationTablesBytes(int checks) {
    return kernels::kBlockBytes * (3LL * checks + 2);
}

Status reportBufferSize(const RSDecodeState_8u* pState, int* pSize, DecoderAlgorithm algorithm) {
    if (Status s = requireNonNull(pState, pSize)) return s;
    if (Status s = requireTag(TagRSDecode, pState)) return s;
    *pSize = workBufferBytes(*pState, algorithm);
    return StatusOk;
}

}  // namespace

namespace zevdi {

Status checkDecodeCall(const int* pErasureList, int erasureCount, const std::uint8_t* pCodeword,
                       const RSDecodeState_8u* pState, const std::uint8_t* pBuffer, DecoderAlgorithm algorithm,
                       ErasureList* erasures) {
    if (Status s = requireNonNull(pCodeword, pState, pBuffer)) return s;
    if (Status s = requireTag(TagRSDecode, pState)) return s;
    const int n = pState->codeLength;
    const int k = pState->dataLength;
    if (Status s = require(RSCopyErasures(pErasureList, erasureCount, n, n - k, erasures), StatusBadArgument)) {
        return s;
    }
    const auto bufferBytes = static_cast<std::size_t>(workBufferBytes(*pState, algorithm));
    if (Status s = require(disjoint(pBuffer, bufferBytes, pCodeword, static_cast<std::size_t>(n)), StatusBadArgument)) {
        return s;
    }
    return require(receivedSymbolsInField(*pState->pGF, pCodeword, n, *erasures), StatusOutOfRange);
}

long long RSCodeBytes(int order, int n, int k) {
    return kDecoderHeaderSize + (n - k) + remainderTablesBytes(order, n, k) + evaluationTablesBytes(n - k);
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
    state->step = static_cast<std::int16_t>(step);
    state->firstPower = static_cast<std::int16_t>(firstPower);
    state->pGF = &field;
    state->pRoots = reinterpret_cast<std::uint8_t*>(state) + kDecoderHeaderSize;
    state->pRoots[0] = tables.exp[firstRootLog];
    for (int i = 1; i < checks; ++i) state->pRoots[i] = tables.mul(state->pRoots[i - 1], h);

    std::uint8_t generator[256];
    RSBuildGenerator(generator, state->pRoots[0], h, checks, tables);
    state->tables = RSBuildRemainderTables(state->pRoots + checks, generator, n, k, field);
    std::uint8_t* blocks = afterRemainderTables(state->pRoots + checks, field.order, n, k);
    const auto logStep = static_cast<unsigned>(step) % N;
    state->pLaneBlocks = blocks;
    buildEvaluationBlocks(blocks, checks, 0, logStep, true, tables);
    blocks += kernels::kBlockBytes * (checks + 1);
    state->pSyndromeBlocks = blocks;
    buildEvaluationBlocks(blocks, checks - 1, firstRootLog, logStep, false, tables);
    blocks += kernels::kBlockBytes * checks;
    state->pSearchBlocks = blocks;
    // The trial point of position 0 is h^-(n-1).
    const unsigned searchLog = (N - logStep * static_cast<unsigned>(n - 1) % N) % N;
    buildEvaluationBlocks(blocks, checks, searchLog, logStep, false, tables);
}

}  // namespace zevdi

ZEVDI_API Status zevsRSDecodeGetSize_8u(int codeLength, int dataLength, int* pSize) {
    if (Status s = requireNonNull(pSize)) return s;
    if (Status s = requireCodeLengths(codeLength, dataLength)) return s;
    // The header, the roots and the tables: below 60 KiB.
    *pSize = static_cast<int>(kDecoderHeaderSize + (codeLength - dataLength) +
                              remainderTablesBytes(codeLength, dataLength) +
                              evaluationTablesBytes(codeLength - dataLength));
    return StatusOk;
}

ZEVDI_API Status zevsRSDecodeInit_8u(int codeLength, int dataLength, const GFState_8u* pGF, std::uint8_t root,
                                     RSDecodeState_8u* pState) {
    if (Status s = requireNonNull(pGF, pState)) return s;
    if (Status s = requireTag(TagGF, pGF)) return s;
    if (Status s = requireFullLengthCode(*pGF, codeLength, dataLength, root)) return s;
    RSBuildCode(pState, *pGF, codeLength, dataLength, pGF->pLog[root], 1);
    return StatusOk;
}

ZEVDI_API Status zevsRSDecodeBMGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize) {
    return reportBufferSize(pState, pSize, DecoderAlgorithm::BerlekampMassey);
}

ZEVDI_API Status zevsRSDecodeEEGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize) {
    return reportBufferSize(pState, pSize, DecoderAlgorithm::Euclid);
}
