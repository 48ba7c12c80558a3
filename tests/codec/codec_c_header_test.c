/* SPDX-License-Identifier: MIT */
/* The codec header compiled as C99: the QR "HELLO WORLD" 1-M word encoded,
 * damaged and repaired, with the report read back; a stripe of two such
 * words; and algorithm values outside the enumeration, which C may pass,
 * refused. */
#include <stdio.h>
#include <string.h>

#include "zevdi_codec.h"

/* Runs one code through encoding, a refused and a valid decoding, then does the same for a stripe,
   and leaves main with exit code 1 at the first result that differs. This helper prints the step
   and the status text; a step can also fail on wrong bytes while its status is StatusOk. */
static int fail(const char* what, Status status) {
    fprintf(stderr, "%s: %s\n", what, zevcStatusText(status));
    return 1;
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

    /* Position 3 is declared as an erasure, while position 20, parity symbol 4, is left for the
       decoder to find: 2 * 1 + 1 = 3 of 10 parity symbols are used. */
    word[3] = 0;
    word[20] ^= 0x11;
    /* The caller states the report's size before decoding. */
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
    /* Two words of 16 data symbols fill the 32 bytes, and their parity takes 2 * 10 = 20. */
    memcpy(stripe, data, sizeof data);
    memcpy(stripe + 16, data, sizeof data);
    status = zevcStripeEncode_8u(interleaver, stripe, 32, stripeParity);
    if (status != StatusOk) return fail("stripe encode", status);
    stripe[7] ^= 1;
    stripeReport.size = (int)sizeof stripeReport;
    status = zevcStripeDecode_8u(interleaver, (RSAlgorithm)-1, stripe, 32, stripeParity, NULL, 0, &stripeReport);
    /* Data equal to the original would mean that the refused call had repaired the stripe. */
    if (status != StatusBadArgument || memcmp(stripe, data, sizeof data) == 0) return fail("unknown algorithm", status);
    status = zevcStripeDecode_8u(interleaver, RSAlgorithmBM, stripe, 32, stripeParity, NULL, 0, &stripeReport);
    /* One damaged byte lies in one codeword, so exactly one of the two counts as corrected. */
    if (status != StatusOk || memcmp(stripe, data, sizeof data) != 0 || stripeReport.correctedCodewords != 1) {
        return fail("stripe decode", status);
    }
    zevcInterleaverDestroy_8u(interleaver);
    zevcRSCodeDestroy_8u(code);
    return 0;
}
