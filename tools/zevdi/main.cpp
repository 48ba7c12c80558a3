// SPDX-License-Identifier: MIT
// zevdi: protect files with Reed-Solomon parity in a sidecar, verify them,
// repair them.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "engine.h"
#include "file_io.h"
#include "progress.h"
#include "sidecar_format.h"
#include "tree.h"
#include "zevdi.h"
#include "zevdi_codec.h"

using namespace zevdi::tool;

namespace {

// Command-line front end: main turns the arguments into one Settings value, then passes each named
// file to protectFile, verifyFile, repairFile or undoFile. The FileReport that comes back is
// rendered as text by printLine or as JSON by jsonReport, and an exception becomes an error
// message with its own status. File names reach the terminal through shown and the JSON through
// jsonName, so odd bytes in a name can't break either format. Option errors end the program before
// a file is touched. The exit numbers rise with severity because main keeps the largest one seen
// over the files.
enum Exit { ExitOk = 0, ExitRepairable = 1, ExitLost = 2, ExitBadInput = 3, ExitIo = 4 };

// The version of the --json report's layout (FORMAT.md describes it).
constexpr int kReportFormat = 2;

// The option letters, defaults, accepted ranges and exit numbers in this text are typed by hand. A
// change to Exit, to the option table in main or to the bounds given to parseNumber has to be
// repeated here.
const char* const kUsage =
    "Usage: zevdi COMMAND [OPTION]... FILE|DIR...\n"
    "Protect files with Reed-Solomon parity kept in a sidecar FILE.zvd, verify them\n"
    "and repair them: scattered byte errors, bursts, zeroed sectors, truncation.\n"
    "A directory DIR is protected as a whole by one sidecar DIR.zvd, which covers\n"
    "every regular file below it (symlinks are not followed).\n"
    "\n"
    "Commands:\n"
    "  protect    write FILE.zvd beside each FILE (DIR.zvd beside each DIR); the\n"
    "             files themselves are not changed\n"
    "  verify     report each FILE, or each file of DIR, as intact, repairable or\n"
    "             lost; writes nothing\n"
    "  repair     restore each FILE (and a damaged FILE.zvd) from its sidecar; in a\n"
    "             DIR, restore damaged, truncated and deleted files, and leave\n"
    "             files added since protection alone.  A FILE (or a file of DIR)\n"
    "             modified after it was protected first has the bytes the repair\n"
    "             overwrites kept in an undo record FILE.zvd-undo (DIR.zvd-undo)\n"
    "  undo       put back into each FILE the bytes its newest undo record keeps,\n"
    "             if FILE still holds exactly what that repair wrote; for a DIR,\n"
    "             what each record beside DIR.zvd keeps of a file of it\n"
    "\n"
    "Options:\n"
    "  -c, --code=N,K         code length and data length, N <= 255 (default 255,223)\n"
    "  -p, --polynomial=POLY  primitive field polynomial of degree 8 (default 0x11d)\n"
    "  -r, --first-root=FCR   exponent of the generator's first root (default 0)\n"
    "  -s, --spacing=P        root spacing, prime to 255 (default 1)\n"
    "      --ccsds            the CCSDS code: polynomial 0x187, first root 112,\n"
    "                         spacing 11, dual-basis symbols\n"
    "  -d, --depth=D          interleave depth: codewords per stripe, bytes per row\n"
    "                         (default: the whole file is one stripe of K rows: D\n"
    "                         is the file's size divided by K, rounded up, and\n"
    "                         from 32768 up to a multiple of 4096)\n"
    "  -b, --burst=BYTES      choose the depth so that a burst of BYTES (suffixes\n"
    "                         K, M, G) in any stripe is repaired\n"
    "  -a, --algorithm=ALG    decoder: bm (Berlekamp-Massey, default) or euclid\n"
    "  -j, --threads=N        worker threads (default: one per core)\n"
    "  -o, --output=PATH      repair: write the repaired file to PATH and leave\n"
    "                         FILE and its sidecar as they are (one FILE, not a\n"
    "                         DIR)\n"
    "  -S, --sidecar=PATH     the sidecar, when it is not FILE.zvd (one FILE only)\n"
    "  -f, --force            protect: replace an existing sidecar; repair: keep\n"
    "                         no undo record for a file modified after it was\n"
    "                         protected\n"
    "  -q, --quiet            no progress bar and no report lines, only errors\n"
    "      --json             print a machine-readable report on stdout\n"
    "  -h, --help             display this help and exit\n"
    "  -V, --version          output version information and exit\n"
    "\n"
    "Exit status:\n"
    "  0  intact or repaired (protect: protected; undo: put back)\n"
    "  1  damaged but repairable (verify)\n"
    "  2  lost: the damage exceeds what the parity restores (repair restores the\n"
    "     rest and lists the lost byte ranges); or the FILE or DIR is missing\n"
    "  3  usage or bad input (no sidecar, a foreign or unreadable sidecar)\n"
    "  4  not done: an I/O error (for example a full disk), a file changed by\n"
    "     another process during the run and left alone, or an undo refused\n"
    "     because the file changed after the repair; nothing of that file was\n"
    "     changed\n"
    "Over several files the worst status counts.\n"
    "\n"
    "Reports count cells and blocks.  A cell is 4096 bytes of one row of a stripe\n"
    "(the whole row when D is smaller, and in a sidecar of format 1) with its own\n"
    "checksum; a block is the K data cells and N-K parity cells at the same\n"
    "columns of a stripe's rows, and its parity restores any N-K damaged cells of\n"
    "it.  The margin, 'the parity could absorb M more damaged cells', is what is\n"
    "left of that in the most damaged block.\n"
    "\n"
    "Each stripe of D*K data bytes is D interleaved codewords.  Its rows of D bytes\n"
    "(one symbol of every codeword) carry a checksum for every 4096 bytes, so that\n"
    "up to N-K damaged rows are repaired as erasures, and beyond that up to\n"
    "(N-K)/2 byte errors in each codeword.  With the default depth this covers a\n"
    "burst, or a cut-off tail, of up to (N-K)/K of the file.  A repair writes only\n"
    "what it restores, through a journal beside the file: when a repair is\n"
    "interrupted, the next one replays the journal only if it belongs to the\n"
    "sidecar and to the file as that repair left it, and every cell in it passes\n"
    "the sidecar's checksum; otherwise it sets the journal aside and repairs from\n"
    "the sidecar.  In a DIR, it replaces each damaged file whole, one at a time,\n"
    "through a new file that takes its name only while the name still holds the\n"
    "file checked (a file with several names in DIR is repaired in place).\n";

// Ends the process with status 3. Callers depend on it not returning: parseNumber, for example,
// hands back its value right after the check with no other guard. It is used while the arguments
// are read and checked, before the loop over the files starts.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "zevdi: %s\nTry 'zevdi --help' for more information.\n", message.c_str());
    std::exit(ExitBadInput);
}

