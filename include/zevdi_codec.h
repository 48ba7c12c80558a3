/* SPDX-License-Identifier: MIT */
/*
 * zevDI codec: the Reed-Solomon codes used in practice, beside libzevdi, whose
 * exact version it requires.
 *
 * A code object describes one (n, k) code over GF(2^m), 1 <= m <= 8:
 * shortened (any n <= 2^m - 1), with any first root and root spacing, and
 * optionally in the dual-basis byte representation of CCSDS telemetry.  It
 * owns its field, encoder and decoder contexts; once built it is read-only,
 * so threads may share it.  Decoding allocates nothing.
 *
 * Codewords.  A word of the shortened code is k data symbols followed by
 * n - k parity symbols; position p (0 <= p < n) is data symbol p when p < k,
 * parity symbol p - k otherwise.  The shortened code is the full-length code
 * of length N = 2^m - 1 whose N - n leading data symbols are zero and are
 * neither stored nor sent.  Every operation takes the data and the parity as
 * two pointers: for the one-buffer layout pass pParity = pData + k.
 *
 * Symbols are bytes below 2^m.  Erasure positions index the shortened word.
 *
 * The decoding rule: StatusOk means that the word written back is a codeword
 * of this shortened code (zero in every virtual leading position) within the
 * decoding radius of the received word, 2 * errors + erasures <= n - k.  On
 * any failure the word is left exactly as it was received.
 *
 * Statuses are those of zevdi.h, plus the codec's own below;
 * zevcStatusText names every one.
 *
 * Stack.  Decoding a word or a stripe uses at most 16 KiB of the caller's
 * stack, the core decoder's included; nothing is allocated.
 */
#ifndef ZEVDI_CODEC_H
#define ZEVDI_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "zevdi.h"

#if defined(ZEVDI_CODEC_BUILDING_LIBRARY) && defined(__GNUC__)
#define ZEVDI_CODEC_API __attribute__((visibility("default")))
#else
#define ZEVDI_CODEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The codec's own statuses. */
enum {
    StatusStripeDamaged = -40 /* some codewords of a stripe could not be corrected; the rest were */
};

/* A fixed, static English text for any status, "unknown status" for values
 * that are none. */
ZEVDI_CODEC_API const char* zevcStatusText(Status status);

/* ---- Code objects ------------------------------------------------------- */

/* In the dual basis of CCSDS 131.0-B, the byte of an element z has bit 7 - i
 * equal to Tr(z beta^i), i = 0..7, with beta = a^117 and Tr the trace to
 * GF(2); the code itself is defined on the elements. */
enum {
    RSCodeDualBasis = 1 /* symbols in the CCSDS dual basis (m = 8 only) */
};

typedef enum RSAlgorithm {
    RSAlgorithmBM = 0,    /* Berlekamp-Massey */
    RSAlgorithmEuclid = 1 /* extended Euclidean algorithm */
} RSAlgorithm;

/* The description of a code.  The generator polynomial is
 *   g(x) = (x - h^fcr)(x - h^(fcr+1)) ... (x - h^(fcr+n-k-1)),  h = a^spacing,
 * a being the field's primitive element (x when the field polynomial is
 * primitive, as in every standard code). */
typedef struct RSCodeParams {
    int m;                          /* symbol bits, 1..8 */
    unsigned int fieldPolynomial;   /* bit i is the coefficient of x^i; degree m, e.g. 0x11D */
    int codeLength;                 /* n, 2..2^m - 1 */
    int dataLength;                 /* k, 1..n - 1 */
    int firstRoot;                  /* fcr, an exponent in 0..2^m - 2 */
    int spacing;                    /* p, 1..2^m - 2, prime to 2^m - 1 */
    unsigned int flags;             /* 0 or RSCodeDualBasis */
} RSCodeParams;

typedef struct RSCode_8u RSCode_8u;

/* Bytes of a code object for these parameters.
 * NullPointer.  OutOfRange: m, n or k outside their ranges.  BadArgument: a
 * field polynomial not of degree m, a firstRoot or spacing out of range, a
 * spacing not prime to 2^m - 1, unknown flags, or RSCodeDualBasis with m != 8. */
ZEVDI_CODEC_API Status zevcRSCodeGetSize_8u(const RSCodeParams* pParams, int* pSize);

/* Builds the code in the caller's block of zevcRSCodeGetSize_8u bytes, aligned
 * as malloc aligns.  The block holds pointers into itself: do not move it.
 * Statuses as zevcRSCodeGetSize_8u, and those of zevsGFInit_8u for the field
 * polynomial (BadArgument for a reducible one).  It allocates nothing.  A
 * refused call writes nothing. */
