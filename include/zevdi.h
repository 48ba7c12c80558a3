/* SPDX-License-Identifier: MIT */
/*
 * zevDI: error-correction primitives over the binary fields GF(2^m), 1 <= m <= 8.
 *
 * Field elements are bytes: bit i is the coefficient of x^i of the element's
 * representative modulo the field polynomial; an element is valid when it is
 * below the field's order 2^m.  Every object is a caller-owned block: ask the
 * size query for the number of bytes, allocate them, let the initialiser fill
 * the block in place, then pass it to the operations.  Blocks must be aligned
 * as malloc aligns them (a context at an odd offset is undefined behaviour).
 * Contexts hold pointers into themselves and to the contexts they were built
 * on, so a context must stay at its address, and the contexts it refers to
 * must stay alive, while it is in use.
 *
 * Threads.  The library keeps no state between calls and takes no locks.  An
 * initialised field, encoder or decoder context, and a polynomial used only as
 * an operand, is only read, so any number of threads may share it.  What a
 * call writes (a destination polynomial, a codeword, a work buffer) must not
 * be used by another call at the same time: give each concurrent decoding its
 * own work buffer.  Input arrays (messages, erasure lists) are only read and
 * may be shared.
 *
 * Every entry point except zevdiGetLibVersion returns a Status.  Arguments are
 * validated in one order: null pointers, then context tags, then ranges and
 * capacities, then conditions on values.  The first failing test decides the
 * status, and a refused call writes nothing.
 *
 * Polynomial contexts store the coefficient of x^i at index i (lowest power
 * first); the zero polynomial has degree 0.  Reed-Solomon codewords store the
 * highest power first: codeword byte j is the coefficient of x^(n-1-j).
 */
#ifndef ZEVDI_H
#define ZEVDI_H

#include <stdint.h>

/* The version of this header; zevdiGetLibVersion() reports that of the
 * library in use, and the SONAME is libzevdi.so.ZEVDI_VERSION_MAJOR. */
#define ZEVDI_VERSION_MAJOR 7
#define ZEVDI_VERSION_MINOR 1
#define ZEVDI_VERSION_PATCH 0

#if defined(ZEVDI_BUILDING_LIBRARY) && defined(__GNUC__)
#define ZEVDI_API __attribute__((visibility("default")))
#else
#define ZEVDI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of every operation: StatusOk or a negative failure code. */
typedef int32_t Status;

enum {
    StatusOk = 0,
    StatusNoMemory = -4,         /* a scratch allocation failed */
    StatusBadArgument = -5,      /* an argument has a value the operation does not accept */
    StatusDecodeFailure = -6,    /* the received word cannot be corrected */
    StatusOutOfRange = -7,       /* a numeric argument or element lies outside its range */
    StatusNullPointer = -8,      /* a required pointer argument is null */
    StatusDivideByZero = -10,    /* division by the zero element or polynomial */
    StatusCapacity = -11,        /* the destination polynomial cannot hold the result */
    StatusContextMismatch = -17, /* a context does not carry the tag of the expected kind */
    StatusNegativeShift = -32    /* negative shift count */
};

/* The first 32-bit field of every initialised context. */
enum {
    TagGF = 0x434D416E,
    TagPolyGF = 0x434D416F,
    TagRSEncode = 0x434D4170,
    TagRSDecode = 0x434D4171
};

/* Opaque caller-owned contexts. */
typedef struct GFState_8u GFState_8u;             /* a field GF(2^m) with its tables */
typedef struct PolyGF_8u PolyGF_8u;               /* a polynomial over such a field */
typedef struct RSEncodeState_8u RSEncodeState_8u; /* a Reed-Solomon encoder */
typedef struct RSDecodeState_8u RSDecodeState_8u; /* a Reed-Solomon decoder */

typedef struct LibVersion {
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t revision;
    char targetCode[4];
    const char* name;
    const char* version;
    const char* buildDate;
} LibVersion;

/* The library's version record: the same static, read-only record on every call. */
ZEVDI_API const LibVersion* zevdiGetLibVersion(void);

/* ---- Field contexts ----------------------------------------------------- */

