/* SPDX-License-Identifier: MIT */
/* The library's main job: a (255, 223) Reed-Solomon code over GF(2^8).
 * Builds the field (and, for comparison, a field from a merely irreducible
 * polynomial), encodes a message, corrupts the codeword and corrects it with
 * both decoders. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zevdi.h"

/* Runs the field and Reed-Solomon calls end to end and exits with status 1 at the first failure.
   Two fields are built and exercised, but only the one over the primitive polynomial goes into the
   encoder and decoder states. One codeword then serves two damage patterns, and each damaged word
   goes to both decoders with the same work buffer. Every state follows one order: ask for its
   size, allocate, initialise; the codec states are then asked for their work buffer size. */
enum { N = 255, K = 223 };

/* Ends the process on any status but StatusOk, so callers may use the outputs of a checked call
   without testing again. */
static void check(Status status, const char* what) {
    if (status != StatusOk) {
        fprintf(stderr, "%s failed with status %d\n", what, (int)status);
        exit(1);
    }
}

static void* allocate(int size) {
    void* block = malloc((size_t)size);
    if (block == NULL) {
        fprintf(stderr, "out of memory\n");
        exit(1);
    }
    return block;
}

/* The caller owns the returned block and releases it with a single free, because the tables live
   behind the fixed part in the same allocation. */
static GFState_8u* buildField(const uint8_t* polynomial) {
    int size = 0;
    check(zevsGFGetSize_8u(8, &size), "zevsGFGetSize_8u");
    GFState_8u* field = (GFState_8u*)allocate(size);
    check(zevsGFInit_8u(8, polynomial, field), "zevsGFInit_8u");
    return field;
}

static void showField(const char* name, const GFState_8u* field) {
    uint8_t g = 0, product = 0, quotient = 0, inverse = 0;
    /* g^1 is g itself, so this reads the generator back through the exponent table: 2 for the
       first field, 3 for the second, where x is not primitive. */
    check(zevsGFExpAlpha_8u(1, &g, field), "zevsGFExpAlpha_8u");
    check(zevsGFMul_8u(0x53, 0xCA, &product, field), "zevsGFMul_8u");
    /* Dividing the product by 0xCA must give 0x53 back in either field. Modulo x^8+x^4+x^3+x+1 the
       product is 1, so there the inverse of 0x53 prints as 0xCA. */
    check(zevsGFDiv_8u(product, 0xCA, &quotient, field), "zevsGFDiv_8u");
    check(zevsGFInv_8u(0x53, &inverse, field), "zevsGFInv_8u");
    printf("%s: primitive element %u; 0x53 * 0xCA = 0x%02X, 0x%02X / 0xCA = 0x%02X, 1 / 0x53 = 0x%02X\n", name, g,
           product, product, quotient, inverse);
}

/* Decodes a copy of the received word and reports what changed. */
static void decode(const char* name,
                   Status (*decoder)(const int*, int, uint8_t*, const RSDecodeState_8u*, uint8_t*),
                   const RSDecodeState_8u* state, uint8_t* buffer, const uint8_t* received, const int* erasures,
                   int erasureCount, const uint8_t* codeword) {
    uint8_t word[N];
    memcpy(word, received, N);
    const Status status = decoder(erasures, erasureCount, word, state, buffer);
    int corrected = 0;
    /* Counts symbols the decoder changed, so an erased symbol that already held its right value
       does not count. */
    for (int j = 0; j < N; ++j) corrected += word[j] != received[j];
    printf("  %s: status %d, %d symbols corrected, %s\n", name, (int)status, corrected,
           memcmp(word, codeword, N) == 0 ? "codeword restored" : "codeword NOT restored");
    /* The comparison is needed besides the status: a decoder can succeed and still land on a
       different codeword. */
    if (status != StatusOk || memcmp(word, codeword, N) != 0) exit(1);
}