ZEVDI_CODEC_API Status zevcRSCodeInit_8u(const RSCodeParams* pParams, RSCode_8u* pCode);

/* The same, in memory from malloc; *ppCode is untouched on failure.
 * NoMemory: the allocation failed. */
ZEVDI_CODEC_API Status zevcRSCodeCreate_8u(const RSCodeParams* pParams, RSCode_8u** ppCode);
/* Releases a code from zevcRSCodeCreate_8u; null is ignored. */
ZEVDI_CODEC_API void zevcRSCodeDestroy_8u(RSCode_8u* pCode);

/* The parameters the code was built from.  NullPointer.  ContextMismatch. */
ZEVDI_CODEC_API Status zevcRSCodeGetParams_8u(const RSCode_8u* pCode, RSCodeParams* pParams);

/* The code's field context, for element arithmetic; it lives as long as the code. */
ZEVDI_CODEC_API Status zevcRSCodeGetField_8u(const RSCode_8u* pCode, const GFState_8u** ppGF);

/* ---- Encoding, decoding, checking --------------------------------------- */

/* Writes the n - k parity symbols of the k data symbols.  pParity may follow
 * pData directly; other overlaps are refused.  NullPointer.  ContextMismatch.
 * BadArgument: overlapping data and parity.  OutOfRange: a data symbol not
 * below 2^m.  A refused call writes nothing. */
ZEVDI_CODEC_API Status zevcRSEncode_8u(const RSCode_8u* pCode, const uint8_t* pData, uint8_t* pParity);

/* What a decoding changed.  The caller sets size to sizeof(RSDecodeReport);
 * the codec fills the fields that lie wholly within size.  An erased symbol
 * whose received value was already right is not counted.  Both lists ascend. */
typedef struct RSDecodeReport {
    int size;                  /* set by the caller */
    int errorCount;            /* changed symbols that were not erased */
    int erasureCount;          /* changed symbols that were erased */
    int errorPositions[255];   /* positions in the shortened word */
    int erasurePositions[255];
} RSDecodeReport;

/* Corrects the word in place.  pErasures holds erasureCount distinct
 * positions below n (null with any count: no erasures).  pReport may be null;
 * it is written on StatusOk, and on DecodeFailure reports zero changes.
 * NullPointer: pCode, pData or pParity.  ContextMismatch.  BadArgument: an
 * unknown algorithm, overlapping data and parity, more than n - k erasures,
 * a position outside 0..n - 1 or given twice, or a report size below
 * offsetof(RSDecodeReport, errorPositions).  OutOfRange: a symbol not below
 * 2^m, except at an erased position.  DecodeFailure: no codeword within the
 * radius (the word is unchanged).  A refused call writes nothing. */
ZEVDI_CODEC_API Status zevcRSDecode_8u(const RSCode_8u* pCode, RSAlgorithm algorithm, uint8_t* pData,
                                       uint8_t* pParity, const int* pErasures, int erasureCount,
                                       RSDecodeReport* pReport);

/* Short words: data of dataLength symbols, 1 <= dataLength <= k, under the
 * same code.  The word is the dataLength data symbols followed by the n - k
 * parity symbols, a word of the code shortened by k - dataLength further
 * leading zeros, which are neither stored nor sent; one code object then
 * serves packets of any length up to k.  Erasure and report positions index
 * this word of dataLength + n - k symbols: data 0..dataLength - 1, then parity.
 * pParity may follow pData directly (pData + dataLength).  Statuses as
 * zevcRSEncode_8u and zevcRSDecode_8u, and OutOfRange: dataLength outside
 * 1..k.  With dataLength = k they are those calls. */
ZEVDI_CODEC_API Status zevcRSEncodeShort_8u(const RSCode_8u* pCode, const uint8_t* pData, int dataLength,
                                            uint8_t* pParity);
ZEVDI_CODEC_API Status zevcRSDecodeShort_8u(const RSCode_8u* pCode, RSAlgorithm algorithm, uint8_t* pData,
                                            int dataLength, uint8_t* pParity, const int* pErasures,
                                            int erasureCount, RSDecodeReport* pReport);

/* *pIsCodeword = 1 when data and parity form a codeword, else 0.
 * NullPointer.  ContextMismatch.  OutOfRange: a symbol not below 2^m. */
ZEVDI_CODEC_API Status zevcRSIsCodeword_8u(const RSCode_8u* pCode, const uint8_t* pData,
                                           const uint8_t* pParity, int* pIsCodeword);

