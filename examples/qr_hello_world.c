/* SPDX-License-Identifier: MIT */
/* QR code version 1-M: "HELLO WORLD" encodes to 16 data codewords, protected
 * by the RS(26, 16) code over x^8 + x^4 + x^3 + x^2 + 1 with first root 0.
 * Computes the 10 error-correction codewords, compares them with the
 * published ones, then repairs a damaged symbol block. */
#include <stdio.h>
#include <string.h>

#include "zevdi_codec.h"

int main(void) {
    static const uint8_t published[10] = {196, 35, 39, 119, 235, 215, 231, 226, 93, 23};
    uint8_t word[26] = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17}, sent[26];
    const RSCodeParams params = {8, 0x11D, 26, 16, 0, 1, 0}; /* m, polynomial, n, k, fcr, spacing, flags */
    RSCode_8u* code = NULL;
    Status status = zevcRSCodeCreate_8u(&params, &code);
    if (status == StatusOk) status = zevcRSEncode_8u(code, word, word + 16);
    if (status != StatusOk) {
        fprintf(stderr, "%s\n", zevcStatusText(status));
        return 1;
    }
    printf("EC codewords:");
    for (int i = 16; i < 26; ++i) printf(" %d", word[i]);
    const int matches = memcmp(word + 16, published, sizeof published) == 0;
    printf("\n%s the published codewords\n", matches ? "matches" : "DIFFERS FROM");

    memcpy(sent, word, sizeof word);
    static const int damaged[5] = {1, 6, 12, 19, 25}; /* 5 errors: the code's capacity */
    for (int i = 0; i < 5; ++i) word[damaged[i]] ^= 0x5A;
    RSDecodeReport report;
    report.size = (int)sizeof report;
    status = zevcRSDecode_8u(code, RSAlgorithmBM, word, word + 16, NULL, 0, &report);
    printf("decoding: %s, %d symbols corrected\n", zevcStatusText(status), report.errorCount + report.erasureCount);
    zevcRSCodeDestroy_8u(code);
    return matches && status == StatusOk && memcmp(word, sent, sizeof word) == 0 ? 0 : 1;
}