int main(void) {
    /* Coefficients lowest power first: x^8 + x^4 + x^3 + x^2 + 1 (primitive). */
    static const uint8_t primitive[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
    /* x^8 + x^4 + x^3 + x + 1: irreducible, but x has order 51. */
    static const uint8_t irreducible[9] = {1, 1, 0, 1, 1, 0, 0, 0, 1};
    const LibVersion* version = zevdiGetLibVersion();
    printf("%s %s\n", version->name, version->version);

    GFState_8u* field = buildField(primitive);
    GFState_8u* other = buildField(irreducible);
    showField("GF(2^8) mod x^8+x^4+x^3+x^2+1", field);
    showField("GF(2^8) mod x^8+x^4+x^3+x+1  ", other);

    int size = 0;
    check(zevsRSEncodeGetSize_8u(N, K, &size), "zevsRSEncodeGetSize_8u");
    RSEncodeState_8u* encoder = (RSEncodeState_8u*)allocate(size);
    check(zevsRSEncodeInit_8u(N, K, field, 2, encoder), "zevsRSEncodeInit_8u");
    check(zevsRSEncodeGetBufferSize_8u(encoder, &size), "zevsRSEncodeGetBufferSize_8u");
    uint8_t* encodeBuffer = (uint8_t*)allocate(size);

    check(zevsRSDecodeGetSize_8u(N, K, &size), "zevsRSDecodeGetSize_8u");
    RSDecodeState_8u* decoder = (RSDecodeState_8u*)allocate(size);
    /* N, K, field and first root must equal the encoder's, or the decoder would test codewords
       against the wrong roots. */
    check(zevsRSDecodeInit_8u(N, K, field, 2, decoder), "zevsRSDecodeInit_8u");
    check(zevsRSDecodeEEGetBufferSize_8u(decoder, &size), "zevsRSDecodeEEGetBufferSize_8u");
    uint8_t* decodeBuffer = (uint8_t*)allocate(size); /* the larger of the two buffers */

    uint8_t message[K], codeword[N], received[N];
    for (int i = 0; i < K; ++i) message[i] = (uint8_t)(i + 1);
    check(zevsRSEncode_8u(message, codeword, encoder, encodeBuffer), "zevsRSEncode_8u");
    printf("RS(%d, %d), first root 2: parity", N, K);
    for (int i = K; i < N; ++i) printf(" %02X", codeword[i]);
    printf("\n");

    /* 16 errors: the most that n - k = 32 check symbols can correct. */
    memcpy(received, codeword, N);
    /* 37 has no common factor with 255, so the 16 positions are distinct. The masks run from 0x5A
       to 0x5A + 165 = 0xFF without wrapping to 0, so every XOR really changes its symbol. */
    for (int e = 0; e < 16; ++e) received[(e * 37 + 5) % N] ^= (uint8_t)(0x5A + 11 * e);
    printf("16 errors:\n");
    decode("Berlekamp-Massey", zevsRSDecodeBM_8u, decoder, decodeBuffer, received, NULL, 0, codeword);
    decode("Euclid          ", zevsRSDecodeEE_8u, decoder, decodeBuffer, received, NULL, 0, codeword);

    /* 10 errors and 12 erasures: 2 * 10 + 12 = 32. */
    int erasures[12];
    memcpy(received, codeword, N);
    for (int e = 0; e < 10; ++e) received[(e * 23 + 1) % N] ^= (uint8_t)(0x31 + 7 * e);
    for (int e = 0; e < 12; ++e) {
        /* Gives 100, 119, ..., 252, then wraps to 16, 35, 54. None of these is an error position
           (1, 24, ..., 208), so the damage is exactly 10 errors plus 12 erasures. */
        erasures[e] = (e * 19 + 100) % N;
        received[erasures[e]] = 0;
    }
    printf("10 errors and 12 erasures:\n");
    decode("Berlekamp-Massey", zevsRSDecodeBM_8u, decoder, decodeBuffer, received, erasures, 12, codeword);
    decode("Euclid          ", zevsRSDecodeEE_8u, decoder, decodeBuffer, received, erasures, 12, codeword);

    free(decodeBuffer);
    free(decoder);
    free(encodeBuffer);
    free(encoder);
    free(other);
    free(field);
    return 0;
}
