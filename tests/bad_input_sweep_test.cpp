// SPDX-License-Identifier: MIT
// Every entry point as a hostile caller would call it: each pointer argument
// null in turn, each context argument replaced by a context of another kind.
// Every such call is refused with its status, and every byte the caller owns
// (contexts, outputs filled with a canary, buffers) is left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixtures.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;

// Fills the contexts' blocks, the outputs and the work buffer before use. A stray write there, a
// zeroing one included, shows as a changed byte unless it happens to write 0xA7 itself.
constexpr std::uint8_t kCanary = 0xA7;

// The kind of each pointer argument: what may replace it.
enum class Arg {
    In,        // input array: only null is tried
    Out,       // output: only null is tried
    Optional,  // output the caller may decline: null is not an error
    List,      // erasure list: null means no erasures
    // This kind and the three after it are contexts: the sweep tries null and also a valid context
    // of another kind. The kind is taken from the argument's role in the call, so a context that
    // is being built counts as Out.
    Field,
    Poly,
    Encoder,
    Decoder,
};

// Valid objects for every call: a field, polynomials, an RS(255, 223)
// encoder and decoder, and canary-filled outputs and buffers.  Everything a
// call could write lies in one of the blocks, so comparing the blocks shows
// whether a refused call wrote anything.
struct World {
    // Declared first, so it is constructed before the constructor body hands field.get() to the
    // other contexts, and destroyed after them. The decoder context keeps a pointer to its field
    // (pGF), so the field must outlive it.
    fixtures::Field field{8, 0x11D};
    // In the entries below, poly[0] and poly[1] serve as operands, poly[2] and poly[3] as
    // destinations. All four have room for degree 16.
    Bytes poly[4];
    // The contexts point into their own storage (pGenPoly, pRoots), so these vectors must not be
    // resized or reassigned once initialised, and a World must not be copied: the copy's contexts
    // would still point into the original's blocks.
    Bytes encoder, decoder, freshBlock, out, buffer, message, codeword, list;

    // Builds every object through the public entry points: ask for the size, allocate, then
    // initialise. The checks are EXPECT because gtest's ASSERT macros return from the function,
    // which a constructor does not allow.
    World() {
        int size = 0;
        for (Bytes& p : poly) {
            EXPECT_EQ(StatusOk, zevsPolyGFGetSize_8u(16, &size));
            p.assign(static_cast<std::size_t>(size), kCanary);
            EXPECT_EQ(StatusOk, zevsPolyGFInit_8u(field.get(), 16, polyAt(p)));
        }
        // poly[0] takes all five values as degree 4, and poly[1] takes {4, 1, 5} as degree 2. Both
        // operands are nonzero and the first has the larger degree, so division, remainder and GCD
        // have real work in the valid call.
        const std::uint8_t coefficients[] = {3, 1, 4, 1, 5};
        EXPECT_EQ(StatusOk, zevsPolyGFSetCoeffs_8u(coefficients, 4, polyAt(poly[0])));
        EXPECT_EQ(StatusOk, zevsPolyGFSetCoeffs_8u(coefficients + 2, 2, polyAt(poly[1])));

        EXPECT_EQ(StatusOk, zevsRSEncodeGetSize_8u(255, 223, &size));
        encoder.assign(static_cast<std::size_t>(size), kCanary);
        // encoderContext() is called only after assign, which may have moved the block. The
        // pointer must be taken from the vector's final storage.
        EXPECT_EQ(StatusOk, zevsRSEncodeInit_8u(255, 223, field.get(), 2, encoderContext()));
        EXPECT_EQ(StatusOk, zevsRSDecodeGetSize_8u(255, 223, &size));
        decoder.assign(static_cast<std::size_t>(size), kCanary);
        EXPECT_EQ(StatusOk, zevsRSDecodeInit_8u(255, 223, field.get(), 2, decoderContext()));

        // Destination of the Init entries. Building there leaves the World's own field,
        // polynomials and coders intact, and the block starts as canary bytes rather than as an
        // existing context.
        freshBlock.assign(65536, kCanary);
        out.assign(1024, kCanary);
        buffer.assign(2048, kCanary);
        message.assign(223, 9);
        // The zero word belongs to every linear code, so it decodes without error: its remainder
        // is zero, and the erasures at positions 1 and 2, well within the n - k = 32 checks, need
        // no change.
        codeword.assign(255, 0);
        // The two erasure positions are kept as raw bytes in a Bytes block so that snapshot can
        // treat the list like every other block.
        list.assign(2 * sizeof(int), 0);
        const int erasures[] = {1, 2};
        std::memcpy(list.data(), erasures, sizeof erasures);
    }

