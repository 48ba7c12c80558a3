// SPDX-License-Identifier: MIT
// A fixed text for every status of the core library and of the codec.
#include "code_object.h"

// Turns a status into a constant English phrase through a single switch. The returned pointers
// refer to string literals, so they stay valid for the whole run, must not be freed or written to,
// and need no shared state between calls. A value without a case gets the default text, so the
// result is never null, and a newly added status reads as unknown until it has a case here.
ZEVDI_CODEC_API const char* zevcStatusText(Status status) {
    switch (status) {
    case StatusOk: return "success";
    case StatusNoMemory: return "memory could not be obtained";
    case StatusBadArgument: return "an argument has a value the operation does not accept";
    case StatusDecodeFailure: return "the received word cannot be corrected";
    case StatusOutOfRange: return "a numeric argument or symbol lies outside its range";
    case StatusNullPointer: return "a required pointer argument is null";
    case StatusDivideByZero: return "division by the zero element or polynomial";
    case StatusCapacity: return "the destination polynomial cannot hold the result";
    case StatusContextMismatch: return "a context or object is not of the expected kind";
    case StatusNegativeShift: return "negative shift count";
    case StatusStripeDamaged: return "some codewords of the stripe could not be corrected";
    case StatusNotRecoverable: return "the present shards do not determine the wanted ones";
    case StatusTooFewShards: return "fewer shards are present than the code has data shards";
    case StatusPlanMismatch: return "the decode plan was made for another shard code";
    default: return "unknown status";
    }
}