/* Bytes needed for a field context of GF(2^m).
 * NullPointer: pSize null.  OutOfRange: m outside 1..8. */
ZEVDI_API Status zevsGFGetSize_8u(int m, int* pSize);

/* Builds GF(2^m) in the block pGF from the m + 1 coefficient bytes of an
 * irreducible field polynomial over GF(2), pPolynomial[i] being the
 * coefficient of x^i.  The primitive element is x (the element 2) when the
 * polynomial is primitive, otherwise the smallest primitive element.
 * NullPointer: pGF or pPolynomial null.  OutOfRange: m outside 1..8.
 * BadArgument: a byte above 1, a leading byte other than 1, or a reducible
 * polynomial.  NoMemory: scratch for the polynomial tests not obtained.
 * A refused call leaves the block unchanged. */
ZEVDI_API Status zevsGFInit_8u(int m, const uint8_t* pPolynomial, GFState_8u* pGF);

/* ---- Field elements ----------------------------------------------------- */
/* Each stores its result in *pResult.  NullPointer: pResult or pGF null.
 * ContextMismatch: pGF not a field context.  OutOfRange: an element (a, then b)
 * not below the field's order.  The result byte is untouched on failure. */

/* a + b (XOR). */
ZEVDI_API Status zevsGFAdd_8u(uint8_t a, uint8_t b, uint8_t* pResult, const GFState_8u* pGF);
/* a - b, identical to zevsGFAdd_8u in characteristic 2. */
ZEVDI_API Status zevsGFSub_8u(uint8_t a, uint8_t b, uint8_t* pResult, const GFState_8u* pGF);
/* a * b. */
ZEVDI_API Status zevsGFMul_8u(uint8_t a, uint8_t b, uint8_t* pResult, const GFState_8u* pGF);
/* a / b.  DivideByZero: b = 0. */
ZEVDI_API Status zevsGFDiv_8u(uint8_t a, uint8_t b, uint8_t* pResult, const GFState_8u* pGF);
/* 1 / a.  DivideByZero: a = 0. */
ZEVDI_API Status zevsGFInv_8u(uint8_t a, uint8_t* pResult, const GFState_8u* pGF);
/* -a, which is a itself. */
ZEVDI_API Status zevsGFNeg_8u(uint8_t a, uint8_t* pResult, const GFState_8u* pGF);
/* a^power for any signed power; 0^power = 0 for every power, a^0 = 1 otherwise. */
ZEVDI_API Status zevsGFPow_8u(uint8_t a, int power, uint8_t* pResult, const GFState_8u* pGF);
/* g^power for the field's primitive element g; power must be below the order
 * (power = order - 1 gives 1). */
ZEVDI_API Status zevsGFExpAlpha_8u(uint8_t power, uint8_t* pResult, const GFState_8u* pGF);
/* The discrete logarithm of a to the base g, in 0..order - 2.  BadArgument: a = 0. */
ZEVDI_API Status zevsGFLogAlpha_8u(uint8_t a, uint8_t* pResult, const GFState_8u* pGF);

/* ---- Polynomial contexts ------------------------------------------------ */

/* Bytes needed for a polynomial of degree at most maxDegree.
 * NullPointer: pSize null.  BadArgument: maxDegree negative, or so large that
 * the size does not fit in an int. */
ZEVDI_API Status zevsPolyGFGetSize_8u(int maxDegree, int* pSize);

/* Makes the zero polynomial over pGF, with room for degree maxDegree.
 * NullPointer: pGF or pPoly null.  BadArgument: maxDegree refused as by
 * zevsPolyGFGetSize_8u (tested before the tag).  ContextMismatch: pGF not a
 * field context. */
ZEVDI_API Status zevsPolyGFInit_8u(const GFState_8u* pGF, int maxDegree, PolyGF_8u* pPoly);

/* Reports the coefficient array (read and write access; what is written there
 * must be elements of the field), the stored degree and the field.  A null
 * output pointer is skipped.  NullPointer: pPoly null.  ContextMismatch. */
ZEVDI_API Status zevsPolyGFGetRef_8u(uint8_t** ppCoeffs, int* pDegree, const GFState_8u** ppGF,
                                     const PolyGF_8u* pPoly);