    static PolyGF_8u* polyAt(Bytes& b) { return reinterpret_cast<PolyGF_8u*>(b.data()); }
    RSEncodeState_8u* encoderContext() { return reinterpret_cast<RSEncodeState_8u*>(encoder.data()); }
    RSDecodeState_8u* decoderContext() { return reinterpret_cast<RSDecodeState_8u*>(decoder.data()); }

    // Copies the blocks by value in a fixed order, the four polynomials and then the nine others,
    // so two snapshots compare equal exactly when every byte is unchanged. A new block in World
    // must be added here, or writes to it go unnoticed.
    std::vector<Bytes> snapshot() const {
        std::vector<Bytes> all(std::begin(poly), std::end(poly));
        for (const Bytes* b : {&field.block, &encoder, &decoder, &freshBlock, &out, &buffer, &message, &codeword,
                               &list}) {
            all.push_back(*b);
        }
        return all;
    }

    // A context of another kind than the one expected.
    void* wrongKind(Arg kind) {
        // The substitutes are fully initialised, so the kind is the only thing wrong with them.
        // Encoder and decoder replace each other although both describe the same (255, 223) code
        // over the same field. The default is not reached from the sweep, which asks only for
        // kinds that isContext accepts; the two lists must stay in step.
        switch (kind) {
        case Arg::Field: return poly[0].data();
        case Arg::Poly: return field.get();
        case Arg::Encoder: return decoderContext();
        case Arg::Decoder: return encoderContext();
        default: return nullptr;
        }
    }
};

using Args = std::vector<void*>;

// kinds and the vector returned by valid run in parallel: kinds[i] describes argument i, and the
// sweep replaces by that index. Arguments that are not pointers are fixed inside call, so they
// stay valid in each variant.
struct EntryPoint {
    std::string name;
    std::vector<Arg> kinds;
    // Takes the World as a parameter because the sweep makes a new one for each variant, and the
    // pointers must refer to that one.
    std::function<Args(World&)> valid;  // arguments with which the call succeeds
    std::function<Status(const Args&)> call;
};

// Arguments travel as void* so that one vector can hold any mix of types. The cast must name the
// type the entry point expects; the compiler cannot check it against the block behind the pointer.
template <class T>
T* as(void* p) {
    return static_cast<T*>(p);
}
std::uint8_t* bytes(void* p) {
    return static_cast<std::uint8_t*>(p);
}
PolyGF_8u* poly(void* p) {
    return static_cast<PolyGF_8u*>(p);
}

// Two-element-operand functions of the field share one shape.
EntryPoint binaryElement(const char* name, Status (*op)(std::uint8_t, std::uint8_t, std::uint8_t*,
                                                        const GFState_8u*)) {
    // The operands 7 and 3 are nonzero elements, so the same pair also serves division. op is
    // captured by value, since the parameter is gone by the time the stored function runs.
    return {name, {Arg::Out, Arg::Field}, [](World& w) { return Args{w.out.data(), w.field.get()}; },
            [op](const Args& a) { return op(7, 3, bytes(a[0]), as<GFState_8u>(a[1])); }};
}
EntryPoint unaryElement(const char* name, Status (*op)(std::uint8_t, std::uint8_t*, const GFState_8u*)) {
    // 7 is nonzero, so it has an inverse and a logarithm, which lets one operand serve all the
    // unary functions.
    return {name, {Arg::Out, Arg::Field}, [](World& w) { return Args{w.out.data(), w.field.get()}; },
            [op](const Args& a) { return op(7, bytes(a[0]), as<GFState_8u>(a[1])); }};
}
EntryPoint binaryPoly(const char* name, Status (*op)(const PolyGF_8u*, const PolyGF_8u*, PolyGF_8u*)) {
    // Sources and destination are three separate blocks, so the valid call does not depend on
    // operating in place.
    return {name, {Arg::Poly, Arg::Poly, Arg::Poly},
            [](World& w) { return Args{w.poly[0].data(), w.poly[1].data(), w.poly[2].data()}; },
            [op](const Args& a) { return op(poly(a[0]), poly(a[1]), poly(a[2])); }};
}
// Takes a std::function rather than a plain function pointer so that the shift entries can pass
// lambdas that fix the shift count at 2.
EntryPoint unaryPoly(const char* name, std::function<Status(const PolyGF_8u*, PolyGF_8u*)> op) {
    return {name, {Arg::Poly, Arg::Poly}, [](World& w) { return Args{w.poly[0].data(), w.poly[2].data()}; },
            [op](const Args& a) { return op(poly(a[0]), poly(a[1])); }};
}
EntryPoint sizeQuery(const char* name, std::function<Status(int*)> op) {
    return {name, {Arg::Out}, [](World& w) { return Args{w.out.data()}; },
            [op](const Args& a) { return op(as<int>(a[0])); }};
}
EntryPoint decode(const char* name, Status (*op)(const int*, int, std::uint8_t*, const RSDecodeState_8u*,
                                                 std::uint8_t*)) {
    // Order of the pointers: erasure list, codeword, context, work buffer. The count 2 is fixed
    // and matches the two positions World stores in list.
    return {name, {Arg::List, Arg::Out, Arg::Decoder, Arg::Out},
            [](World& w) { return Args{w.list.data(), w.codeword.data(), w.decoderContext(), w.buffer.data()}; },
            [op](const Args& a) { return op(as<int>(a[0]), 2, bytes(a[1]), as<RSDecodeState_8u>(a[2]), bytes(a[3])); }};
}