// Both bounds are inclusive. Base 0 lets the prefix choose the radix, so 0x11d is read as
// hexadecimal and a leading zero means octal: "010" gives 8. Text that fails ends the program
// through usageError, so a returned value is within low..high.
long long parseNumber(const char* text, const char* option, long long low, long long high) {
    // strtoll sets errno on overflow but doesn't clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    // end == text means no digits were found, as for an empty argument. A character left at end
    // means trailing text, so "12x" is refused rather than read as 12.
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        usageError(std::string("invalid value '") + text + "' for " + option + " (expected " +
                   std::to_string(low) + ".." + std::to_string(high) + ")");
    return v;
}

// Reads a decimal count with an optional suffix in powers of 1024, in either case, and with an
// optional "iB" after it. "64K" and "64KiB" both give 64 * 1024 = 65536, while "64KB" is refused
// because the B is left over.
std::uint64_t parseBytes(const char* text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    std::uint64_t scale = 1;
    // A suffix is looked at only after at least one digit, so a bare "K" falls through to the
    // error below. An unknown letter sets scale to 0, which the same check turns into the error.
    if (end != text && *end != '\0') {
        switch (*end) {
        case 'K': case 'k': scale = 1024; break;
        case 'M': case 'm': scale = 1024 * 1024; break;
        case 'G': case 'g': scale = 1024 * 1024 * 1024; break;
        default: scale = 0;
        }
        ++end;
        // end[1] is read only when *end is 'i', so the test can't look past the terminating null.
        if (*end == 'i' && end[1] == 'B') end += 2;
    }
    if (errno != 0 || end == text || *end != '\0' || scale == 0 || v == 0 || v > (1ULL << 40))
        usageError(std::string("invalid byte count '") + text + "' for --burst");
    // Zero was refused above, which lets main take a nonzero burst as the sign that the option was
    // given.
    return v * scale;
}

// The length of the valid UTF-8 sequence at s[at], or 0 when the bytes there
// are none (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8Length(const std::string& s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return 1;
    std::size_t length;
    // Four lead bytes narrow this range. After E0 a second byte below A0 would be an overlong
    // form, and after ED one above 9F would be a surrogate. After F0 one below 90 would be
    // overlong, and after F4 one above 8F would pass U+10FFFF.
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out because they could only start overlong two-byte forms. 80 to BF are
    // continuation bytes and can't start a sequence. Both end in the final return 0.
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    else return 0;
    // The length test comes first so that a sequence cut off by the end of the string is refused
    // before its missing bytes are read. For E2 82 AC the length is 3, 82 lies in 80..BF and the
    // loop accepts AC, so the result is 3.
    if (at + length > s.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// Steps by whole sequences, so a continuation byte is judged as part of its character and not by
// itself. An empty string is valid. jsonName uses the answer to decide whether the exact bytes
// must be added.
bool validUtf8(const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = utf8Length(s, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// A name for the text report, on one line whatever its bytes: control
// characters (C0, DEL, C1), bytes that are no UTF-8 and the backslash itself
// are written as \n, \t, \\ or \xHH.
std::string shown(const std::string& s) {
    std::string out;
    // An escape is four characters and a null, which fits in the eight bytes.
    char hex[8];
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = utf8Length(s, at);
        const auto c = static_cast<unsigned char>(s[at]);
        // U+0080 to U+009F are well-formed UTF-8, encoded as C2 80 to C2 9F, yet a terminal may
        // obey them as control codes. They therefore need a test of their own. A length of 2
        // guarantees that s[at + 1] exists.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(s[at + 1]) < 0xA0;
        // Other multi-byte characters are copied whole, so names in any script stay readable.
        if (length > 1 && !c1) {
            out.append(s, at, length);
            at += length;
            continue;
        }
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else {
            // A C1 control is written as both of its bytes, so U+0085 becomes \xc2\x85. A byte
            // that is no UTF-8 is written alone and the scan resumes at the very next byte, so one
            // bad byte doesn't swallow the valid text after it.
            for (std::size_t i = 0; i < (c1 ? 2 : 1); ++i) {
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(s[at + i]));
                out += hex;
            }
            at += c1 ? 2 : 1;
            continue;
        }
        ++at;
    }
    return out;
}

// A JSON string of UTF-8 text: bytes that are no UTF-8 become U+FFFD (the
// exact bytes go beside it, see jsonName).
std::string jsonString(const std::string& s) {
    // The result includes its own quotes, so callers put it straight after a colon.
    std::string out = "\"";
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = utf8Length(s, at);
        const auto c = static_cast<unsigned char>(s[at]);
        // Each bad byte gives one replacement character: FF FE becomes two of them. Different
        // names can therefore look alike here, which is why jsonName adds the exact bytes.
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        // In this branch and the next one the character is a single byte, so length is 1 and the
        // shared step at the end of the loop is right for both.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            out += e;
        } else {
            out.append(s, at, length);
        }
        at += length;
    }
    return out + "\"";
}

// Standard base64 with padding. Three bytes are packed into 24 bits and cut into four six-bit
// digits. A short last group is filled with zero bits, gives one digit more than it has bytes, and
// is padded with '='. The single byte FF makes the group FF0000, whose first two digits are 63 and
// 48, so the text is "/w==".
std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = 0;
        const std::size_t have = std::min<std::size_t>(3, bytes.size() - at);
        for (std::size_t i = 0; i < 3; ++i)
            group = group << 8 | (i < have ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        for (std::size_t i = 0; i < 4; ++i) out += i <= have ? kDigits[(group >> (18 - 6 * i)) & 63] : '=';
    }
    return out;
}

// "key":"text" for a name, and "key_bytes":"BASE64" of its exact bytes when
// they are not UTF-8.
std::string jsonName(const std::string& key, const std::string& name) {
    // The key is inserted without escaping, so it has to be plain text that needs none; the
    // callers pass literals. The result has no comma at either end, so the caller supplies the
    // separator.
    std::string j = "\"" + key + "\":" + jsonString(name);
    if (!validUtf8(name)) j += ",\"" + key + "_bytes\":\"" + base64(name) + "\"";
    return j;
}

// These words appear in the text lines and as "status" in the JSON report, so renaming one changes
// what scripts read. The switch has no default, which lets a compiler warn when a new Outcome
// isn't handled here. The last return covers a value outside the enumeration.
const char* outcomeName(Outcome o) {
    switch (o) {
    case Outcome::Protected: return "protected";
    case Outcome::Intact: return "intact";
    case Outcome::Repairable: return "repairable";
    case Outcome::Repaired: return "repaired";
    case Outcome::Lost: return "lost";
    case Outcome::Undone: return "undone";
    }
    return "?";
}

// Protected, Intact, Repaired and Undone all give 0. This looks at the outcome alone: main
// replaces the result with ExitIo when the report counts files that were left alone.
int exitOf(Outcome o) {
    switch (o) {
    case Outcome::Repairable: return ExitRepairable;
    case Outcome::Lost: return ExitLost;
    default: return ExitOk;
    }
}