/* Loads pCoeffs[0..degree] and stores degree as given (no normalisation).
 * NullPointer.  ContextMismatch.  BadArgument: degree negative or not below
 * the capacity.  OutOfRange: a coefficient not below the field's order. */
ZEVDI_API Status zevsPolyGFSetCoeffs_8u(const uint8_t* pCoeffs, int degree, PolyGF_8u* pPoly);

/* Sets the stored degree; raising it clears the new coefficients.
 * NullPointer.  ContextMismatch.  BadArgument: degree negative or not below
 * the capacity. */
ZEVDI_API Status zevsPolyGFSetDegree_8u(int degree, PolyGF_8u* pPoly);

/* Copies pSrc, normalised, into pDst, which takes pSrc's field; pSrc = pDst
 * only normalises.  NullPointer.  ContextMismatch.  Capacity: the normalised
 * degree not below pDst's capacity. */
ZEVDI_API Status zevsPolyGFCopy_8u(const PolyGF_8u* pSrc, PolyGF_8u* pDst);

/* ---- Polynomial arithmetic ---------------------------------------------- */
/* Results are normalised.  Capacity is tested on the nominal degree that
 * follows from the stored operand degrees. */

/* pDst = pSrc1 + pSrc2; any of the three may be the same context.
 * Capacity: max(d1, d2) not below pDst's capacity. */
ZEVDI_API Status zevsPolyGFAdd_8u(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pDst);
/* pDst = pSrc1 - pSrc2, identical to zevsPolyGFAdd_8u. */
ZEVDI_API Status zevsPolyGFSub_8u(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pDst);
/* pDst = pSrc1 * pSrc2 in pSrc1's field; pSrc1 and pSrc2 may be the same
 * context.  BadArgument: pDst is, or shares context or coefficient storage
 * with, an operand.  OutOfRange: a coefficient not below the field's order.
 * Capacity: d1 + d2 not below pDst's capacity. */
ZEVDI_API Status zevsPolyGFMul_8u(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pDst);
/* pDst = pSrc * x^shift; pDst may be pSrc.  NegativeShift: shift < 0.
 * Capacity: d + shift not below pDst's capacity. */
ZEVDI_API Status zevsPolyGFShlC_8u(const PolyGF_8u* pSrc, int shift, PolyGF_8u* pDst);
/* pDst = pSrc / x^shift, the terms below x^shift dropped; pDst may be pSrc.
 * NegativeShift: shift < 0.  Capacity: d - shift not below pDst's capacity. */
ZEVDI_API Status zevsPolyGFShrC_8u(const PolyGF_8u* pSrc, int shift, PolyGF_8u* pDst);
/* pDst = the formal derivative of pSrc; pDst may be pSrc.
 * Capacity: d - 1 not below pDst's capacity. */
ZEVDI_API Status zevsPolyGFDerive_8u(const PolyGF_8u* pSrc, PolyGF_8u* pDst);
/* *pResult = pSrc(x).  OutOfRange: x, or a coefficient, not below the order. */
ZEVDI_API Status zevsPolyGFValue_8u(const PolyGF_8u* pSrc, uint8_t x, uint8_t* pResult);

/* Quotient and remainder, pDividend = Q * pDivisor + R, in the dividend's
 * field.  The quotient keeps its nominal degree dA - dB, except after division
 * by a constant, where it is normalised (the degree of the dividend's
 * polynomial); a dividend of lower degree than the divisor is copied to the
 * remainder with its stored degree.  A divisor stored with zero leading
 * coefficients is divided as the polynomial it holds.  The operands may be
 * the same context.  BadArgument: Q or R is, or shares context or coefficient
 * storage with, an operand or the other.  OutOfRange: a coefficient not below
 * the order.  Capacity: dA - dB not below Q's capacity, or dB not below R's
 * capacity.  DivideByZero: the divisor is the zero polynomial. */
ZEVDI_API Status zevsPolyGFDiv_8u(const PolyGF_8u* pDividend, const PolyGF_8u* pDivisor,
                                  PolyGF_8u* pQuotient, PolyGF_8u* pRemainder);
