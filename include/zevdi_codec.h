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
    StatusStripeDamaged = -40,   /* some codewords of a stripe could not be corrected; the rest were */
    StatusNotRecoverable = -41,  /* the present shards do not determine the wanted ones */
    StatusTooFewShards = -42,    /* fewer shards are present than the code has data shards */
    StatusPlanMismatch = -43     /* a decode plan made for another shard code */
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

/* ---- Shard codes (GF(2^8) over 0x11D) ----------------------------------- */
/*
 * A shard code protects k data shards by m parity shards, separate buffers of
 * one common length, as storage systems do: parity shard i is, byte by byte,
 *     parity_i = sum_{j < k} c_ij data_j
 * over GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D).
 * Shards are numbered 0..k - 1 for data and k..k + m - 1 for parity;
 * k >= 1, m >= 1, k + m <= 256.  The m x k coefficients c_ij are those of one
 * of the matrices below, so that the parity is byte for byte that of the
 * library that defines it.
 *
 * Shards have any length of at least 1 byte (uint64_t, beyond 2 GiB where the
 * address space holds it) and any alignment, and are never copied.  Every
 * call but the inits is read-only on the code and on a plan, so threads may
 * share them; no call allocates, and each uses at most 16 KiB of stack.
 * A refused call writes nothing.
 *
 * Validation: NullPointer (the arguments); ContextMismatch (a code or plan not
 * built by its init); then the pattern of a plan (OutOfRange for an index or
 * count, BadArgument for an index given twice or a wanted shard present,
 * TooFewShards); Capacity (a buffer or a matrix smaller than its size query);
 * then the shards: NullPointer for a shard the call reads or writes,
 * OutOfRange for a length of 0 or one that runs past the end of the address
 * space, BadArgument for an output shard overlapping another shard of the
 * call; last NotRecoverable.
 */

typedef enum RSShardMatrix {
    /* ISA-L's gf_gen_rs_matrix: c_ij = (2^i)^j.  Not every choice of k shards
     * of it is independent when m >= 5 (NotRecoverable then). */
    RSShardMatrixIsalVandermonde = 0,
    /* ISA-L's gf_gen_cauchy1_matrix: c_ij = 1 / ((k + i) xor j). */
    RSShardMatrixIsalCauchy = 1,
    /* klauspost/reedsolomon's default and Backblaze's: the (k + m) x k
     * Vandermonde matrix V_rj = r^j (0^0 = 1) times the inverse of its top
     * k x k square, whose last m rows are the c_ij. */
    RSShardMatrixSystematicVandermonde = 2,
    /* The generator-polynomial code of an RSCode_8u (the stripes' and the
     * sidecars' code): data shard j is data symbol j of every codeword,
     * parity shard i its parity symbol i. */
    RSShardMatrixRSCode = 3,
    /* The caller's own m x k coefficients, row i being parity shard i. */
    RSShardMatrixCustom = 4
} RSShardMatrix;

typedef struct RSShardParams {
    int dataShards;               /* k, >= 1 */
    int parityShards;             /* m, >= 1, k + m <= 256 */
    RSShardMatrix matrix;
    /* RSShardMatrixRSCode: a code of m = 8 over 0x11D, not in the dual basis,
     * with n = k + m and dataLength = k; it is read at init only.  Ignored
     * for the other matrices. */
    const RSCode_8u* pCode;
    /* RSShardMatrixCustom: m * k coefficients, c_ij at [k i + j], copied at
     * init.  Ignored for the other matrices. */
    const uint8_t* pCoefficients;
} RSShardParams;

typedef struct RSShardCode_8u RSShardCode_8u;
typedef struct RSShardPlan_8u RSShardPlan_8u;

/* Bytes of a shard code.  NullPointer.  OutOfRange: k or m outside their
 * ranges.  BadArgument: an unknown matrix; for RSShardMatrixRSCode a null
 * pCode is NullPointer, a code not of the shape above BadArgument, and a code
 * object not built by zevcRSCodeInit_8u ContextMismatch; for
 * RSShardMatrixCustom a null pCoefficients is NullPointer. */
ZEVDI_CODEC_API Status zevcShardCodeGetSize_8u(const RSShardParams* pParams, int* pSize);

/* Builds the shard code in the caller's block of zevcShardCodeGetSize_8u
 * bytes, aligned as malloc aligns.  The block holds no pointer into itself,
 * so it may be copied; its tables are laid out for the kernels this process
 * runs.  Statuses as
 * zevcShardCodeGetSize_8u.  Read-only once built. */
ZEVDI_CODEC_API Status zevcShardCodeInit_8u(const RSShardParams* pParams, RSShardCode_8u* pCode);

/* The shape and matrix kind the code was built from; pCode and pCoefficients
 * come back null.  NullPointer.  ContextMismatch. */
ZEVDI_CODEC_API Status zevcShardCodeGetParams_8u(const RSShardCode_8u* pCode, RSShardParams* pParams);

/* The code's m x k coefficients, c_ij at pMatrix[k i + j].  NullPointer.
 * ContextMismatch.  Capacity: matrixSize below m * k. */
