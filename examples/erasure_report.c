/* SPDX-License-Identifier: MIT */
/* Erasures with a report: symbols known to be bad (a lost block, a flagged
 * read) are passed as erasures, and the decoder says what it changed.  With
 * RS(255, 223), 2 errors + 28 erasures fill the radius 2 * 2 + 28 = 32.
 * One erased symbol happens to hold its right value: it is not reported. */
#include <stdio.h>
#include <string.h>

#include "zevdi_codec.h"

int main(void) {
    const RSCodeParams params = {8, 0x11D, 255, 223, 0, 1, 0}; /* m, polynomial, n, k, fcr, spacing, flags */
    uint8_t word[255], sent[255];
    int erasures[28];
    RSCode_8u* code = NULL;
    for (int i = 0; i < 223; ++i) word[i] = (uint8_t)(i + 1);
    word[100] = 0; /* erased below to 0, so already right */
    Status status = zevcRSCodeCreate_8u(&params, &code);
    if (status == StatusOk) status = zevcRSEncode_8u(code, word, word + 223);
    if (status != StatusOk) {
        fprintf(stderr, "%s\n", zevcStatusText(status));
        return 1;
    }

    memcpy(sent, word, sizeof word);
    for (int i = 0; i < 28; ++i) word[erasures[i] = 100 + i] = 0; /* a lost block: positions 100..127 */
    word[7] ^= 1;
    word[240] ^= 0x80;
    RSDecodeReport report;
    report.size = (int)sizeof report;
    status = zevcRSDecode_8u(code, RSAlgorithmBM, word, word + 223, erasures, 28, &report);

    printf("decoding: %s\nerrors (%d):", zevcStatusText(status), report.errorCount);
    for (int i = 0; i < report.errorCount; ++i) printf(" %d", report.errorPositions[i]);
    printf("\nerasures corrected (%d of 28):", report.erasureCount);
    for (int i = 0; i < report.erasureCount; ++i) printf(" %d", report.erasurePositions[i]);
    const int restored = memcmp(word, sent, sizeof word) == 0;
    printf("\n%s\n", restored ? "word restored" : "WORD DIFFERS");
    zevcRSCodeDestroy_8u(code);
    return status == StatusOk && restored ? 0 : 1;
}