// Zero takes the plural form: "0 files". Both forms are passed in, so irregular words and whole
// phrases work too.
std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Format 1 checks whole stripes; format 2 column blocks of 4096 bytes.
const char* unitName(const FileReport& r, std::uint64_t count) {
    // When a stripe holds just one unit, the two counts are equal and "stripe" is used whatever
    // the format, so the same thing isn't given two names in one report. The count only chooses
    // between singular and plural.
    if (r.version == kFormatV1 || r.units == r.stripes) return count == 1 ? "stripe" : "stripes";
    return count == 1 ? "block" : "blocks";
}

std::string codeText(const FileReport& r) {
    return "RS(" + std::to_string(r.code.codeLength) + "," + std::to_string(r.code.dataLength) + "), depth " +
           std::to_string(r.depth) + ", " + plural(r.stripes, "stripe", "stripes");
}

using ByteRangesText = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Writes each range as offset+length, so {0,4096} and {8192,512} give "0+4096, 8192+512". The list
// stops after eight to keep the line readable: of ten ranges, eight are shown, followed by "and 2
// more". jsonRanges writes the full list.
std::string rangesText(const ByteRangesText& ranges) {
    constexpr std::size_t kShown = 8;
    std::string text;
    for (std::size_t i = 0; i < ranges.size() && i < kShown; ++i)
        text += (i ? ", " : "") + std::to_string(ranges[i].first) + "+" + std::to_string(ranges[i].second);
    if (ranges.size() > kShown) text += " and " + std::to_string(ranges.size() - kShown) + " more (--json lists all)";
    return text;
}

// Adds the lengths as they stand, so the total is a true byte count only if the ranges don't
// overlap.
std::uint64_t bytesIn(const ByteRangesText& ranges) {
    std::uint64_t bytes = 0;
    for (const auto& range : ranges) bytes += range.second;
    return bytes;
}

std::string lostText(const ByteRangesText& ranges) {
    return plural(bytesIn(ranges), "byte", "bytes") + " lost, left as they were: offset+length " + rangesText(ranges);
}

// A tree file's lost ranges: those within what it holds were left as they
// were; those past its end are not there at all, and no zeros stand in.
std::string memberLostText(const MemberReport& m) {
    ByteRangesText within, beyond;
    // A range that crosses the present end of the file is split there. With actualLength 1000, the
    // range {900,300} puts {900,100} into within, and {1000,200} into beyond. The first test keeps
    // actualLength - offset from wrapping below zero.
    for (const auto& [offset, length] : m.lostRanges) {
        if (offset < m.actualLength) within.emplace_back(offset, std::min(length, m.actualLength - offset));
        if (offset + length > m.actualLength) {
            const std::uint64_t from = std::max(offset, m.actualLength);
            beyond.emplace_back(from, offset + length - from);
        }
    }
    std::string text;
    if (!within.empty()) text = lostText(within);
    // The separator is added only if the first part said something, as a file cut to nothing has
    // no lost bytes within it.
    if (!beyond.empty()) {
        text += (text.empty() ? "" : ", ") + plural(bytesIn(beyond), "byte", "bytes") + " lost past its end at " +
                std::to_string(m.actualLength) + ", not written: offset+length " + rangesText(beyond);
    }
    return text;
}

// The comparison picks the order of the subtraction, because the lengths are unsigned and the
// wrong order would wrap. Callers use it when the two differ; equal lengths would read as "0 bytes
// longer".
std::string lengthText(std::uint64_t actual, std::uint64_t recorded) {
    if (actual < recorded) return plural(recorded - actual, "byte", "bytes") + " shorter than when protected";
    return plural(actual - recorded, "byte", "bytes") + " longer than when protected";
}

// The damaged bytes as a share of the file, never rounded to 0 or 100.
std::string shareText(std::uint64_t part, std::uint64_t whole) {
    // Keeps an empty file from dividing by zero.
    if (whole == 0) return "0%";
    const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
    char text[32];
    // With one decimal, 0.04 would print as 0.0% and look like no damage. A true zero fails the
    // first comparison and prints as 0.0%.
    if (percent > 0 && percent < 0.1) return "under 0.1%";
    // 99.96 would print as 100.0%. The part < whole test lets a file that is damaged throughout
    // still say 100.0%.
    if (percent > 99.9 && part < whole) return "over 99.9%";
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}

// How many more damaged cells the parity of the most damaged unit could
// restore as erasures: N-K less the cells already bad there.
int marginCells(const FileReport& r) {
    // RS(255,223) has 32 parity cells per block, so 30 bad cells leave a margin of 2. The bad
    // cells can outnumber the parity when byte errors were corrected instead: 40 would give -8,
    // which is raised to 0. jsonReport depends on that when it casts the result to an unsigned
    // type.
    return std::max(0, r.code.codeLength - r.code.dataLength - r.worstBlockBadCells);
}

std::string marginText(const FileReport& r) {
    const int parity = r.code.codeLength - r.code.dataLength;
    const std::string unit = unitName(r, 1);
    // damageText asks for this text only when the outcome isn't Lost. More bad cells than parity
    // therefore means that the unit was recovered by correcting byte errors, not by treating whole
    // cells as erased.
    if (r.worstBlockBadCells > parity)
        return "the worst " + unit + " had " + std::to_string(r.worstBlockBadCells) + " damaged cells, more than its " +
               std::to_string(parity) + " parity cells restore, and was restored by correcting byte errors: no " +
               "margin left";
    const int margin = marginCells(r);
    if (margin == 0) return "the parity could absorb no more damaged cells in the worst " + unit;
    // The byte figure is the margin times the cell size of that worst unit: 2 cells of 4096 bytes
    // are 8192 bytes.
    return "the parity could absorb " + plural(static_cast<std::uint64_t>(margin), "more damaged cell",
                                               "more damaged cells") +
           " (" + humanBytes(static_cast<double>(margin) * r.worstBlockCellBytes) + ") in the worst " + unit;
}