std::vector<EntryPoint> entryPoints() {
    // Static, so the lambdas can name it without a capture and the pointer stays valid after this
    // function returns. With the index as the power it reads 1 + x^2 + x^3 + x^4 + x^8, which is
    // 0x11D, the field World uses.
    static const std::uint8_t kFieldPolynomial[] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
    return {
        sizeQuery("zevsGFGetSize_8u", [](int* s) { return zevsGFGetSize_8u(8, s); }),
        {"zevsGFInit_8u", {Arg::In, Arg::Out},
         [](World& w) { return Args{const_cast<std::uint8_t*>(kFieldPolynomial), w.freshBlock.data()}; },
         [](const Args& a) { return zevsGFInit_8u(8, bytes(a[0]), as<GFState_8u>(a[1])); }},
        binaryElement("zevsGFAdd_8u", zevsGFAdd_8u),
        binaryElement("zevsGFSub_8u", zevsGFSub_8u),
        binaryElement("zevsGFMul_8u", zevsGFMul_8u),
        binaryElement("zevsGFDiv_8u", zevsGFDiv_8u),
        unaryElement("zevsGFInv_8u", zevsGFInv_8u),
        unaryElement("zevsGFNeg_8u", zevsGFNeg_8u),
        {"zevsGFPow_8u", {Arg::Out, Arg::Field}, [](World& w) { return Args{w.out.data(), w.field.get()}; },
         [](const Args& a) { return zevsGFPow_8u(7, -3, bytes(a[0]), as<GFState_8u>(a[1])); }},
        unaryElement("zevsGFExpAlpha_8u", zevsGFExpAlpha_8u),
        unaryElement("zevsGFLogAlpha_8u", zevsGFLogAlpha_8u),
        sizeQuery("zevsPolyGFGetSize_8u", [](int* s) { return zevsPolyGFGetSize_8u(16, s); }),
        {"zevsPolyGFInit_8u", {Arg::Field, Arg::Out},
         [](World& w) { return Args{w.field.get(), w.freshBlock.data()}; },
         [](const Args& a) { return zevsPolyGFInit_8u(as<GFState_8u>(a[0]), 16, poly(a[1])); }},
        {"zevsPolyGFGetRef_8u", {Arg::Optional, Arg::Optional, Arg::Optional, Arg::Poly},
         [](World& w) { return Args{w.out.data(), w.out.data() + 8, w.out.data() + 16, w.poly[0].data()}; },
         [](const Args& a) {
             // The three results go to slots 8 bytes apart in out, so an 8-byte pointer, an int
             // and another pointer do not overlap. Since all three are optional, only the
             // polynomial at index 3 is varied.
             return zevsPolyGFGetRef_8u(as<std::uint8_t*>(a[0]), as<int>(a[1]), as<const GFState_8u*>(a[2]),
                                        poly(a[3]));
         }},
        {"zevsPolyGFSetCoeffs_8u", {Arg::In, Arg::Poly},
         [](World& w) { return Args{w.message.data(), w.poly[2].data()}; },
         [](const Args& a) { return zevsPolyGFSetCoeffs_8u(bytes(a[0]), 3, poly(a[1])); }},
        {"zevsPolyGFSetDegree_8u", {Arg::Poly}, [](World& w) { return Args{w.poly[2].data()}; },
         [](const Args& a) { return zevsPolyGFSetDegree_8u(5, poly(a[0])); }},
        unaryPoly("zevsPolyGFCopy_8u", zevsPolyGFCopy_8u),
        binaryPoly("zevsPolyGFAdd_8u", zevsPolyGFAdd_8u),
        binaryPoly("zevsPolyGFSub_8u", zevsPolyGFSub_8u),
        binaryPoly("zevsPolyGFMul_8u", zevsPolyGFMul_8u),
        unaryPoly("zevsPolyGFShlC_8u", [](const PolyGF_8u* s, PolyGF_8u* d) { return zevsPolyGFShlC_8u(s, 2, d); }),
        unaryPoly("zevsPolyGFShrC_8u", [](const PolyGF_8u* s, PolyGF_8u* d) { return zevsPolyGFShrC_8u(s, 2, d); }),
        unaryPoly("zevsPolyGFDerive_8u", zevsPolyGFDerive_8u),
        {"zevsPolyGFValue_8u", {Arg::Poly, Arg::Out}, [](World& w) { return Args{w.poly[0].data(), w.out.data()}; },
         [](const Args& a) { return zevsPolyGFValue_8u(poly(a[0]), 5, bytes(a[1])); }},
        {"zevsPolyGFDiv_8u", {Arg::Poly, Arg::Poly, Arg::Poly, Arg::Poly},
         [](World& w) { return Args{w.poly[0].data(), w.poly[1].data(), w.poly[2].data(), w.poly[3].data()}; },
         [](const Args& a) { return zevsPolyGFDiv_8u(poly(a[0]), poly(a[1]), poly(a[2]), poly(a[3])); }},
        binaryPoly("zevsPolyGFMod_8u", zevsPolyGFMod_8u),
        binaryPoly("zevsPolyGFGCD_8u", zevsPolyGFGCD_8u),
        {"zevsPolyGFRoots_8u", {Arg::Poly, Arg::Out, Arg::Out},
         [](World& w) { return Args{w.poly[0].data(), w.out.data(), w.out.data() + 512}; },
         [](const Args& a) { return zevsPolyGFRoots_8u(poly(a[0]), bytes(a[1]), as<int>(a[2])); }},
        {"zevsPolyGFIrreducible_8u", {Arg::Poly, Arg::Out},
         [](World& w) { return Args{w.poly[0].data(), w.out.data()}; },
         [](const Args& a) { return zevsPolyGFIrreducible_8u(poly(a[0]), as<int>(a[1])); }},
        {"zevsPolyGFPrimitive_8u", {Arg::Poly, Arg::Out},
         [](World& w) { return Args{w.poly[0].data(), w.out.data()}; },
         [](const Args& a) { return zevsPolyGFPrimitive_8u(poly(a[0]), 0, as<int>(a[1])); }},
        sizeQuery("zevsRSEncodeGetSize_8u", [](int* s) { return zevsRSEncodeGetSize_8u(255, 223, s); }),
        {"zevsRSEncodeInit_8u", {Arg::Field, Arg::Out},
         [](World& w) { return Args{w.field.get(), w.freshBlock.data()}; },
         [](const Args& a) {
             // The destination is listed as Out and not as Encoder: it holds canary bytes and no
             // context yet, so there is no kind to mismatch and only null is tried.
             return zevsRSEncodeInit_8u(255, 223, as<GFState_8u>(a[0]), 2, as<RSEncodeState_8u>(a[1]));
         }},
        {"zevsRSEncodeGetBufferSize_8u", {Arg::Encoder, Arg::Out},
         [](World& w) { return Args{w.encoderContext(), w.out.data()}; },
         [](const Args& a) { return zevsRSEncodeGetBufferSize_8u(as<RSEncodeState_8u>(a[0]), as<int>(a[1])); }},
        {"zevsRSEncode_8u", {Arg::In, Arg::Out, Arg::Encoder, Arg::Out},
         [](World& w) { return Args{w.message.data(), w.codeword.data(), w.encoderContext(), w.buffer.data()}; },
         [](const Args& a) {
             return zevsRSEncode_8u(bytes(a[0]), bytes(a[1]), as<RSEncodeState_8u>(a[2]), bytes(a[3]));
         }},
        sizeQuery("zevsRSDecodeGetSize_8u", [](int* s) { return zevsRSDecodeGetSize_8u(255, 223, s); }),
        {"zevsRSDecodeInit_8u", {Arg::Field, Arg::Out},
         [](World& w) { return Args{w.field.get(), w.freshBlock.data()}; },
         [](const Args& a) {
             return zevsRSDecodeInit_8u(255, 223, as<GFState_8u>(a[0]), 2, as<RSDecodeState_8u>(a[1]));
         }},
        {"zevsRSDecodeBMGetBufferSize_8u", {Arg::Decoder, Arg::Out},
         [](World& w) { return Args{w.decoderContext(), w.out.data()}; },
         [](const Args& a) { return zevsRSDecodeBMGetBufferSize_8u(as<RSDecodeState_8u>(a[0]), as<int>(a[1])); }},
        {"zevsRSDecodeEEGetBufferSize_8u", {Arg::Decoder, Arg::Out},
         [](World& w) { return Args{w.decoderContext(), w.out.data()}; },
         [](const Args& a) { return zevsRSDecodeEEGetBufferSize_8u(as<RSDecodeState_8u>(a[0]), as<int>(a[1])); }},
        decode("zevsRSDecodeBM_8u", zevsRSDecodeBM_8u),
        decode("zevsRSDecodeEE_8u", zevsRSDecodeEE_8u),
    };
}