/* ---- Interleaved block codec (m = 8) ------------------------------------ */
/*
 * Geometry.  A stripe of depth D carries up to D * k data bytes and always
 * D * (n - k) parity bytes, in a separate buffer.  Data byte i of a stripe is
 * symbol i / D of codeword i mod D; parity byte j is parity symbol j / D of
 * codeword j mod D.  A burst of b consecutive data (or parity) bytes touches
 * each codeword in at most ceil(b / D) symbols, so any burst of up to
 * D * floor((n - k) / 2) bytes (D * (n - k) when its place is known) is
 * corrected.
 *
 * The last stripe of a stream may be partial: with L < D * k data bytes,
 * codeword c holds the data bytes i < L with i mod D = c, and is the code
 * shortened to that many data symbols.  Nothing pads the data.  Codewords with
 * no data byte have zero parity, which is still stored.
 *
 * Byte ranges address the stripe as its data bytes followed by its parity
 * bytes: offset o < L is data byte o, offset L + j is parity byte j.
 */

typedef struct RSInterleaver_8u RSInterleaver_8u;

/* Bytes of an interleaver.  NullPointer.  OutOfRange: depth outside 1..2^22. */
ZEVDI_CODEC_API Status zevcInterleaverGetSize_8u(int depth, int* pSize);

/* Builds an interleaver of the given depth over a code with m = 8, which must
 * stay alive as long as the interleaver.  NullPointer.  ContextMismatch.
 * OutOfRange: depth.  BadArgument: a code with m != 8. */
ZEVDI_CODEC_API Status zevcInterleaverInit_8u(const RSCode_8u* pCode, int depth, RSInterleaver_8u* pInterleaver);

/* The same, in memory from malloc.  NoMemory. */
ZEVDI_CODEC_API Status zevcInterleaverCreate_8u(const RSCode_8u* pCode, int depth,
                                                RSInterleaver_8u** ppInterleaver);
ZEVDI_CODEC_API void zevcInterleaverDestroy_8u(RSInterleaver_8u* pInterleaver);

/* The stripe geometry: D * k data bytes at most, D * (n - k) parity bytes.
 * Either output may be null.  NullPointer: pInterleaver.  ContextMismatch. */
ZEVDI_CODEC_API Status zevcInterleaverGetGeometry_8u(const RSInterleaver_8u* pInterleaver, int* pStripeData,
                                                     int* pStripeParity);

/* Writes the D * (n - k) parity bytes of a stripe of dataLength bytes.
 * NullPointer.  ContextMismatch.  OutOfRange: dataLength outside 1..D * k.
 * BadArgument: data and parity overlap. */
ZEVDI_CODEC_API Status zevcStripeEncode_8u(const RSInterleaver_8u* pInterleaver, const uint8_t* pData,
                                           int dataLength, uint8_t* pParity);

typedef struct ByteRange {
    int offset; /* first byte, in the stripe's data-then-parity addressing */
    int length; /* number of bytes */
} ByteRange;

typedef struct RSStripeReport {
    int size;                 /* set by the caller to sizeof(RSStripeReport) */
    int codewords;            /* codewords in the stripe */
    int correctedCodewords;   /* codewords in which symbols were changed */
    int failedCodewords;      /* codewords that could not be corrected, left as received */
    int64_t correctedSymbols; /* symbols changed in all */
} RSStripeReport;

/* Corrects a stripe in place, codeword by codeword; the known-bad ranges
 * (pBad, badCount; null with any count: none) become erasures, clipped to the
 * stripe.  A codeword given more than n - k erasures cannot be decided: it
 * is left as received and counted as failed.  pReport may be null; its
 * codewords field is D.
 * StatusOk: every codeword is now a codeword within its radius.
 * StripeDamaged: the failed codewords are left as received, the others are
 * corrected, and the report counts both.
 * NullPointer.  ContextMismatch.  OutOfRange: dataLength outside 1..D * k.
 * BadArgument: an unknown algorithm, data and parity overlap, a range with a
 * negative offset or length, or a report size too small. */
ZEVDI_CODEC_API Status zevcStripeDecode_8u(const RSInterleaver_8u* pInterleaver, RSAlgorithm algorithm,
                                           uint8_t* pData, int dataLength, uint8_t* pParity,
                                           const ByteRange* pBad, int badCount, RSStripeReport* pReport);

#ifdef __cplusplus
}
#endif

#endif /* ZEVDI_CODEC_H */
