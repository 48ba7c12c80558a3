// SPDX-License-Identifier: MIT
// Code objects: parameters, layout in the caller's block, construction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "rs/code_tables.h"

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

// Offsets of the field, the engine's code and the symbol map, and the total size.
struct Layout {
    std::size_t field, code, symbolMap, size;
};

Layout layoutOf(const RSCodeParams& p) {
    int fieldBytes = 0;
    zevsGFGetSize_8u(p.m, &fieldBytes);
    Layout layout{};
    layout.field = alignUp(sizeof(RSCode_8u));
    layout.code = layout.field + alignUp(static_cast<std::size_t>(fieldBytes));
    layout.symbolMap =
        layout.code + alignUp(static_cast<std::size_t>(zevdi::RSCodeBytes(1 << p.m, p.codeLength, p.dataLength)));
    const bool mapped = (p.flags & RSCodeDualBasis) != 0;
    layout.size = layout.symbolMap + (mapped ? alignUp(static_cast<std::size_t>(zevdi::engine::symbolMapBytes())) : 0);
    return layout;
}

std::uint8_t mul(const RSCode_8u& code, std::uint8_t a, std::uint8_t b) {
    return (a == 0 || b == 0) ? 0 : code.exp[code.log[a] + code.log[b]];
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

    // The field is the one step that can fail; it writes nothing then.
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
    code.parityCount = params.codeLength - params.dataLength;
    code.field = field;
    const int N = code.fullLength;
    for (int i = 0; i < N; ++i) {
        std::uint8_t power = 0;
        zevsGFExpAlpha_8u(static_cast<std::uint8_t>(i), &power, field);
        code.exp[i] = code.exp[i + N] = power;
        code.log[power] = static_cast<std::uint8_t>(i);
    }
    auto* const engineCode = reinterpret_cast<RSDecodeState_8u*>(block + layout.code);
    zevdi::RSBuildCode(engineCode, *field, params.codeLength, params.dataLength, params.firstRoot, params.spacing);
    code.decoder = engineCode;
    const int d = code.parityCount;
    const std::uint8_t h = code.exp[params.spacing];
    std::uint8_t g[256];
    zevdi::RSBuildGenerator(g, engineCode->pRoots[0], h, d, zevdi::FieldTables(*field));
    std::memcpy(code.generator, g, static_cast<std::size_t>(d));
    formRepresentation(code);
    if (params.flags & RSCodeDualBasis) {
        code.dualBasis = zevdi::engine::buildSymbolMap(block + layout.symbolMap, code.toConventional, *field);
        code.symbolMap = &code.dualBasis;
    }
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
