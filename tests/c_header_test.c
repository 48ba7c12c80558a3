/* SPDX-License-Identifier: MIT */
/* The public header as a C99 program sees it: build GF(2^8) from
 * x^8 + x^4 + x^3 + x^2 + 1 and check a product, an inverse and a refusal. */
#include <stdio.h>
#include <stdlib.h>

#include "zevdi.h"

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    static const uint8_t polynomial[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
    const LibVersion* version = zevdiGetLibVersion();
    GFState_8u* field;
    int size = 0;
    uint8_t product = 0;
    uint8_t inverse = 0;
    uint8_t untouched = 0x5A;

    check(version != NULL && version->major == 7, "version record");
    check(zevsGFGetSize_8u(8, &size) == StatusOk && size > 2 * 256, "field size");
    field = (GFState_8u*)malloc((size_t)size);
    if (field == NULL) return 1;
    check(zevsGFInit_8u(8, polynomial, field) == StatusOk, "field construction");
    check(zevsGFMul_8u(2, 0x80, &product, field) == StatusOk && product == 0x1D, "2 * 0x80 = 0x1D");
    check(zevsGFInv_8u(2, &inverse, field) == StatusOk && inverse == 0x8E, "1 / 2 = 0x8E");
    check(zevsGFDiv_8u(1, 0, &untouched, field) == StatusDivideByZero && untouched == 0x5A, "division by 0");
    free(field);
    return failures == 0 ? 0 : 1;
}
