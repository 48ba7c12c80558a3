/* SPDX-License-Identifier: MIT */
/* The codec header compiled as C99: the QR "HELLO WORLD" 1-M word encoded,
 * damaged and repaired, with the report read back; a stripe of two such
 * words; and algorithm values outside the enumeration, which C may pass,
 * refused; and a 4 + 2 shard code that loses two data shards and rebuilds
 * them in one call. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zevdi_codec.h"

/* Runs the codec from C as one chain of steps: a known word is encoded and compared, damaged and
   repaired, then the same code drives a two-codeword stripe, and main ends with the shard round
   trip. A step that goes wrong prints its name and status through fail, whose 1 becomes the exit
   status; a full pass exits with 0. Refused calls sit between the damage and the real decode, so
   they can be seen to repair nothing. */
static int fail(const char* what, Status status) {
    fprintf(stderr, "%s: %s\n", what, zevcStatusText(status));
    return 1;
}

static int shardRoundTrip(void) {
    const RSShardParams params = {4, 2, RSShardMatrixIsalCauchy, NULL, NULL};
    uint8_t shards[6][40], kept[2][40];
    uint8_t* pointers[6];
    /* Shards are numbered with data 0 to 3 and parity 4 and 5. Losing 0 and 1 leaves exactly the
       four that a rebuild needs. */
    const int present[] = {2, 3, 4, 5}, wanted[] = {0, 1};
    int codeSize = 0, bufferSize = 0, i, j;
    RSShardCode_8u* shardCode;
    void* buffer;
    Status status = zevcShardCodeGetSize_8u(&params, &codeSize);
    if (status != StatusOk) return fail("shard code size", status);
    shardCode = (RSShardCode_8u*)malloc((size_t)codeSize);
    status = zevcShardCodeInit_8u(&params, shardCode);
    if (status != StatusOk) return fail("shard code", status);
    for (i = 0; i < 6; ++i) pointers[i] = shards[i];
    for (i = 0; i < 4; ++i) {
        for (j = 0; j < 40; ++j) shards[i][j] = (uint8_t)(i * 40 + j);
    }
    /* The first four pointers are read as data and the last two are written as parity. C does not
       add the inner const by itself, hence the cast. */
    status = zevcShardEncode_8u(shardCode, (const uint8_t* const*)pointers, pointers + 4, 40);
    if (status != StatusOk) return fail("shard encode", status);
    /* The rows lie next to each other, so the 80 bytes of kept cover shards 0 and 1, which are
       then cleared. */
    memcpy(kept, shards, sizeof kept);
    memset(shards, 0, sizeof kept);
    zevcShardReconstructGetBufferSize_8u(shardCode, &bufferSize);
    buffer = malloc((size_t)bufferSize);
    status = zevcShardReconstruct_8u(shardCode, present, 4, wanted, 2, pointers, 40, buffer, bufferSize);
    if (status != StatusOk || memcmp(kept, shards, sizeof kept) != 0) return fail("shard reconstruct", status);
    /* The count of 3 leaves out shard 5, one short of the four needed. */
    status = zevcShardReconstruct_8u(shardCode, present, 3, wanted, 2, pointers, 40, buffer, bufferSize);
    if (status != StatusTooFewShards) return fail("three shards of four", status);
    free(buffer);
    free(shardCode);
    return 0;
}

int main(void) {
    static const uint8_t data[16] = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
    static const uint8_t ec[10] = {196, 35, 39, 119, 235, 215, 231, 226, 93, 23};
    const RSCodeParams params = {8, 0x11D, 26, 16, 0, 1, 0};
    RSCode_8u* code = NULL;
    RSInterleaver_8u* interleaver = NULL;
    uint8_t word[26], stripe[32], stripeParity[20];
    RSDecodeReport report;
    RSStripeReport stripeReport;
    int erasure = 3;
    Status status = zevcRSCodeCreate_8u(&params, &code);
    if (status != StatusOk) return fail("create", status);
    memcpy(word, data, sizeof data);
    status = zevcRSEncode_8u(code, word, word + 16);
    if (status != StatusOk || memcmp(word + 16, ec, sizeof ec) != 0) return fail("encode", status);

    /* The erased symbol was 120, so it is really wrong, and the second error lies in the parity.
       One error and one erasure use 2 + 1 = 3 of the 10 parity symbols. */
    word[3] = 0;
    word[20] ^= 0x11;
    /* The decoder reads the size to learn how much of the report it may fill, so it must be set
       before the call. */
    report.size = (int)sizeof report;
    status = zevcRSDecode_8u(code, (RSAlgorithm)2, word, word + 16, &erasure, 1, &report);
    if (status != StatusBadArgument || word[3] != 0) return fail("unknown algorithm", status);
    status = zevcRSDecode_8u(code, RSAlgorithmEuclid, word, word + 16, &erasure, 1, &report);
    if (status != StatusOk || memcmp(word, data, sizeof data) != 0 || report.errorCount != 1 ||
        report.errorPositions[0] != 20 || report.erasureCount != 1 || report.erasurePositions[0] != 3) {
        return fail("decode", status);
    }

    status = zevcInterleaverCreate_8u(code, 2, &interleaver);
    if (status != StatusOk) return fail("interleaver", status);
    /* Bytes are dealt to the two codewords in turn, so neither is the word above and the stripe's
       parity is not compared with ec. */
    memcpy(stripe, data, sizeof data);
    memcpy(stripe + 16, data, sizeof data);
    status = zevcStripeEncode_8u(interleaver, stripe, 32, stripeParity);
    if (status != StatusOk) return fail("stripe encode", status);
    stripe[7] ^= 1;
    stripeReport.size = (int)sizeof stripeReport;
    status = zevcStripeDecode_8u(interleaver, (RSAlgorithm)-1, stripe, 32, stripeParity, NULL, 0, &stripeReport);
    /* Here equal bytes are the failure: byte 7 must still be wrong after a refused call. */
    if (status != StatusBadArgument || memcmp(stripe, data, sizeof data) == 0) return fail("unknown algorithm", status);
    status = zevcStripeDecode_8u(interleaver, RSAlgorithmBM, stripe, 32, stripeParity, NULL, 0, &stripeReport);
    if (status != StatusOk || memcmp(stripe, data, sizeof data) != 0 || stripeReport.correctedCodewords != 1) {
        return fail("stripe decode", status);
    }
    zevcInterleaverDestroy_8u(interleaver);
    zevcRSCodeDestroy_8u(code);
    return shardRoundTrip();
}
