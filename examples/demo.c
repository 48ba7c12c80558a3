/* Builds GF(2^8) from a primitive and from a merely irreducible field
 * polynomial and computes with a few of their elements. */
#include <stdio.h>
#include <stdlib.h>

#include "zevdi.h"

static int check(Status status, const char* what) {
    if (status != StatusOk) {
        fprintf(stderr, "%s failed with status %d\n", what, (int)status);
        exit(1);
    }
    return 0;
}

static GFState_8u* buildField(const uint8_t* polynomial) {
    int size = 0;
    check(zevsGFGetSize_8u(8, &size), "zevsGFGetSize_8u");
    GFState_8u* field = (GFState_8u*)malloc((size_t)size);
    if (field == NULL) exit(1);
    check(zevsGFInit_8u(8, polynomial, field), "zevsGFInit_8u");
    return field;
}

static void showField(const char* name, const GFState_8u* field) {
    uint8_t g = 0, product = 0, quotient = 0, inverse = 0, power = 0;
    check(zevsGFExpAlpha_8u(1, &g, field), "zevsGFExpAlpha_8u");
    printf("%s: primitive element %u\n", name, g);
    check(zevsGFMul_8u(0x53, 0xCA, &product, field), "zevsGFMul_8u");
    check(zevsGFDiv_8u(product, 0xCA, &quotient, field), "zevsGFDiv_8u");
    check(zevsGFInv_8u(0x53, &inverse, field), "zevsGFInv_8u");
    check(zevsGFPow_8u(g, 8, &power, field), "zevsGFPow_8u");
    printf("  0x53 * 0xCA = 0x%02X, 0x%02X / 0xCA = 0x%02X, 1 / 0x53 = 0x%02X, g^8 = 0x%02X\n", product,
           product, quotient, inverse, power);
}

int main(void) {
    /* Coefficients lowest power first: x^8 + x^4 + x^3 + x^2 + 1 (primitive). */
    static const uint8_t primitive[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
    /* x^8 + x^4 + x^3 + x + 1: irreducible, but x has order 51. */
    static const uint8_t irreducible[9] = {1, 1, 0, 1, 1, 0, 0, 0, 1};
    const LibVersion* version = zevdiGetLibVersion();
    printf("%s %s\n", version->name, version->version);

    GFState_8u* f1 = buildField(primitive);
    GFState_8u* f2 = buildField(irreducible);
    showField("GF(2^8) mod x^8+x^4+x^3+x^2+1", f1);
    showField("GF(2^8) mod x^8+x^4+x^3+x+1", f2);
    free(f1);
    free(f2);
    return 0;
}
