/* SPDX-License-Identifier: MIT */
/* A program outside zevDI's tree that links both libraries: a DVB-T word
 * encoded, damaged in eight places and repaired by the codec, whose code
 * object's field then multiplies through libzevdi. */
#include <stdio.h>
#include <string.h>

#include "zevdi_codec.h"

int main(void) {
    const RSCodeParams params = {8, 0x11D, 204, 188, 0, 1, 0};
    RSCode_8u* code = NULL;
    uint8_t word[204], sent[204];
    RSDecodeReport report;
    const GFState_8u* field = NULL;
    uint8_t product = 0;
    Status status = zevcRSCodeCreate_8u(&params, &code);
    if (status != StatusOk) return fprintf(stderr, "create: %s\n", zevcStatusText(status)), 1;
    for (int i = 0; i < 188; ++i) word[i] = (uint8_t)(31 * i + 7);
    zevcRSEncode_8u(code, word, word + 188);
    memcpy(sent, word, sizeof word);
    for (int i = 0; i < 8; ++i) word[25 * i + 3] ^= (uint8_t)(i + 1);
    report.size = (int)sizeof report;
    status = zevcRSDecode_8u(code, RSAlgorithmBM, word, word + 188, NULL, 0, &report);
    if (status != StatusOk || memcmp(word, sent, sizeof word) != 0 || report.errorCount != 8) {
        return fprintf(stderr, "decode: %s\n", zevcStatusText(status)), 1;
    }
    if (zevcRSCodeGetField_8u(code, &field) != StatusOk || zevsGFMul_8u(0x80, 0x02, &product, field) != StatusOk ||
        product != 0x1D) {
        return fprintf(stderr, "the code's field gave x^7 * x = %#x, not 0x1d\n", product), 1;
    }
    zevcRSCodeDestroy_8u(code);
    printf("zevDI codec: 8 errors corrected\n");
    return 0;
}
