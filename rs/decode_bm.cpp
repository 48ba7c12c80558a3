// Errors-and-erasures decoding with the Berlekamp-Massey iteration.
#include <algorithm>
#include <cstring>
#include <utility>

#include "decode_small.h"
#include "decode_stages.h"

namespace zevdi {
namespace {

// The loops of the iteration run over whole chunks of kChunk terms: the
// terms past a polynomial's degree are zero and add nothing, and a trip
// count that changes once in kChunk degrees is one the processor predicts,
// where an exact one would end each loop with a mispredicted branch.
constexpr int kChunk = 8;

constexpr int chunked(int count) {
    return (count + kChunk - 1) / kChunk * kChunk;
}

// Berlekamp-Massey started from the erasure locator held in lambda (degree
// rho): on return lambda is the error-and-erasure locator and omega the
// evaluator Lambda(x) S(x) mod x^(n-k+1).  The correction polynomial is held
// as T(x) = x^shift B(x): multiplying it by x only counts, and a new B is
// written into the spare of two fixed arrays, which then trade places.  Every
// step makes Lambda S agree with one more syndrome, by scalar products over
// the decoder's rows: the runs are too short for a vector call to pay.
void RSBerlekampMassey(const PolyGF_8u& s, PolyGF_8u& omega, PolyGF_8u& lambda, const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    const int checks = state.codeLength - state.dataLength;
    const int rho = lambda.degree;

    // Lambda, B and the spare, zero past their terms by a chunk at least.
    std::uint8_t L[256 + kChunk] = {};
    std::uint8_t first[256 + kChunk] = {};
    std::uint8_t second[256 + kChunk] = {};
    std::memcpy(L, lambda.pCoeffs, static_cast<std::size_t>(rho) + 1);
    std::memcpy(first, lambda.pCoeffs, static_cast<std::size_t>(rho) + 1);
    std::uint8_t* b = first;
    std::uint8_t* spare = second;
    int spareWritten = 0;  // the spare's terms from here on are zero

    // The rows of S_1..S_(n-k) at syndromeRows[i], the zero row below: the
    // discrepancy is a sum of products by them, and a chunk that runs past
    // Lambda's degree reaches back below S_1.
    const std::uint8_t* rowsBelow[kChunk + 256];
    const std::uint8_t** syndromeRows = rowsBelow + kChunk;
    for (int i = 1 - kChunk; i <= 0; ++i) syndromeRows[i] = RSProductRow(state, 0);
    for (int i = 1; i <= checks; ++i) syndromeRows[i] = RSProductRow(state, s.pCoeffs[i]);

    int degree = rho;
    int bDegree = rho;
    int shift = 1;
    int length = rho;
    for (int r = rho + 1; r <= checks; ++r) {
        // deg Lambda < r throughout, so S's index stays at 1 or above on
        // Lambda's terms.
        std::uint8_t delta = 0;
        const int terms = chunked(degree + 1);
        for (int j = 0; j < terms; ++j) delta ^= RSRowProduct(syndromeRows[r - j], L[j]);
        if (delta != 0) {
            const bool lengthens = 2 * length <= r + rho - 1;
            const int oldDegree = degree;
            if (lengthens) {
                const std::uint8_t* inverseRow = RSProductRow(state, field.inv(delta));
                for (int i = 0; i < terms; ++i) spare[i] = RSRowProduct(inverseRow, L[i]);
                for (int i = terms; i < spareWritten; ++i) spare[i] = 0;
                spareWritten = terms;
            }
            // Lambda + Delta x^shift B; deg T = bDegree + shift <= r <= n - k.
            const std::uint8_t* deltaRow = RSProductRow(state, delta);
            std::uint8_t* target = L + shift;
            const int bTerms = chunked(bDegree + 1);
            for (int i = 0; i < bTerms; ++i) target[i] ^= RSRowProduct(deltaRow, b[i]);
            degree = std::max(degree, bDegree + shift);
            while (degree > 0 && L[degree] == 0) --degree;
            if (lengthens) {
                std::swap(b, spare);
                spareWritten = chunked(bDegree + 1);
                bDegree = oldDegree;  // the old Lambda's top coefficient is not zero, nor is the inverse
                shift = 0;
                length = r + rho - length;
            }
        }
        ++shift;
    }
    std::memcpy(lambda.pCoeffs, L, static_cast<std::size_t>(degree) + 1);
    lambda.degree = degree;

    // Omega = Lambda S mod x^(n-k+1), S with its constant 1.
    const std::uint8_t* S = s.pCoeffs;
    const int limit = std::min(lambda.degree + s.degree, checks);
    std::memset(omega.pCoeffs, 0, static_cast<std::size_t>(limit) + 1);
    for (int j = 0; j <= std::min(lambda.degree, limit); ++j) {
        RSMulAccumulate(omega.pCoeffs + j, S, std::min(s.degree, limit - j) + 1, lambda.pCoeffs[j], state);
    }
    setNormalisedDegree(omega, limit);
}

}  // namespace
}  // namespace zevdi

using namespace zevdi;

ZEVDI_API Status zevsRSDecodeBM_8u(const int* pErasureList, int erasureCount, std::uint8_t* pCodeword,
                                   const RSDecodeState_8u* pState, std::uint8_t* pBuffer) {
    ErasureList erasures;
    if (Status s = checkDecodeCall(pErasureList, erasureCount, pCodeword, pState, pBuffer,
                                   DecoderAlgorithm::BerlekampMassey, &erasures)) {
        return s;
    }
    const RSDecodeState_8u& state = *pState;
    if (RSIsSmallCode(state)) return RSDecodeSmall(erasures, pCodeword, state, DecoderAlgorithm::BerlekampMassey);
    const int n = state.codeLength;
    const int checks = n - state.dataLength;

    // Work buffer: R (n bytes, the received word when it must be read from a
    // copy), S, Omega and Lambda (n - k + 1 bytes each).
    std::uint8_t* received = pBuffer;
    PolyGF_8u s = RSWorkPolynomial(pBuffer + n, checks + 1, state);
    PolyGF_8u omega = RSWorkPolynomial(pBuffer + n + (checks + 1), checks + 1, state);
    PolyGF_8u lambda = RSWorkPolynomial(pBuffer + n + 2 * (checks + 1), checks + 1, state);

    // A codeword has remainder zero, and nothing more is computed for it.
    // The word is read in place, or from area R when an erased byte must
    // read as 0.
    const std::uint8_t* word = RSReadableWord(pCodeword, erasures, state, received);
    std::uint8_t remainder[256];
    if (RSRemainder(remainder, word, state)) {
        RSAcceptReceived(pCodeword, erasures, state);
        return StatusOk;
    }
    RSSyndromes(s, remainder, state);

    setConstant(lambda, 1);
    RSMulErasureFactors(lambda, erasures, checks, state);
    RSBerlekampMassey(s, omega, lambda, state);

    std::uint8_t positions[256];
    const int found = RSChienSearch(positions, lambda, state);
    if (found != lambda.degree) return StatusDecodeFailure;
    return RSCorrectAndWriteBack(lambda, omega, positions, found, remainder, erasures, state, pCodeword);
}