// Builds the detail of a damaged file's line. Each counter that isn't zero adds one phrase to
// parts, and the phrases are joined with commas at the end, so their order here is the order in
// the report. A new phrase needs no care for separators.
std::string damageText(const FileReport& r) {
    std::vector<std::string> parts;
    if (r.badDataRows) {
        std::string part = humanBytes(static_cast<double>(r.damagedBytes)) + " damaged (" +
                           shareText(r.damagedBytes, r.recordedLength) + " of the " + (r.tree ? "files" : "file") +
                           ")";
        // For a lost file neither claim would hold for the whole amount, so nothing is said here
        // and the lost ranges are listed further down.
        if (r.outcome != Outcome::Lost)
            part += r.outcome == Outcome::Repaired ? ", all of it repaired" : ", all of it repairable";
        parts.push_back(part + ": " + plural(r.badDataRows, "bad data cell", "bad data cells") + " in " +
                        std::to_string(r.damagedUnits) + " of " + std::to_string(r.units) + " " +
                        unitName(r, r.units));
    } else if (r.damagedUnits) {
        // Reached when units are counted as damaged although no data cell is bad, so there is no
        // amount of damaged data to give.
        parts.push_back(std::to_string(r.damagedUnits) + " of " + std::to_string(r.units) + " " +
                        unitName(r, r.units) + " damaged");
    }
    if (r.badParityRows)
        parts.push_back(plural(r.badParityRows, "bad parity cell", "bad parity cells") + " in the sidecar");
    if (r.worstBlockBadCells > 0 && r.outcome != Outcome::Lost) parts.push_back(marginText(r));
    if (r.badRecords) parts.push_back(plural(r.badRecords, "checksum record", "checksum records") + " bad");
    if (r.badHeaderCopies) parts.push_back(plural(static_cast<std::uint64_t>(r.badHeaderCopies), "header copy",
                                                  "header copies") + " bad");
    if (r.badFileTableCopies)
        parts.push_back(plural(static_cast<std::uint64_t>(r.badFileTableCopies), "file table copy", "file table copies") +
                        " bad");
    if (r.actualLength < r.recordedLength) parts.push_back(lengthText(r.actualLength, r.recordedLength));
    if (r.actualLength > r.recordedLength)
        parts.push_back(lengthText(r.actualLength, r.recordedLength) +
                        (r.outcome == Outcome::Repaired ? " (the bytes past the recorded length were removed)" : ""));
    // Found by elimination: the sidecar is marked damaged, but its parity, checksum records,
    // header copies and file table copies are all counted as good. The length is then the reason
    // reported.
    if (r.outcome != Outcome::Lost && r.sidecarLength != 0 && r.badParityRows == 0 && r.badRecords == 0 &&
        r.badHeaderCopies == 0 && r.badFileTableCopies == 0 && r.sidecarDamaged)
        parts.push_back("sidecar length wrong");
    // A file can be lost with no unit beyond repair, when each one looks restorable but the whole
    // doesn't match the recorded hash. That case gets its own wording so the line doesn't end
    // without a reason.
    if (r.lostUnits) parts.push_back(std::to_string(r.lostUnits) + " " + unitName(r, r.lostUnits) + " beyond repair");
    else if (r.outcome == Outcome::Lost && !r.hashMatches) parts.push_back("contents differ from the recorded hash");
    if (r.correctedBytes)
        parts.push_back(plural(r.correctedBytes, "byte", "bytes") +
                        (r.outcome == Outcome::Repaired || !r.written.empty() ? " restored" : " to restore"));
    // A tree's stream ranges: each file's line says what became of its share.
    if (!r.lostRanges.empty() && r.tree)
        parts.push_back(plural(bytesIn(r.lostRanges), "byte", "bytes") + " lost: offset+length of the stream " +
                        rangesText(r.lostRanges));
    else if (!r.lostRanges.empty())
        parts.push_back(lostText(r.lostRanges));
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

// The sidecar's size beside the file's: a percentage, or for a file smaller
// than its sidecar's fixed part, how many times the file.
std::string overheadText(const FileReport& r) {
    // Returns before the division below, which an empty file would turn into a division by zero.
    if (r.recordedLength == 0) return "for an empty file";
    // The unit changes once the sidecar is larger than the file: a ratio of 0.1435 prints as
    // "14.3%" or "14.4%", while 12.4 prints as "12 times the file" instead of 1240%.
    const double ratio = static_cast<double>(r.sidecarLength) / static_cast<double>(r.recordedLength);
    char text[48];
    if (ratio <= 1.0)
        std::snprintf(text, sizeof text, "%.1f%%", 100.0 * ratio);
    else
        std::snprintf(text, sizeof text, "%.0f times the file", ratio);
    return text;
}

// One line for a file of a tree that is not intact.
std::string memberLine(const FileReport& tree, const MemberReport& m) {
    // A slash is added only if the name given on the command line doesn't end in one, so DIR and
    // DIR/ lead to the same path text. printTree and warnSkipped join paths the same way.
    std::string line = shown(tree.file + (tree.file.ends_with("/") ? "" : "/") + m.name) + ": ";
    std::vector<std::string> parts;
    // The first match wins. A name taken over by something else is not also called missing, and a
    // missing file is not also called shorter than it was.
    if (m.notRegular) {
        parts.push_back("its name now belongs to something else (a symlink, a directory or a special file on "
                        "its path), left alone");
    } else if (m.missing) {
        parts.push_back(m.outcome == Outcome::Repaired ? "recreated" : "missing");
    } else if (m.actualLength != m.recordedLength) {
        parts.push_back(lengthText(m.actualLength, m.recordedLength));
    }
    if (m.damaged && !m.missing) parts.push_back("damaged");
    if (!m.lostRanges.empty()) parts.push_back(memberLostText(m));
    if (m.changedSinceProtect) parts.push_back("modified after it was protected");
    if (!m.note.empty()) parts.push_back("the bytes past its recorded length kept in " + shown(m.note));
    // This branch reports an undo record that exists. The next one announces a record that a
    // repair would make, and so requires a repairable file that isn't rewritten whole and wasn't
    // left alone.
    if (!m.undoRecord.empty())
        parts.push_back("the " + plural(m.undoKept, "byte", "bytes") + " it overwrote kept in " + shown(m.undoRecord) +
                        " ('zevdi undo " + shown(tree.file) + "' puts them back)");
    else if (m.changedSinceProtect && m.outcome == Outcome::Repairable && !m.rewritten && m.leftAlone.empty())
        parts.push_back("repair keeps the bytes it overwrites in an undo record beside " + shown(tree.sidecar) +
                        " ('zevdi undo " + shown(tree.file) + "' puts them back)");
    if (!m.sameFileAs.empty()) parts.push_back("the same file as " + shown(m.sameFileAs) + ", repaired with it");
    if (!m.leftAlone.empty()) parts.push_back("left alone: " + shown(m.leftAlone));
    // The outcome comes first in the line although the details were gathered before it. A colon
    // opens the details and commas separate the rest.
    line += outcomeName(m.outcome);
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : ": ") + parts[i];
    return line;
}

// A tree's files as counted in its summary line.
struct MemberCounts {
    std::uint64_t intact = 0, repaired = 0, repairable = 0, lost = 0, missing = 0;
};
// Each file counts once by its outcome; `missing` counts those of them
// still missing (a recreated file is repaired).
MemberCounts countMembers(const FileReport& r) {
    MemberCounts c;
    for (const MemberReport& m : r.members) {
        if (m.outcome == Outcome::Intact) ++c.intact;
        else if (m.outcome == Outcome::Repaired) ++c.repaired;
        else if (m.outcome == Outcome::Lost) ++c.lost;
        else ++c.repairable;
        if (m.missing && m.outcome != Outcome::Repaired) ++c.missing;
    }
    // Files without an entry in members are taken as intact. With 100 files and 3 entries, one of
    // them intact, the result is 1 + 97 = 98. The subtraction is unsigned, so members must not
    // hold more entries than the tree has files.
    c.intact += r.files - r.members.size();
    return c;
}

