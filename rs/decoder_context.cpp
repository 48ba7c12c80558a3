// Decoder contexts: size, construction, work-buffer sizes, entry checks.
#include <cstdint>

#include "code_checks.h"
#include "decode_small.h"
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

// Blocks of evaluate for e <= maxDegree: the group constants
// gamma^e g^(16 a e), a < 16, with gamma = g^logGamma; or, with lanes, the
// constants g^(l e), l < 16.
void buildEvaluationBlocks(std::uint8_t* blocks, int maxDegree, unsigned logGamma, bool lanes,
                           const FieldTables& field) {
    const unsigned n = field.n;
    for (int e = 0; e <= maxDegree; ++e) {
        std::uint8_t constants[kernels::kLanes];
        for (unsigned i = 0; i < kernels::kLanes; ++i) {
            const unsigned exponent = lanes ? i * e : e * logGamma + 16 * i * e;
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

}  // namespace zevdi

ZEVDI_API Status zevsRSDecodeGetSize_8u(int codeLength, int dataLength, int* pSize) {
    if (Status s = requireNonNull(pSize)) return s;
    if (Status s = requireCodeLengths(codeLength, dataLength)) return s;
    // The header, the roots and the tables, those of small fields for
    // n <= 15: below 60 KiB.
    *pSize = static_cast<int>(kDecoderHeaderSize + (codeLength - dataLength) +
                              remainderTablesBytes(codeLength, dataLength) +
                              evaluationTablesBytes(codeLength - dataLength) +
                              RSSmallFieldTablesBytes(codeLength, dataLength));
    return StatusOk;
}

ZEVDI_API Status zevsRSDecodeInit_8u(int codeLength, int dataLength, const GFState_8u* pGF, std::uint8_t root,
                                     RSDecodeState_8u* pState) {
    if (Status s = requireNonNull(pGF, pState)) return s;
    if (Status s = requireTag(TagGF, pGF)) return s;
    if (Status s = requireFullLengthCode(*pGF, codeLength, dataLength, root)) return s;

    const FieldTables field(*pGF);
    const auto g = static_cast<std::uint8_t>(pGF->primitiveElement);
    const int checks = codeLength - dataLength;
    pState->tag = TagRSDecode;
    pState->codeLength = codeLength;
    pState->dataLength = dataLength;
    pState->pGF = pGF;
    pState->pRoots = reinterpret_cast<std::uint8_t*>(pState) + kDecoderHeaderSize;
    pState->pRoots[0] = root;
    for (int i = 1; i < checks; ++i) pState->pRoots[i] = field.mul(pState->pRoots[i - 1], g);

    std::uint8_t generator[256];
    RSBuildGenerator(generator, root, g, checks, field);
    pState->tables = RSBuildRemainderTables(pState->pRoots + checks, generator, codeLength, dataLength, *pGF);
    std::uint8_t* blocks = afterRemainderTables(pState->pRoots + checks, codeLength, dataLength);
    pState->pLaneBlocks = blocks;
    buildEvaluationBlocks(blocks, checks, 0, true, field);
    blocks += kernels::kBlockBytes * (checks + 1);
    pState->pSyndromeBlocks = blocks;
    buildEvaluationBlocks(blocks, checks - 1, field.log[root], false, field);
    blocks += kernels::kBlockBytes * checks;
    pState->pSearchBlocks = blocks;
    buildEvaluationBlocks(blocks, checks, 1, false, field);
    blocks += kernels::kBlockBytes * (checks + 1);
    if (RSIsSmallCode(*pState)) RSBuildSmallFieldTables(blocks, pState->pRoots, codeLength, dataLength, field);
    return StatusOk;
}

ZEVDI_API Status zevsRSDecodeBMGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize) {
    return reportBufferSize(pState, pSize, DecoderAlgorithm::BerlekampMassey);
}

ZEVDI_API Status zevsRSDecodeEEGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize) {
    return reportBufferSize(pState, pSize, DecoderAlgorithm::Euclid);
}
