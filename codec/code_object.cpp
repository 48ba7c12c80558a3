// Code objects: parameters, layout in the caller's block, construction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "code_object.h"

using namespace zevdi::codec;

namespace {

constexpr std::size_t kAlignment = alignof(std::max_align_t);

constexpr std::size_t alignUp(std::size_t bytes) {
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

// CCSDS 131.0-B writes an element z in Berlekamp's dual basis as the byte
// whose bit 7 - i is Tr(z beta^i), i = 0..7, with beta = a^117: the
// coordinates of z in the basis dual to 1, beta, ..., beta^7.
constexpr int kDualBasisBetaLog = 117;

Status checkParams(const RSCodeParams& p) {
    if (Status s = require(p.m >= 1 && p.m <= 8, StatusOutOfRange)) return s;
    const int fullLength = (1 << p.m) - 1;
    if (Status s = require(p.codeLength >= 2 && p.codeLength <= fullLength, StatusOutOfRange)) return s;
    if (Status s = require(p.dataLength >= 1 && p.dataLength < p.codeLength, StatusOutOfRange)) return s;
    if (Status s = require(p.fieldPolynomial >> p.m == 1u, StatusBadArgument)) return s;
    if (Status s = require(p.firstRoot >= 0 && p.firstRoot < fullLength, StatusBadArgument)) return s;
    if (Status s = require(p.spacing >= 1 && p.spacing < fullLength && std::gcd(p.spacing, fullLength) == 1,
                           StatusBadArgument)) {
        return s;
    }
    if (Status s = require((p.flags & ~static_cast<unsigned>(RSCodeDualBasis)) == 0, StatusBadArgument)) return s;
    return require(!(p.flags & RSCodeDualBasis) || p.m == 8, StatusBadArgument);
}

// Offsets of the field, encoder and decoder contexts and of the feedback
// products, and the total size.
struct Layout {
    std::size_t field, encoder, decoder, products, size;
};

Layout layoutOf(const RSCodeParams& p) {
    const int fullLength = (1 << p.m) - 1;
    const int fullData = fullLength - (p.codeLength - p.dataLength);
    int fieldBytes = 0, encoderBytes = 0, decoderBytes = 0;
    zevsGFGetSize_8u(p.m, &fieldBytes);
    zevsRSEncodeGetSize_8u(fullLength, fullData, &encoderBytes);
    zevsRSDecodeGetSize_8u(fullLength, fullData, &decoderBytes);
    Layout layout{};
    layout.field = alignUp(sizeof(RSCode_8u));
    layout.encoder = layout.field + alignUp(static_cast<std::size_t>(fieldBytes));
    layout.decoder = layout.encoder + alignUp(static_cast<std::size_t>(encoderBytes));
    layout.products = layout.decoder + alignUp(static_cast<std::size_t>(decoderBytes));
    const int parityCount = p.codeLength - p.dataLength;
    const std::size_t productBytes = (std::size_t{1} << p.m) * static_cast<std::size_t>(parityCount);
    layout.size = layout.products + (p.spacing != 1 ? alignUp(productBytes) : 0);
    return layout;
}

// Three polynomial contexts for forming the generator of a spaced code, in
// one block obtained before the caller's block is touched.
class GeneratorScratch {
public:
    // No block for maxDegree 0: codes of spacing 1 need none.
    explicit GeneratorScratch(int maxDegree) {
        if (maxDegree == 0) return;
        int polyBytes = 0;
        zevsPolyGFGetSize_8u(maxDegree, &polyBytes);
        stride_ = alignUp(static_cast<std::size_t>(polyBytes));
        block_ = static_cast<unsigned char*>(std::malloc(3 * stride_));
    }
    ~GeneratorScratch() { std::free(block_); }
    GeneratorScratch(const GeneratorScratch&) = delete;
    GeneratorScratch& operator=(const GeneratorScratch&) = delete;

    bool obtained() const { return block_ != nullptr; }
    PolyGF_8u* poly(int i) { return reinterpret_cast<PolyGF_8u*>(block_ + static_cast<std::size_t>(i) * stride_); }

private:
    std::size_t stride_ = 0;
    unsigned char* block_ = nullptr;
};

// g(x) = prod_{i < n-k} (x + h^(fcr+i)), h = a^p, by the polynomial entry
// points: the product alternates between two contexts, times one linear factor.
void formGenerator(RSCode_8u& code, GeneratorScratch& scratch) {
    const RSCodeParams& p = code.params;
    const int d = code.parityCount;
    PolyGF_8u* product[2] = {scratch.poly(0), scratch.poly(1)};
    PolyGF_8u* factor = scratch.poly(2);
    for (int i = 0; i < 3; ++i) zevsPolyGFInit_8u(code.field, d, scratch.poly(i));
    const std::uint8_t one = 1;
    zevsPolyGFSetCoeffs_8u(&one, 0, product[0]);
    for (int i = 0; i < d; ++i) {
        const long long rootLog = static_cast<long long>(p.spacing) * (p.firstRoot + i) % code.fullLength;
        const std::uint8_t linear[2] = {code.exp[rootLog], 1};
        zevsPolyGFSetCoeffs_8u(linear, 1, factor);
        zevsPolyGFMul_8u(product[i & 1], factor, product[(i + 1) & 1]);
    }
    std::uint8_t* coefficients = nullptr;
    zevsPolyGFGetRef_8u(&coefficients, nullptr, nullptr, product[d & 1]);
    std::memcpy(code.generator, coefficients, static_cast<std::size_t>(d));
}

std::uint8_t mul(const RSCode_8u& code, std::uint8_t a, std::uint8_t b) {
    return (a == 0 || b == 0) ? 0 : code.exp[code.log[a] + code.log[b]];
}

void formFeedbackProducts(const RSCode_8u& code, std::uint8_t* products) {
    const int d = code.parityCount;
    const int order = 1 << code.params.m;
    for (int f = 0; f < order; ++f) {
        for (int i = 0; i < d; ++i) {
            products[f * d + i] = mul(code, static_cast<std::uint8_t>(f), code.generator[d - 1 - i]);
        }
    }
}

// Tr(z) = z + z^2 + z^4 + ... + z^(2^(m-1)), which lies in GF(2).
std::uint8_t trace(const RSCode_8u& code, std::uint8_t z) {
    std::uint8_t sum = 0;
    for (int i = 0; i < code.params.m; ++i) {
        sum ^= z;
        z = mul(code, z, z);
    }
    return sum;
}

// Stored bytes are elements, or for the dual basis their coordinates; the
// map is linear and one-to-one, so 0 stays 0 and its table inverts.
void formRepresentation(RSCode_8u& code) {
    for (int v = 0; v < 256; ++v) code.toConventional[v] = code.toStored[v] = static_cast<std::uint8_t>(v);
    if (!(code.params.flags & RSCodeDualBasis)) return;
    std::uint8_t betaPowers[8];
    for (int i = 0; i < 8; ++i) betaPowers[i] = code.exp[kDualBasisBetaLog * i % code.fullLength];
    for (int z = 0; z < 256; ++z) {
        unsigned dual = 0;
        for (int i = 0; i < 8; ++i) {
            dual |= static_cast<unsigned>(trace(code, mul(code, static_cast<std::uint8_t>(z), betaPowers[i])))
                    << (7 - i);
        }
        code.toStored[z] = static_cast<std::uint8_t>(dual);
        code.toConventional[dual] = static_cast<std::uint8_t>(z);
    }
}

// The stored position q is the exponent e = n - 1 - q.  A word c of the code
// with spacing s maps to the spacing-1 word c' with c'_(s e mod N) = c_e:
// c'(a^j) = sum c_e a^(j s e) = c(h^j), h = a^s, so the roots correspond.
// c' is held highest power first, exponent e' at index N - 1 - e'.
void formPositions(RSCode_8u& code) {
    const int n = code.params.codeLength;
    const int N = code.fullLength;
    for (int j = 0; j < N; ++j) code.storedPosition[j] = -1;
    for (int position = 0; position < n; ++position) {
        const long long exponent = static_cast<long long>(code.params.spacing) * (n - 1 - position) % N;
        const int index = N - 1 - static_cast<int>(exponent);
        code.fullIndex[position] = static_cast<std::uint8_t>(index);
        code.storedPosition[index] = static_cast<std::int16_t>(position);
    }
}

}  // namespace

ZEVDI_CODEC_API Status zevcRSCodeGetSize_8u(const RSCodeParams* pParams, int* pSize) {
    if (Status s = requireNonNull(pParams, pSize)) return s;
    if (Status s = checkParams(*pParams)) return s;
    *pSize = static_cast<int>(layoutOf(*pParams).size);
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcRSCodeInit_8u(const RSCodeParams* pParams, RSCode_8u* pCode) {
    if (Status s = requireNonNull(pParams, pCode)) return s;
    const RSCodeParams params = *pParams;
    if (Status s = checkParams(params)) return s;
    const int parityCount = params.codeLength - params.dataLength;
    GeneratorScratch scratch(params.spacing != 1 ? parityCount : 0);
    if (params.spacing != 1 && !scratch.obtained()) return StatusNoMemory;

    // The field is the one step that can still fail; it writes nothing then.
    const Layout layout = layoutOf(params);
    auto* const block = reinterpret_cast<unsigned char*>(pCode);
    auto* const field = reinterpret_cast<GFState_8u*>(block + layout.field);
    std::uint8_t polynomial[9];
    for (int i = 0; i <= params.m; ++i) polynomial[i] = (params.fieldPolynomial >> i) & 1u;
    if (Status s = zevsGFInit_8u(params.m, polynomial, field)) return s;

    RSCode_8u& code = *pCode;
    std::memset(&code, 0, sizeof code);
    code.params = params;
    code.fullLength = (1 << params.m) - 1;
    code.parityCount = parityCount;
    code.field = field;
    const int N = code.fullLength;
    for (int i = 0; i < N; ++i) {
        std::uint8_t power = 0;
        zevsGFExpAlpha_8u(static_cast<std::uint8_t>(i), &power, field);
        code.exp[i] = code.exp[i + N] = power;
        code.log[power] = static_cast<std::uint8_t>(i);
    }
    auto* const encoder = reinterpret_cast<RSEncodeState_8u*>(block + layout.encoder);
    auto* const decoder = reinterpret_cast<RSDecodeState_8u*>(block + layout.decoder);
    const std::uint8_t root = code.exp[params.firstRoot];
    zevsRSEncodeInit_8u(N, N - parityCount, field, root, encoder);
    zevsRSDecodeInit_8u(N, N - parityCount, field, root, decoder);
    code.encoder = encoder;
    code.decoder = decoder;
    formPositions(code);
    if (params.spacing != 1) {
        formGenerator(code, scratch);
        auto* const products = block + layout.products;
        formFeedbackProducts(code, products);
        code.feedbackProducts = products;
    }
    formRepresentation(code);
    code.tag = kTagRSCode;
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcRSCodeCreate_8u(const RSCodeParams* pParams, RSCode_8u** ppCode) {
    if (Status s = requireNonNull(pParams, ppCode)) return s;
    int size = 0;
    if (Status s = zevcRSCodeGetSize_8u(pParams, &size)) return s;
    auto* const code = static_cast<RSCode_8u*>(std::malloc(static_cast<std::size_t>(size)));
    if (code == nullptr) return StatusNoMemory;
    if (Status s = zevcRSCodeInit_8u(pParams, code)) {
        std::free(code);
        return s;
    }
    *ppCode = code;
    return StatusOk;
}

ZEVDI_CODEC_API void zevcRSCodeDestroy_8u(RSCode_8u* pCode) {
    std::free(pCode);
}

ZEVDI_CODEC_API Status zevcRSCodeGetParams_8u(const RSCode_8u* pCode, RSCodeParams* pParams) {
    if (Status s = requireNonNull(pCode, pParams)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    *pParams = pCode->params;
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcRSCodeGetField_8u(const RSCode_8u* pCode, const GFState_8u** ppGF) {
    if (Status s = requireNonNull(pCode, ppGF)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    *ppGF = pCode->field;
    return StatusOk;
}