/* The remainder alone; the remainder by any constant, zero included, is the
 * zero polynomial.  Statuses as zevsPolyGFDiv_8u, without DivideByZero
 * (BadArgument: R is, or shares storage with, an operand). */
ZEVDI_API Status zevsPolyGFMod_8u(const PolyGF_8u* pDividend, const PolyGF_8u* pDivisor,
                                  PolyGF_8u* pRemainder);
/* A greatest common divisor by Euclid's algorithm, not scaled to be monic;
 * pGCD may be one of the operands.  Capacity: min(dA, dB) not below pGCD's
 * capacity, an operand whose normalised degree exceeds 255, or a zero operand
 * with the other operand's normalised degree not below pGCD's capacity.
 * OutOfRange: a coefficient not below the order. */
ZEVDI_API Status zevsPolyGFGCD_8u(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pGCD);
/* The distinct non-zero roots of pPoly in increasing order of their values,
 * at most min(d, order - 1) of them for the stored degree d: pRootValues must
 * have room for that many bytes.  OutOfRange: a coefficient not below the
 * order. */
ZEVDI_API Status zevsPolyGFRoots_8u(const PolyGF_8u* pPoly, uint8_t* pRootValues, int* pNumRoots);

/* ---- Polynomial tests --------------------------------------------------- */
/* Both decide for the polynomial the context holds, its stored degree first
 * lowered past zero leading coefficients, and compute over GF(2): any
 * non-zero coefficient is read as 1.  Results are 1 or 0. */

/* Irreducibility over GF(2^m), m being that of pSrc's field.  A constant
 * (degree 0) is not irreducible; degree 1 is.  NullPointer.  ContextMismatch.
 * NoMemory: scratch not obtained (*pIsIrreducible untouched).  The result
 * word is written once, on success. */
ZEVDI_API Status zevsPolyGFIrreducible_8u(const PolyGF_8u* pSrc, int* pIsIrreducible);

/* Primitivity: irreducible, and x of multiplicative order 2^n - 1 modulo the
 * polynomial of degree n.  isIrreducible = 1 declares the polynomial
 * irreducible and skips that stage.  Degree 1 gives 0.  NullPointer.
 * ContextMismatch.  OutOfRange: degree above 64, which the test cannot
 * decide.  NoMemory: scratch not obtained.  *pIsPrimitive is written once, on
 * success: a failed call leaves it untouched. */
ZEVDI_API Status zevsPolyGFPrimitive_8u(const PolyGF_8u* pSrc, int isIrreducible, int* pIsPrimitive);

/* ---- Reed-Solomon encoder ----------------------------------------------- */

/* Bytes needed for an encoder context of an (n, k) code.  NullPointer.
 * OutOfRange: codeLength outside 2..255, dataLength outside 1..codeLength - 1.
 * Besides its header and the n - k + 1 coefficients of g(x), the context
 * holds the tables that make encoding one vector sum: 32 (n + 1) bytes of
 * products and 32 k ceil((n - k) / 16) bytes of the remainders
 * x^(n-1-j) mod g(x); over GF(256) with at most 64 checks, k times 32 bytes
 * (at most 32 checks) or 64 bytes more, the remainders again in the basis
 * the processor's field multiply works in; up to 31 bytes of alignment.
 * RS(255, 223) takes 29 768 bytes on a 64-bit target; no code takes more
 * than 48 000. */
ZEVDI_API Status zevsRSEncodeGetSize_8u(int codeLength, int dataLength, int* pSize);

/* Builds the full-length code (codeLength = order - 1) with generator
 * g(x) = (x + root)(x + root*g)...(x + root*g^(n-k-1)), g the field's
 * primitive element.  NullPointer.  ContextMismatch.  OutOfRange: codeLength
 * other than order - 1, dataLength outside 1..codeLength - 1.  BadArgument:
 * root 0 or not below the order. */
ZEVDI_API Status zevsRSEncodeInit_8u(int codeLength, int dataLength, const GFState_8u* pGF,
                                     uint8_t root, RSEncodeState_8u* pState);

/* Work-buffer bytes for zevsRSEncode_8u: 2n - k.  NullPointer.  ContextMismatch. */
ZEVDI_API Status zevsRSEncodeGetBufferSize_8u(const RSEncodeState_8u* pState, int* pSize);

