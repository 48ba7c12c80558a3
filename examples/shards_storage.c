/* SPDX-License-Identifier: MIT */
/* A 10 + 4 storage job over the shard code's C interface: an object cut into
 * 10 data shards of one length (the last padded with zeros), 4 parity shards
 * written beside them, then two data and two parity shards lost and rebuilt
 * from the ten left.  A plan made once for that pattern rebuilds the shards
 * of every further object that lost the same four. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zevdi_codec.h"

enum { DATA_SHARDS = 10, PARITY_SHARDS = 4, TOTAL = DATA_SHARDS + PARITY_SHARDS };

static int fail(const char* what, Status status) {
    fprintf(stderr, "%s: %s\n", what, zevcStatusText(status));
    return 1;
}

int main(void) {
    const RSShardParams params = {DATA_SHARDS, PARITY_SHARDS, RSShardMatrixSystematicVandermonde, NULL, NULL};
    const size_t objectLength = 1000003;
    const uint64_t shardLength = (objectLength + DATA_SHARDS - 1) / DATA_SHARDS;
    int codeSize = 0, bufferSize = 0, planSize = 0;
    Status status = zevcShardCodeGetSize_8u(&params, &codeSize);
    if (status != StatusOk) return fail("size", status);
    RSShardCode_8u* code = malloc((size_t)codeSize);
    uint8_t* object = malloc(objectLength);
    uint8_t* shards[TOTAL];
    for (int i = 0; i < TOTAL; ++i) shards[i] = calloc(1, (size_t)shardLength);
    status = zevcShardCodeInit_8u(&params, code);
    if (status != StatusOk) return fail("init", status);

    unsigned state = 2027;
    for (size_t i = 0; i < objectLength; ++i) object[i] = (uint8_t)((state = state * 1103515245u + 12345u) >> 16);
    for (int i = 0; i < DATA_SHARDS; ++i) {
        const size_t start = (size_t)i * (size_t)shardLength;
        const size_t count = objectLength - start < shardLength ? objectLength - start : (size_t)shardLength;
        memcpy(shards[i], object + start, count);
    }
    status = zevcShardEncode_8u(code, (const uint8_t* const*)shards, shards + DATA_SHARDS, shardLength);
    if (status != StatusOk) return fail("encode", status);
    printf("stored %zu bytes as %d shards of %llu bytes\n", objectLength, TOTAL, (unsigned long long)shardLength);

    /* Shards 0, 6, 11 and 13 lost: the other ten rebuild them. */
    const int lost[] = {0, 6, 11, 13};
    int present[TOTAL], presentCount = 0;
    for (int i = 0; i < TOTAL; ++i)
        if (i != 0 && i != 6 && i != 11 && i != 13) present[presentCount++] = i;
    for (int i = 0; i < 4; ++i) memset(shards[lost[i]], 0, (size_t)shardLength);
    zevcShardReconstructGetBufferSize_8u(code, &bufferSize);
    void* work = malloc((size_t)bufferSize);
    status = zevcShardReconstruct_8u(code, present, presentCount, lost, 4, shards, shardLength, work, bufferSize);
    if (status != StatusOk) return fail("reconstruct", status);
    int consistent = 0;
    zevcShardVerify_8u(code, (const uint8_t* const*)shards, shardLength, &consistent);
    int restored = consistent;
    for (int i = 0; i < DATA_SHARDS; ++i) {
        const size_t start = (size_t)i * (size_t)shardLength;
        const size_t count = objectLength - start < shardLength ? objectLength - start : (size_t)shardLength;
        restored = restored && memcmp(shards[i], object + start, count) == 0;
    }
    printf("lost shards 0 6 11 13: %s\n", restored ? "object restored" : "OBJECT DIFFERS");

    /* The same pattern again, by a plan made once. */
    zevcShardPlanGetSize_8u(code, &planSize);
    RSShardPlan_8u* plan = malloc((size_t)planSize);
    status = zevcShardPlanInit_8u(code, present, presentCount, lost, 4, plan);
    if (status != StatusOk) return fail("plan", status);
    memset(shards[6], 0xFF, (size_t)shardLength);
    status = zevcShardReconstructByPlan_8u(code, plan, shards, shardLength);
    zevcShardVerify_8u(code, (const uint8_t* const*)shards, shardLength, &consistent);
    printf("by a plan: %s\n", status == StatusOk && consistent ? "shards restored" : "SHARDS DIFFER");
    restored = restored && status == StatusOk && consistent;

    free(plan);
    free(work);
    for (int i = 0; i < TOTAL; ++i) free(shards[i]);
    free(object);
    free(code);
    return restored ? 0 : 1;
}
