/* The codec header compiled as C99: the QR "HELLO WORLD" 1-M word encoded,
 * damaged and repaired, with the report read back. */
#include <stdio.h>
#include <string.h>

#include "zevdi_codec.h"

int main(void) {
    static const uint8_t data[16] = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
    static const uint8_t ec[10] = {196, 35, 39, 119, 235, 215, 231, 226, 93, 23};
    const RSCodeParams params = {8, 0x11D, 26, 16, 0, 1, 0};
    RSCode_8u* code = NULL;
    uint8_t word[26];
    RSDecodeReport report;
    int erasure = 3;
    Status status = zevcRSCodeCreate_8u(&params, &code);
    if (status != StatusOk) {
        fprintf(stderr, "create: %s\n", zevcStatusText(status));
        return 1;
    }
    memcpy(word, data, sizeof data);
    status = zevcRSEncode_8u(code, word, word + 16);
    if (status != StatusOk || memcmp(word + 16, ec, sizeof ec) != 0) {
        fprintf(stderr, "encode: %s\n", zevcStatusText(status));
        return 1;
    }
    word[3] = 0;
    word[20] ^= 0x11;
    report.size = (int)sizeof report;
    status = zevcRSDecode_8u(code, RSAlgorithmEuclid, word, word + 16, &erasure, 1, &report);
    zevcRSCodeDestroy_8u(code);
    if (status != StatusOk || memcmp(word, data, sizeof data) != 0 || report.errorCount != 1 ||
        report.errorPositions[0] != 20 || report.erasureCount != 1 || report.erasurePositions[0] != 3) {
        fprintf(stderr, "decode: %s\n", zevcStatusText(status));
        return 1;
    }
    return 0;
}