bool isContext(Arg kind) {
    return kind == Arg::Field || kind == Arg::Poly || kind == Arg::Encoder || kind == Arg::Decoder;
}

// For each entry point it first proves that the valid call succeeds, then changes one argument at
// a time. Without that first step, a refusal could come from some other bad argument and the
// variants would prove nothing.
TEST(BadInputSweep, EveryNullPointerAndWrongContextIsRefusedWritingNothing) {
    const std::vector<EntryPoint> all = entryPoints();
    // Every entry point that takes a pointer, which is all but the version query.
    EXPECT_EQ(40u, all.size());
    for (const EntryPoint& e : all) {
        SCOPED_TRACE(e.name);
        {
            // A World of its own, because a successful call writes to its outputs and would spoil
            // the blocks for the variants.
            World w;
            EXPECT_EQ(StatusOk, e.call(e.valid(w))) << "the valid call the variants start from";
        }
        for (std::size_t i = 0; i < e.kinds.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "argument " << i);
            const Arg kind = e.kinds[i];
            // Null is legal for these two kinds, so there is no refusal to expect. Neither is a
            // context, so the second half skips them as well.
            if (kind != Arg::Optional && kind != Arg::List) {
                World w;
                Args args = e.valid(w);
                args[i] = nullptr;
                // Taken after the arguments are built and just before the call, so any difference
                // afterwards comes from the call alone.
                const std::vector<Bytes> before = w.snapshot();
                EXPECT_EQ(StatusNullPointer, e.call(args)) << "null";
                EXPECT_EQ(before, w.snapshot()) << "null";
            }
            if (isContext(kind)) {
                World w;
                Args args = e.valid(w);
                args[i] = w.wrongKind(kind);
                const std::vector<Bytes> before = w.snapshot();
                EXPECT_EQ(StatusContextMismatch, e.call(args)) << "another kind of context";
                EXPECT_EQ(before, w.snapshot()) << "another kind of context";
                // A null pointer elsewhere is found before the wrong tag.
                for (std::size_t j = 0; j < e.kinds.size(); ++j) {
                    // j == i is left out because a null there would remove the wrong context under
                    // test. For the decoders, with i = 2 the list at 0 is skipped too, leaving j =
                    // 1 and j = 3.
                    if (j == i || e.kinds[j] == Arg::Optional || e.kinds[j] == Arg::List) continue;
                    // A fresh copy each time, so each call has exactly one null beside the wrong
                    // context.
                    Args both = args;
                    both[j] = nullptr;
                    EXPECT_EQ(StatusNullPointer, e.call(both)) << "null at " << j << " and a wrong context";
                }
                // One comparison covers the whole inner loop: before still dates from ahead of the
                // first refused call, so a lasting write by any of the combined calls shows here.
                EXPECT_EQ(before, w.snapshot());
            }
        }
    }
}

}  // namespace