// Prints the lines that follow a tree's main line: one for each entry in members, then the added
// files, then the totals. The added files stop at 20, since a directory in use can gain a great
// many; the entries in members are not cut.
void printTree(const FileReport& r) {
    for (const MemberReport& m : r.members) std::printf("%s\n", memberLine(r, m).c_str());
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < r.added.size() && i < kShown; ++i)
        std::printf("%s: added after protection, not covered, left alone\n",
                    shown(r.file + (r.file.ends_with("/") ? "" : "/") + r.added[i]).c_str());
    if (r.added.size() > kShown) std::printf("%s: %zu more files added after protection\n", shown(r.file).c_str(),
                                             r.added.size() - kShown);
    const MemberCounts c = countMembers(r);
    // These four numbers add up to r.files. The missing files are already contained in them, so
    // they are given in parentheses rather than as a fifth class.
    std::string line = shown(r.file) + ": " + plural(r.files, "file", "files") + ": " + std::to_string(c.intact) +
                       " intact, " + std::to_string(c.repaired) + " repaired, " + std::to_string(c.repairable) +
                       " repairable, " + std::to_string(c.lost) + " lost";
    if (c.missing > 0) line += " (" + std::to_string(c.missing) + " of them missing)";
    if (!r.added.empty()) line += "; " + std::to_string(r.added.size()) + " added after protection";
    if (r.leftAloneFiles > 0)
        line += "; " + std::to_string(r.leftAloneFiles) + " left alone";
    std::printf("%s\n", line.c_str());
}

// The files of a tree modified after protection, by name.
std::string modifiedMembersText(const FileReport& r) {
    constexpr std::size_t kShown = 5;
    std::string text;
    std::size_t count = 0;
    for (const MemberReport& m : r.members) {
        if (!m.changedSinceProtect) continue;
        // The count goes up for each modified file even after the names stop, so the remainder is
        // known: 7 modified files give five names and "and 2 more". With none, the text stays
        // empty, which printLine uses to leave out the whole phrase.
        if (count++ < kShown) text += (text.empty() ? "" : ", ") + shown(m.name);
    }
    if (count > kShown) text += " and " + std::to_string(count - kShown) + " more";
    return text;
}

// Writes one line per file: the name, the outcome, detail that depends on the outcome, and then
// notes that can go with several outcomes, such as a pending journal. A tree gets its further
// lines from printTree, except after protect, where there are no findings to list.
void printLine(const FileReport& r) {
    std::string line = shown(r.file) + ": " + outcomeName(r.outcome);
    if (r.outcome == Outcome::Protected) {
        line += " by " + shown(r.sidecar) + " (" + (r.tree ? plural(r.files, "file", "files") + ", " : std::string()) +
                codeText(r) + ", " + humanBytes(static_cast<double>(r.sidecarLength)) + ", " + overheadText(r) + ")";
    } else if (r.outcome == Outcome::Undone) {
        line += ": wrote " + r.written;
    } else if (r.outcome == Outcome::Intact) {
        line += " (" + codeText(r) + ")";
    } else {
        line += ": " + damageText(r);
        if (!r.written.empty()) line += "; wrote " + shown(r.written);
    }
    if (!r.recordedName.empty()) line += "; the sidecar records the name '" + shown(r.recordedName) + "', same contents";
    // For a tree, changedSinceProtect speaks of the directory itself, and changes to the files in
    // it are named from members. For a single file the same flag speaks of the file, hence the
    // separate wording.
    if (r.tree) {
        const std::string modified = modifiedMembersText(r);
        if (!modified.empty()) line += "; modified after protection: " + modified;
        if (r.changedSinceProtect)
            line += "; the directory itself was modified after it was protected (a file added, removed or renamed)";
    } else if (r.changedSinceProtect) {
        line += "; the file was modified after it was protected";
        if (r.outcome == Outcome::Repairable)
            line += " (repair keeps the bytes it overwrites in an undo record; 'zevdi undo' puts them back)";
    }
    if (r.pendingJournal) line += "; an interrupted repair is pending, 'zevdi repair' completes it";
    if (r.replayedJournal)
        line += "; completed an interrupted repair first (" + plural(r.replayedBytes, "byte", "bytes") + ")";
    std::printf("%s\n", line.c_str());
    if (r.tree && r.outcome != Outcome::Protected) printTree(r);
}

// Goes to standard error, so the entries that weren't protected are reported even with --json
// without disturbing the document on standard output. The JSON report lists the same names under
// "skipped".
void warnSkipped(const FileReport& r) {
    constexpr std::size_t kShown = 8;
    for (std::size_t i = 0; i < r.skipped.size() && i < kShown; ++i) {
        const std::string path = r.file + (r.file.ends_with("/") ? "" : "/") + r.skipped[i];
        struct stat st {};
        // The reason is worked out now from the name and a fresh lstat. The order matters: st is
        // read only after lstat has succeeded. lstat is used rather than stat so that a link is
        // seen as a link and not as its target.
        const char* what = r.skipped[i].size() > kMaxTreeName ? "its name is longer than a tree records"
                           : lstat(path.c_str(), &st) != 0    ? "gone while it was listed"
                           : S_ISLNK(st.st_mode)              ? "a symbolic link, not followed"
                                                              : "not a regular file (a device, FIFO or socket)";
        std::fprintf(stderr, "zevdi: %s: %s, not protected\n", shown(path).c_str(), what);
    }
    if (r.skipped.size() > kShown)
        std::fprintf(stderr, "zevdi: %s: %zu more entries that are not regular files, not protected\n",
                     shown(r.file).c_str(), r.skipped.size() - kShown);
}

// Each range is a pair [offset, length], not [start, end]. No ranges give "[]", so the key can be
// present in every report. Unlike rangesText it leaves nothing out.
std::string jsonRanges(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::string j = "[";
    for (std::size_t i = 0; i < ranges.size(); ++i)
        j += (i ? ",[" : "[") + std::to_string(ranges[i].first) + "," + std::to_string(ranges[i].second) + "]";
    return j + "]";
}

