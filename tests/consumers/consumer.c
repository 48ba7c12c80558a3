/* SPDX-License-Identifier: MIT */
/* A program outside zevDI's tree: the header's version macros agree with the
 * library it runs with, and x^7 * x in GF(2^8) reduces by the field polynomial. */
#include <stdio.h>
#include <stdlib.h>

#include "zevdi.h"

int main(void) {
    static const uint8_t polynomial[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1}; /* x^8 + x^4 + x^3 + x^2 + 1 */
    const LibVersion* version = zevdiGetLibVersion();
    if (version->major != ZEVDI_VERSION_MAJOR || version->minor != ZEVDI_VERSION_MINOR ||
        version->patch != ZEVDI_VERSION_PATCH) {
        fprintf(stderr, "header %d.%d.%d, library %s\n", ZEVDI_VERSION_MAJOR, ZEVDI_VERSION_MINOR,
                ZEVDI_VERSION_PATCH, version->version);
        return 1;
    }
    int size = 0;
    if (zevsGFGetSize_8u(8, &size) != StatusOk) return 1;
    GFState_8u* field = malloc((size_t)size);
    uint8_t product = 0;
    const int ok = field != NULL && zevsGFInit_8u(8, polynomial, field) == StatusOk &&
                   zevsGFMul_8u(0x80, 0x02, &product, field) == StatusOk && product == 0x1D;
    free(field);
    if (!ok) {
        fprintf(stderr, "x^7 * x gave %#x, not 0x1d\n", product);
        return 1;
    }
    printf("zevDI %s\n", version->version);
    return 0;
}