ZEVDI_CODEC_API Status zevcShardCodeGetMatrix_8u(const RSShardCode_8u* pCode, uint8_t* pMatrix, int matrixSize);

/* Writes the m parity shards of the k data shards.  ppData: k pointers,
 * ppParity: m pointers, each shard length bytes.  BadArgument: a parity shard
 * overlapping any other shard of the call. */
ZEVDI_CODEC_API Status zevcShardEncode_8u(const RSShardCode_8u* pCode, const uint8_t* const* ppData,
                                          uint8_t* const* ppParity, uint64_t length);

/* Encoding by parts: adds data shard dataIndex's share into the m parity
 * shards, parity_i ^= c_i,dataIndex data.  Starting from zeroed parity, the
 * parts of all k data shards, in any order, give the encoding.  OutOfRange:
 * dataIndex outside 0..k - 1.  BadArgument: overlaps as for encode. */
ZEVDI_CODEC_API Status zevcShardEncodePart_8u(const RSShardCode_8u* pCode, int dataIndex, const uint8_t* pData,
                                              uint8_t* const* ppParity, uint64_t length);

/* Updates the parity for new contents of data shard dataIndex, from its old
 * and new bytes: parity_i ^= c_i,dataIndex (old xor new).  pOld and pNew may
 * be the same or overlap; neither may overlap a parity shard.  Statuses as
 * zevcShardEncodePart_8u. */
ZEVDI_CODEC_API Status zevcShardUpdate_8u(const RSShardCode_8u* pCode, int dataIndex, const uint8_t* pOld,
                                          const uint8_t* pNew, uint8_t* const* ppParity, uint64_t length);

/* *pIsConsistent = 1 when the m parity shards are the encoding of the k data
 * shards, else 0.  ppShards: k + m pointers, data then parity. */
ZEVDI_CODEC_API Status zevcShardVerify_8u(const RSShardCode_8u* pCode, const uint8_t* const* ppShards,
                                          uint64_t length, int* pIsConsistent);

/* Decode plans.  A plan rebuilds a set of wanted shards, data or parity,
 * from the present ones; it is made once per pattern and applied to any
 * number of shard sets of any length.  It reads the k present shards of
 * lowest index.  pPresent holds presentCount >= k distinct shard indices,
 * pWanted wantedCount >= 1 distinct indices none of which is present. */

/* Bytes of a plan for any pattern of this code.  NullPointer.  ContextMismatch. */
ZEVDI_CODEC_API Status zevcShardPlanGetSize_8u(const RSShardCode_8u* pCode, int* pSize);

/* Makes the plan in the caller's block of zevcShardPlanGetSize_8u bytes,
 * aligned as malloc aligns.  The plan names its code: apply it with that code only.
 * NullPointer.  ContextMismatch: the code.  OutOfRange: an index outside
 * 0..k + m - 1, or wantedCount < 1.  BadArgument: an index given twice in a
 * list, or a wanted index that is present.  TooFewShards: presentCount < k.
 * NotRecoverable: the k present shards read are not independent (only
 * ISA-L's Vandermonde and custom matrices have such sets); the block then
 * holds no plan. */
ZEVDI_CODEC_API Status zevcShardPlanInit_8u(const RSShardCode_8u* pCode, const int* pPresent, int presentCount,
                                            const int* pWanted, int wantedCount, RSShardPlan_8u* pPlan);

/* Rebuilds the plan's wanted shards.  ppShards: k + m pointers indexed by
 * shard, data then parity; the plan's present shards are read, its wanted
 * shards written, the others not touched (they may be null).  In this order:
 * NullPointer: pCode, pPlan, ppShards.  ContextMismatch: code or plan.
 * PlanMismatch: a plan made for another code (another shape or matrix).
 * NullPointer: a shard the plan reads or writes.  OutOfRange: the length.
 * BadArgument: a wanted shard overlapping any other shard of the call. */
ZEVDI_CODEC_API Status zevcShardReconstructByPlan_8u(const RSShardCode_8u* pCode, const RSShardPlan_8u* pPlan,
                                                     uint8_t* const* ppShards, uint64_t length);

/* Bytes of the work buffer zevcShardReconstruct_8u takes.  NullPointer.
 * ContextMismatch. */
ZEVDI_CODEC_API Status zevcShardReconstructGetBufferSize_8u(const RSShardCode_8u* pCode, int* pSize);

/* The plan made and applied in one call, in the caller's work buffer of
 * bufferSize bytes, any alignment, whose contents are scratch.  Statuses as
 * zevcShardPlanInit_8u and zevcShardReconstructByPlan_8u, and Capacity: a
 * buffer below the size query's; the shards are checked before the plan is
 * made, and NotRecoverable comes last and writes no shard. */
ZEVDI_CODEC_API Status zevcShardReconstruct_8u(const RSShardCode_8u* pCode, const int* pPresent, int presentCount,
                                               const int* pWanted, int wantedCount, uint8_t* const* ppShards,
                                               uint64_t length, void* pBuffer, int bufferSize);

#ifdef __cplusplus
}
#endif

#endif /* ZEVDI_CODEC_H */