std::string jsonMember(const MemberReport& m) {
    std::string j = "{" + jsonName("name", m.name) + ",\"status\":\"" + outcomeName(m.outcome) + "\"";
    // Adds its own leading comma, so it may be used only after the first field has been written.
    auto flag = [&](const char* key, bool v) { j += ",\"" + std::string(key) + "\":" + (v ? "true" : "false"); };
    j += ",\"recorded_length\":" + std::to_string(m.recordedLength) + ",\"length\":" + std::to_string(m.actualLength);
    flag("missing", m.missing);
    flag("not_regular", m.notRegular);
    flag("damaged", m.damaged);
    flag("changed_since_protect", m.changedSinceProtect);
    flag("rewritten", m.rewritten);
    j += ",\"lost\":" + jsonRanges(m.lostRanges);
    // The keys from here on are present only when there is something to say, so a reader must
    // allow for their absence. The flags and lengths above are always written.
    if (!m.note.empty()) j += "," + jsonName("kept_beyond", m.note);
    if (!m.sameFileAs.empty()) j += "," + jsonName("same_file_as", m.sameFileAs);
    if (!m.leftAlone.empty()) j += ",\"left_alone\":" + jsonString(m.leftAlone);
    if (!m.undoRecord.empty())
        j += "," + jsonName("undo_record", m.undoRecord) + ",\"undo_kept_bytes\":" + std::to_string(m.undoKept);
    return j + "}";
}

std::string jsonReport(const FileReport& r) {
    std::string j = "{" + jsonName("file", r.file) + ",\"status\":\"" + outcomeName(r.outcome) + "\"";
    // num and flag put a comma before the key, which works because the file name and status have
    // already opened the object.
    auto num = [&](const char* key, std::uint64_t v) { j += ",\"" + std::string(key) + "\":" + std::to_string(v); };
    auto flag = [&](const char* key, bool v) { j += ",\"" + std::string(key) + "\":" + (v ? "true" : "false"); };
    j += "," + jsonName("sidecar", r.sidecar);
    num("format", r.version);
    j += ",\"code\":{\"n\":" + std::to_string(r.code.codeLength) + ",\"k\":" + std::to_string(r.code.dataLength) +
         ",\"polynomial\":" + std::to_string(r.code.fieldPolynomial) + ",\"first_root\":" +
         std::to_string(r.code.firstRoot) + ",\"spacing\":" + std::to_string(r.code.spacing) +
         ",\"dual_basis\":" + ((r.code.flags & RSCodeDualBasis) ? "true" : "false") + "}";
    num("depth", r.depth);
    num("recorded_length", r.recordedLength);
    num("length", r.actualLength);
    num("sidecar_length", r.sidecarLength);
    num("stripes", r.stripes);
    num("units", r.units);
    num("damaged_units", r.damagedUnits);
    num("lost_units", r.lostUnits);
    num("bad_data_rows", r.badDataRows);
    num("bad_parity_rows", r.badParityRows);
    // The next five keys repeat unit and row counters from above under the names block and cell.
    // The values are the same, so a change to one of a pair has to be made to both.
    num("blocks", r.units);
    num("damaged_blocks", r.damagedUnits);
    num("lost_blocks", r.lostUnits);
    num("bad_data_cells", r.badDataRows);
    num("bad_parity_cells", r.badParityRows);
    num("damaged_bytes", r.damagedBytes);
    char share[32];
    const double fraction =
        r.recordedLength ? static_cast<double>(r.damagedBytes) / static_cast<double>(r.recordedLength) : 0.0;
    // A fraction from 0 and not a percentage: 4096 damaged bytes of 65536 give 0.062500. An empty
    // file gives 0 without dividing.
    std::snprintf(share, sizeof share, "%.6f", fraction);
    j += ",\"damaged_share\":" + std::string(share);
    // The margin has three forms: null for a lost file, an object with the numbers for a checked
    // one, and no key at all after protect or undo, which measure no damage.
    if (r.outcome == Outcome::Lost) {
        j += ",\"margin\":null";
    } else if (r.outcome != Outcome::Protected && r.outcome != Outcome::Undone) {
        const auto margin = static_cast<std::uint64_t>(marginCells(r));
        j += ",\"margin\":{\"parity_cells_per_block\":" + std::to_string(r.code.codeLength - r.code.dataLength) +
             ",\"worst_block_bad_cells\":" + std::to_string(r.worstBlockBadCells) + ",\"cells\":" +
             std::to_string(margin) + ",\"bytes\":" +
             std::to_string(margin * static_cast<std::uint64_t>(r.worstBlockCellBytes)) + "}";
    }
    num("bad_checksum_records", r.badRecords);
    num("bad_header_copies", static_cast<std::uint64_t>(r.badHeaderCopies));
    num("restored_bytes", r.correctedBytes);
    flag("data_damaged", r.dataDamaged);
    flag("sidecar_damaged", r.sidecarDamaged);
    // The same value is written under two keys, which must stay equal.
    flag("restored_matches_recorded_hash", r.hashMatches);
    flag("hash_matches", r.hashMatches);
    j += ",\"lost\":" + jsonRanges(r.lostRanges);
    flag("changed_since_protect", r.changedSinceProtect);
    flag("pending_journal", r.pendingJournal);
    flag("completed_journal", r.replayedJournal);
    if (!r.recordedName.empty()) j += "," + jsonName("recorded_name", r.recordedName);
    if (!r.written.empty()) j += ",\"wrote\":" + jsonString(r.written);
    if (!r.undoRecord.empty())
        j += "," + jsonName("undo_record", r.undoRecord) + ",\"undo_kept_bytes\":" + std::to_string(r.undoKept);
    if (!r.journalSetAside.empty()) j += "," + jsonName("journal_set_aside", r.journalSetAside);
    if (r.tree) {
        // The "intact" number covers the whole tree, while "members" holds just the files with an
        // entry of their own, so the two needn't agree.
        const MemberCounts c = countMembers(r);
        j += ",\"tree\":{\"files\":" + std::to_string(r.files) + ",\"intact\":" + std::to_string(c.intact) +
             ",\"repaired\":" + std::to_string(c.repaired) + ",\"repairable\":" + std::to_string(c.repairable) +
             ",\"lost\":" + std::to_string(c.lost) + ",\"missing\":" + std::to_string(c.missing) +
             ",\"bad_file_table_copies\":" + std::to_string(r.badFileTableCopies) + ",\"members\":[";
        for (std::size_t i = 0; i < r.members.size(); ++i) j += (i ? "," : "") + jsonMember(r.members[i]);
        j += "],\"added\":[";
        for (std::size_t i = 0; i < r.added.size(); ++i) j += (i ? ",{" : "{") + jsonName("name", r.added[i]) + "}";
        j += "],\"skipped\":[";
        for (std::size_t i = 0; i < r.skipped.size(); ++i)
            j += (i ? ",{" : "{") + jsonName("name", r.skipped[i]) + "}";
        j += "],\"left_alone\":" + std::to_string(r.leftAloneFiles) + "}";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    j += ",\"seconds\":" + std::string(seconds) + "}";
    return j;
}

// Stands in for a full report when an exception ended the work on a file. The status words main
// passes differ from those of outcomeName, so a reader can tell from "status" whether the other
// keys are present.
std::string jsonError(const std::string& file, const char* status, const std::string& message) {
    return "{" + jsonName("file", file) + ",\"status\":\"" + status + "\",\"error\":" + jsonString(message) + "}";
}

void printVersion() {
    const LibVersion* v = zevdiGetLibVersion();
    std::printf("zevdi %s\n", v->version);
    std::printf("sidecar format %u, %u for a directory (reads 1 to %u); libzevdi %s, libzevdi_codec; checksums by "
                "XXH3 (xxHash)\n",
                kFormatVersion, kFormatTree, kFormatTree, v->version);
}

// The order of x in GF(2)[x] / poly: 255 exactly when poly is primitive.
int orderOfX(unsigned polynomial) {
    // v holds x to the power i as a bit pattern. The shift multiplies by x, and when bit 8 appears
    // the exclusive or with the polynomial removes it again. For 0x11d, eight steps reach 0x100,
    // which becomes 0x1d. This needs a polynomial of degree exactly 8, which parsePolynomial
    // checks first. 255 steps are enough, because there are just 255 nonzero remainders to pass
    // through.
    unsigned v = 1;
    for (int i = 1; i <= 255; ++i) {
        v <<= 1;
        if (v & 0x100) v ^= polynomial;
        if (v == 1) return i;
    }
    return 0;  // x is no unit: the polynomial has the factor x
}

unsigned parsePolynomial(const char* text) {
    // The bounds here are wide on purpose of the message: a number of the wrong degree, such as
    // 0x1d, reaches the check below and is told about the degree. They still keep the cast to
    // unsigned from dropping bits.
    const auto p = static_cast<unsigned>(parseNumber(text, "--polynomial", 0, 0xFFFFFFFF));
    if (p < 0x100 || p > 0x1FF)
        usageError(std::string("invalid value '") + text + "' for --polynomial: the degree must be 8 (0x100..0x1ff)");
    // The code needs x to run through all 255 nonzero field elements. 0x11b is irreducible, but x
    // has order 51 there, so it is refused. An order of 0 means that x never returned to 1, which
    // gets its own wording.
    const int order = orderOfX(p);
    if (order != 255)
        usageError(std::string("invalid value '") + text + "' for --polynomial: it is not primitive (" +
                   (order ? "x has order " + std::to_string(order) + ", not 255" : std::string("x divides it")) + ")");
    return p;
}

int parseSpacing(const char* text) {
    const auto p = static_cast<int>(parseNumber(text, "--spacing", 1, 254));
    // 255 is 3 * 5 * 17, so a multiple of any of these is refused. With a spacing of 3 the roots
    // would repeat after 255 / 3 = 85 steps. The CCSDS spacing 11 shares no factor and passes.
    if (std::gcd(p, 255) != 1)
        usageError(std::string("invalid value '") + text + "' for --spacing: it shares the factor " +
                   std::to_string(std::gcd(p, 255)) + " with 255, so the generator's roots would repeat");
    return p;
}

// The pair a name stands for: "x" and "x.zvd" are one.
std::string pairKey(const std::string& file) {
    std::string f = file;
    struct stat st {};
    // If x.zvd.zvd exists, then x.zvd is itself a protected file and keeps its own key. Otherwise
    // the ending is cut off and it falls together with x. The size test keeps a file named just
    // ".zvd" from becoming an empty name.
    if (f.size() > 4 && f.ends_with(".zvd") && lstat((f + ".zvd").c_str(), &st) != 0)
        f = f.substr(0, f.size() - 4);
    return resolvePath(f);
}

}  // namespace