/* Systematic encoding: the k message bytes, then the n - k parity bytes.
 * pCodeword may be pMsg (in place), or an array apart from it; a partial
 * overlap is refused.  The work buffer is neither read nor written, so it may
 * lie anywhere, pMsg and pCodeword included.  NullPointer.  ContextMismatch.
 * BadArgument: message and codeword partly overlap.  OutOfRange: a message
 * byte not below the order. */
ZEVDI_API Status zevsRSEncode_8u(const uint8_t* pMsg, uint8_t* pCodeword, const RSEncodeState_8u* pState,
                                 uint8_t* pBuffer);

/* ---- Reed-Solomon decoders ---------------------------------------------- */

/* Bytes needed for a decoder context of an (n, k) code.  Statuses as
 * zevsRSEncodeGetSize_8u.  Besides its header and the n - k roots, the
 * context holds the encoder's tables (a word is a codeword exactly when its
 * remainder modulo g(x) is zero), 256 bytes of trial points and
 * 32 (3 (n - k) + 2) bytes more for the syndromes and the root search; for
 * n <= 15 (fields of at most 16 elements) 256 (2n - k + 1) bytes more, the
 * small fields' tables of sums over every position and every point.
 * RS(255, 223) takes 33 175 bytes on a 64-bit target, RS(15, 11) 6 843; no
 * code takes more than 58 000. */
ZEVDI_API Status zevsRSDecodeGetSize_8u(int codeLength, int dataLength, int* pSize);

/* Builds a decoder for the code that zevsRSEncodeInit_8u builds from the same
 * arguments.  Statuses as zevsRSEncodeInit_8u. */
ZEVDI_API Status zevsRSDecodeInit_8u(int codeLength, int dataLength, const GFState_8u* pGF, uint8_t root,
                                     RSDecodeState_8u* pState);

/* Work-buffer bytes for zevsRSDecodeBM_8u: 4n - 3k + 3.  NullPointer.  ContextMismatch. */
ZEVDI_API Status zevsRSDecodeBMGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize);

/* Work-buffer bytes for zevsRSDecodeEE_8u: 6n - 5k + 5.  NullPointer.  ContextMismatch. */
ZEVDI_API Status zevsRSDecodeEEGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize);

/* Corrects nu errors and rho erasures with 2 nu + rho <= n - k in the n-byte
 * word pCodeword, in place, by the Berlekamp-Massey algorithm.
 *
 * Erasures.  pErasureList holds erasureCount codeword indices.  A null list
 * means no erasures whatever the count, and so does a count of 0.  The list is
 * read once, when it is checked, so it may lie anywhere, inside the work
 * buffer included.  Repeated positions give DecodeFailure, except on a word
 * whose syndromes are all zero, which is returned with StatusOk.  On success
 * every erased byte is rewritten with its symbol.
 *
 * StatusOk only when the word written back is a codeword within the decoding
 * radius of the received word; otherwise DecodeFailure with the word
 * unchanged.  NullPointer: pCodeword, pState or pBuffer null.
 * ContextMismatch.  BadArgument: with a non-null list, a negative erasure
 * count, more than n - k erasures or a position outside 0..n - 1; or a work
 * buffer of the reported size that overlaps the codeword.  OutOfRange: a
 * received byte not below the order, except at an erased position, where any
 * value may stand.
 * Refused calls leave codeword and buffer untouched.
 *
 * Stack.  Either decoder uses at most 8 KiB of the caller's stack. */
ZEVDI_API Status zevsRSDecodeBM_8u(const int* pErasureList, int erasureCount, uint8_t* pCodeword,
                                   const RSDecodeState_8u* pState, uint8_t* pBuffer);

/* The same correction by the extended Euclidean algorithm. */
ZEVDI_API Status zevsRSDecodeEE_8u(const int* pErasureList, int erasureCount, uint8_t* pCodeword,
                                   const RSDecodeState_8u* pState, uint8_t* pBuffer);

#ifdef __cplusplus
}
#endif

#endif /* ZEVDI_H */