// Runs in a fixed order: read the options, check how they combine, merge names that mean the same
// pair, process the files one by one, then print the totals. An error in one file is recorded and
// the loop goes on, so the returned status is the worst of them all.
int main(int argc, char** argv) {
    Settings settings;
    bool quiet = false, json = false, ccsds = false, codeGiven = false;
    // Long options without a letter get values above any character code, so they can't be mistaken
    // for a short option in the switch.
    enum { OptJson = 1000, OptCcsds };
    static const option options[] = {
        {"code", required_argument, nullptr, 'c'},       {"polynomial", required_argument, nullptr, 'p'},
        {"first-root", required_argument, nullptr, 'r'}, {"spacing", required_argument, nullptr, 's'},
        {"ccsds", no_argument, nullptr, OptCcsds},       {"depth", required_argument, nullptr, 'd'},
        {"burst", required_argument, nullptr, 'b'},      {"algorithm", required_argument, nullptr, 'a'},
        {"threads", required_argument, nullptr, 'j'},    {"output", required_argument, nullptr, 'o'},
        {"sidecar", required_argument, nullptr, 'S'},    {"force", no_argument, nullptr, 'f'},
        {"quiet", no_argument, nullptr, 'q'},            {"json", no_argument, nullptr, OptJson},
        {"help", no_argument, nullptr, 'h'},             {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    bool polynomialGiven = false, rootGiven = false, spacingGiven = false;
    opterr = 0;
    // The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
    // option. With opterr at 0 it prints nothing itself, so both cases get this program's own
    // message and status 3.
    for (int c; (c = getopt_long(argc, argv, ":c:p:r:s:d:b:a:j:o:S:fqhV", options, nullptr)) != -1;) {
        switch (c) {
        case 'c': {
            int n = 0, k = 0;
            char tail = 0;
            // The third conversion is there to catch trailing text: "255,223" converts two items
            // and passes, while "255,223x" converts three and is refused. K must be below N, as a
            // code without parity could repair nothing.
            if (std::sscanf(optarg, "%d,%d%c", &n, &k, &tail) != 2 || n < 2 || n > 255 || k < 1 || k >= n)
                usageError(std::string("invalid code '") + optarg + "' (expected N,K with 1 <= K < N <= 255)");
            settings.code.codeLength = n;
            settings.code.dataLength = k;
            codeGiven = true;
            break;
        }
        case 'p':
            settings.code.fieldPolynomial = parsePolynomial(optarg);
            polynomialGiven = true;
            break;
        case 'r':
            settings.code.firstRoot = static_cast<int>(parseNumber(optarg, "--first-root", 0, 254));
            rootGiven = true;
            break;
        case 's':
            settings.code.spacing = parseSpacing(optarg);
            spacingGiven = true;
            break;
        case OptCcsds: ccsds = true; break;
        case 'd':
            // The lower bound of 1 keeps 0 free: the checks after the loop take a nonzero depth as
            // the sign that the option was given.
            settings.depth = static_cast<std::uint64_t>(parseNumber(optarg, "--depth", 1, 1LL << 40));
            break;
        case 'b': settings.burst = parseBytes(optarg); break;
        case 'a':
            if (std::strcmp(optarg, "bm") == 0)
                settings.algorithm = RSAlgorithmBM;
            else if (std::strcmp(optarg, "euclid") == 0)
                settings.algorithm = RSAlgorithmEuclid;
            else
                usageError(std::string("invalid algorithm '") + optarg + "' (expected bm or euclid)");
            break;
        case 'j': settings.threads = static_cast<int>(parseNumber(optarg, "--threads", 1, 1024)); break;
        case 'o': settings.output = optarg; break;
        case 'S': settings.sidecar = optarg; break;
        case 'f': settings.force = true; break;
        case 'q': quiet = true; break;
        case OptJson: json = true; break;
        // Help and version return at once, so later arguments aren't looked at, while an invalid
        // option before them has already ended the program.
        case 'h': std::fputs(kUsage, stdout); return ExitOk;
        case 'V': printVersion(); return ExitOk;
        case ':': usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default: usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (ccsds) {
        // Tested after the loop, so the order of the options doesn't matter. The code lengths
        // aren't part of the conflict, and -c may be combined with --ccsds.
        if (polynomialGiven || rootGiven || spacingGiven)
            usageError("--ccsds fixes the polynomial, first root and spacing");
        settings.code.fieldPolynomial = 0x187;
        settings.code.firstRoot = 112;
        settings.code.spacing = 11;
        settings.code.flags = RSCodeDualBasis;
    }
    if (optind >= argc) usageError("missing command (protect, verify, repair or undo)");
    const std::string command = argv[optind++];
    if (command != "protect" && command != "verify" && command != "repair" && command != "undo")
        usageError("unknown command '" + command + "' (expected protect, verify, repair or undo)");
    if (optind >= argc) usageError("no FILE or DIR given");
    std::vector<std::string> files(argv + optind, argv + argc);
    // The names are counted as typed, before FILE and FILE.zvd are merged below. Naming both
    // therefore counts as two here, and for --sidecar as well.
    if (!settings.output.empty() && (command != "repair" || files.size() != 1))
        usageError("--output goes with repair and one FILE");
    if (!settings.sidecar.empty() && files.size() != 1) usageError("--sidecar goes with one FILE");
    // The separate flags are needed because settings.code can't show whether a value was typed or
    // was there from the start.
    if (command != "protect" && (codeGiven || polynomialGiven || rootGiven || spacingGiven || ccsds ||
                                 settings.depth || settings.burst))
        usageError("the code and depth options go with protect; verify and repair read them from the sidecar");
    if (settings.depth && settings.burst) usageError("--depth and --burst exclude each other");
    // The bar is shown only on a terminal, so standard error sent to a file or a pipe doesn't fill
    // up with progress output.
    settings.progress = !quiet && isatty(STDERR_FILENO);
    if (command != "protect") {
        // "zevdi verify *" names FILE and FILE.zvd: one pair, checked once.
        std::vector<std::string> seen, unique;
        for (const auto& f : files) {
            // The first spelling of a pair is kept and the order of the arguments is preserved.
            // protect is left out of this, so there each name is taken as it was given.
            const std::string key = pairKey(f);
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            unique.push_back(f);
        }
        files = unique;
    }

    int worst = ExitOk;
    std::vector<std::string> jsonFiles;
    std::uint64_t intact = 0, repaired = 0, repairable = 0, lost = 0, missing = 0, failed = 0;
    for (const auto& file : files) {
        int code = ExitOk;
        try {
            // The last branch can stand for undo without a test, because the command was checked
            // against the four names above.
            const FileReport r = command == "protect" ? protectFile(file, settings)
                                 : command == "verify" ? verifyFile(file, settings)
                                 : command == "repair" ? repairFile(file, settings)
                                                       : undoFile(file, settings);
            // A file left alone gives status 4 whatever the outcome of the rest, so a repair that
            // passed over a file isn't reported as a success.
            code = r.leftAloneFiles > 0 ? ExitIo : exitOf(r.outcome);
            // A comparison adds 0 or 1. Protected is counted with the intact files.
            intact += r.outcome == Outcome::Intact || r.outcome == Outcome::Protected;
            repaired += r.outcome == Outcome::Repaired;
            repairable += r.outcome == Outcome::Repairable;
            lost += r.outcome == Outcome::Lost;
            // JSON reports are collected and printed as one document after the loop, while text
            // lines appear as each file is done. -q silences the text but not the JSON.
            if (json) jsonFiles.push_back(jsonReport(r));
            if (!quiet && !json) printLine(r);
            if (!quiet) warnSkipped(r);
            // Standard output may be buffered while standard error is not. Flushing after each
            // file keeps the lines in order when both go to the same place.
            std::fflush(stdout);
        } catch (const MissingFile& e) {
            // A missing file shares the exit status of a lost one but has its own counter, so the
            // totals tell the two apart.
            code = ExitLost;
            ++missing;
            std::fprintf(stderr, "zevdi: %s\n", shown(e.what()).c_str());
            if (json) jsonFiles.push_back(jsonError(file, "missing", e.what()));
        } catch (const BadInput& e) {
            code = ExitBadInput;
            ++failed;
            std::fprintf(stderr, "zevdi: %s\n", shown(e.what()).c_str());
            if (json) jsonFiles.push_back(jsonError(file, "bad-input", e.what()));
        } catch (const IoError& e) {
            code = ExitIo;
            ++failed;
            std::fprintf(stderr, "zevdi: %s\n", shown(e.what()).c_str());
            if (json) jsonFiles.push_back(jsonError(file, "io-error", e.what()));
        } catch (const std::bad_alloc&) {
            // This handler has to stand before the one for std::exception, from which bad_alloc
            // derives; otherwise a lack of memory would be reported as an internal error. The file
            // is named here because the exception's own text doesn't contain it.
            code = ExitIo;
            ++failed;
            std::fprintf(stderr, "zevdi: %s: out of memory\n", shown(file).c_str());
            if (json) jsonFiles.push_back(jsonError(file, "io-error", "out of memory"));
        } catch (const std::exception& e) {
            code = ExitIo;
            ++failed;
            std::fprintf(stderr, "zevdi: %s: internal error: %s\n", shown(file).c_str(), shown(e.what()).c_str());
            if (json) jsonFiles.push_back(jsonError(file, "internal-error", e.what()));
        }
        // Works because the statuses are ordered by severity: a repaired file (0), a lost one (2)
        // and a foreign sidecar (3) together give 3.
        worst = std::max(worst, code);
    }
    if (json) {
        std::string out = "{\"report_format\":" + std::to_string(kReportFormat) + ",\"command\":\"" + command + "\",\"files\":[";
        for (std::size_t i = 0; i < jsonFiles.size(); ++i) out += (i ? "," : "") + jsonFiles[i];
        // The status is repeated inside the document, so a reader that sees only the output still
        // learns it.
        out += "],\"exit\":" + std::to_string(worst) + "}\n";
        std::fputs(out.c_str(), stdout);
    } else if (!quiet && files.size() > 1 && command != "protect") {
        // files.size() is the number after pairs were merged. The count of unchecked files is
        // shown only when it isn't zero; the temporary string behind that c_str() lives until
        // printf has returned.
        std::printf("%s: %" PRIu64 " intact, %" PRIu64 " repaired, %" PRIu64 " repairable, %" PRIu64 " lost, %" PRIu64
                    " missing%s\n",
                    plural(files.size(), "file", "files").c_str(), intact, repaired, repairable, lost, missing,
                    failed ? (", " + std::to_string(failed) + " not checked").c_str() : "");
    }
    return worst;
}
