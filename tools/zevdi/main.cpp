// zevdi: protect files with Reed-Solomon parity in a sidecar, verify them,
// repair them.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "file_io.h"
#include "progress.h"
#include "sidecar_format.h"
#include "zevdi.h"
#include "zevdi_codec.h"

using namespace zevdi::tool;

namespace {

enum Exit { ExitOk = 0, ExitRepairable = 1, ExitLost = 2, ExitBadInput = 3, ExitIo = 4 };

const char* const kUsage =
    "Usage: zevdi COMMAND [OPTION]... FILE...\n"
    "Protect files with Reed-Solomon parity kept in a sidecar FILE.zvd, verify them\n"
    "and repair them: scattered byte errors, bursts, zeroed sectors, truncation.\n"
    "\n"
    "Commands:\n"
    "  protect    write FILE.zvd beside each FILE; the file itself is not changed\n"
    "  verify     report each FILE as intact, repairable or lost\n"
    "  repair     restore each FILE (and a damaged FILE.zvd) from its sidecar\n"
    "\n"
    "Options:\n"
    "  -c, --code=N,K         code length and data length, N <= 255 (default 255,223)\n"
    "  -p, --polynomial=POLY  field polynomial of degree 8 (default 0x11d)\n"
    "  -r, --first-root=FCR   exponent of the generator's first root (default 0)\n"
    "  -s, --spacing=P        root spacing, prime to 255 (default 1)\n"
    "      --ccsds            the CCSDS code: polynomial 0x187, first root 112,\n"
    "                         spacing 11, dual-basis symbols\n"
    "  -d, --depth=D          interleave depth: codewords per stripe, bytes per row\n"
    "                         (default 4096, less for files below 4096 K bytes)\n"
    "  -b, --burst=BYTES      choose the depth so that a burst of BYTES (suffixes\n"
    "                         K, M, G) in any stripe is repaired\n"
    "  -a, --algorithm=ALG    decoder: bm (Berlekamp-Massey, default) or euclid\n"
    "  -j, --threads=N        worker threads (default: one per core)\n"
    "  -o, --output=PATH      repair: write the repaired file to PATH and leave\n"
    "                         FILE and its sidecar as they are (one FILE only)\n"
    "  -f, --force            protect: replace an existing sidecar\n"
    "  -q, --quiet            no progress bar and no report lines, only errors\n"
    "      --json             print a machine-readable report on stdout\n"
    "  -h, --help             display this help and exit\n"
    "  -V, --version          output version information and exit\n"
    "\n"
    "Exit status:\n"
    "  0  intact or repaired (protect: protected)\n"
    "  1  damaged but repairable (verify)\n"
    "  2  lost: the damage exceeds what the parity restores\n"
    "  3  usage or bad input (missing file, foreign or unreadable sidecar)\n"
    "  4  I/O error (for example a full disk)\n"
    "Over several files the worst status counts.\n"
    "\n"
    "Each stripe of D*K data bytes is D interleaved codewords; its rows of D bytes\n"
    "(one symbol of every codeword) carry checksums, so up to N-K damaged rows per\n"
    "stripe are repaired as erasures, and beyond that up to (N-K)/2 byte errors in\n"
    "each codeword.\n";

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "zevdi: %s\nTry 'zevdi --help' for more information.\n", message.c_str());
    std::exit(ExitBadInput);
}

long long parseNumber(const char* text, const char* option, long long low, long long high) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        usageError(std::string("invalid value '") + text + "' for " + option + " (expected " +
                   std::to_string(low) + ".." + std::to_string(high) + ")");
    return v;
}

std::uint64_t parseBytes(const char* text) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    std::uint64_t scale = 1;
    if (end != text && *end != '\0') {
        switch (*end) {
        case 'K': case 'k': scale = 1024; break;
        case 'M': case 'm': scale = 1024 * 1024; break;
        case 'G': case 'g': scale = 1024 * 1024 * 1024; break;
        default: scale = 0;
        }
        ++end;
        if (*end == 'i' && end[1] == 'B') end += 2;
    }
    if (errno != 0 || end == text || *end != '\0' || scale == 0 || v == 0 || v > (1ULL << 40))
        usageError(std::string("invalid byte count '") + text + "' for --burst");
    return v * scale;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04x", c);
            out += e;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* outcomeName(Outcome o) {
    switch (o) {
    case Outcome::Protected: return "protected";
    case Outcome::Intact: return "intact";
    case Outcome::Repairable: return "repairable";
    case Outcome::Repaired: return "repaired";
    case Outcome::Lost: return "lost";
    }
    return "?";
}

int exitOf(Outcome o) {
    switch (o) {
    case Outcome::Repairable: return ExitRepairable;
    case Outcome::Lost: return ExitLost;
    default: return ExitOk;
    }
}

std::string plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string codeText(const FileReport& r) {
    return "RS(" + std::to_string(r.code.codeLength) + "," + std::to_string(r.code.dataLength) + "), depth " +
           std::to_string(r.depth) + ", " + plural(r.stripes, "stripe", "stripes");
}

std::string damageText(const FileReport& r) {
    std::vector<std::string> parts;
    if (r.damagedStripes) parts.push_back(std::to_string(r.damagedStripes) + " of " + std::to_string(r.stripes) +
                                          " stripes damaged");
    if (r.badDataRows) parts.push_back(plural(r.badDataRows, "data row", "data rows") + " bad");
    if (r.badParityRows) parts.push_back(plural(r.badParityRows, "parity row", "parity rows") + " bad");
    if (r.badRecords) parts.push_back(plural(r.badRecords, "checksum record", "checksum records") + " bad");
    if (r.badHeaderCopies) parts.push_back(plural(static_cast<std::uint64_t>(r.badHeaderCopies), "header copy",
                                                  "header copies") + " bad");
    if (r.actualLength < r.recordedLength)
        parts.push_back("file " + plural(r.recordedLength - r.actualLength, "byte", "bytes") + " short");
    if (r.actualLength > r.recordedLength)
        parts.push_back("file " + plural(r.actualLength - r.recordedLength, "byte", "bytes") + " long");
    if (r.outcome != Outcome::Lost && r.sidecarLength != 0 && r.badParityRows == 0 && r.badRecords == 0 &&
        r.badHeaderCopies == 0 && r.sidecarDamaged)
        parts.push_back("sidecar length wrong");
    if (r.lostStripes) parts.push_back(std::to_string(r.lostStripes) + " stripes beyond repair");
    else if (r.outcome == Outcome::Lost && !r.hashMatches) parts.push_back("contents differ from the recorded hash");
    if (r.correctedBytes && r.outcome != Outcome::Lost)
        parts.push_back(plural(r.correctedBytes, "byte", "bytes") + (r.outcome == Outcome::Repaired ? " restored"
                                                                                                     : " to restore"));
    std::string text;
    for (const auto& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

void printLine(const FileReport& r) {
    std::string line = r.file + ": " + outcomeName(r.outcome);
    if (r.outcome == Outcome::Protected) {
        const double overhead = r.recordedLength ? 100.0 * static_cast<double>(r.sidecarLength) /
                                                       static_cast<double>(r.recordedLength)
                                                 : 0;
        char pct[32];
        std::snprintf(pct, sizeof pct, "%.1f%%", overhead);
        line += " by " + r.sidecar + " (" + codeText(r) + ", " + humanBytes(static_cast<double>(r.sidecarLength)) +
                ", " + pct + ")";
    } else if (r.outcome == Outcome::Intact) {
        line += " (" + codeText(r) + ")";
    } else {
        line += ": " + damageText(r);
        if (!r.written.empty()) line += "; wrote " + r.written;
    }
    std::printf("%s\n", line.c_str());
}

std::string jsonReport(const FileReport& r) {
    std::string j = "{\"file\":" + jsonString(r.file) + ",\"status\":\"" + outcomeName(r.outcome) + "\"";
    auto num = [&](const char* key, std::uint64_t v) { j += ",\"" + std::string(key) + "\":" + std::to_string(v); };
    auto flag = [&](const char* key, bool v) { j += ",\"" + std::string(key) + "\":" + (v ? "true" : "false"); };
    j += ",\"sidecar\":" + jsonString(r.sidecar);
    j += ",\"code\":{\"n\":" + std::to_string(r.code.codeLength) + ",\"k\":" + std::to_string(r.code.dataLength) +
         ",\"polynomial\":" + std::to_string(r.code.fieldPolynomial) + ",\"first_root\":" +
         std::to_string(r.code.firstRoot) + ",\"spacing\":" + std::to_string(r.code.spacing) +
         ",\"dual_basis\":" + ((r.code.flags & RSCodeDualBasis) ? "true" : "false") + "}";
    num("depth", static_cast<std::uint64_t>(r.depth));
    num("recorded_length", r.recordedLength);
    num("length", r.actualLength);
    num("sidecar_length", r.sidecarLength);
    num("stripes", r.stripes);
    num("damaged_stripes", r.damagedStripes);
    num("lost_stripes", r.lostStripes);
    num("bad_data_rows", r.badDataRows);
    num("bad_parity_rows", r.badParityRows);
    num("bad_checksum_records", r.badRecords);
    num("bad_header_copies", static_cast<std::uint64_t>(r.badHeaderCopies));
    num("restored_bytes", r.correctedBytes);
    flag("data_damaged", r.dataDamaged);
    flag("sidecar_damaged", r.sidecarDamaged);
    flag("hash_matches", r.hashMatches);
    if (!r.written.empty()) j += ",\"wrote\":" + jsonString(r.written);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    j += ",\"seconds\":" + std::string(seconds) + "}";
    return j;
}

std::string jsonError(const std::string& file, const char* status, const std::string& message) {
    return "{\"file\":" + jsonString(file) + ",\"status\":\"" + status + "\",\"error\":" + jsonString(message) + "}";
}

void printVersion() {
    const LibVersion* v = zevdiGetLibVersion();
    std::printf("zevdi %s\n", v->version);
    std::printf("sidecar format %u; libzevdi %s, libzevdi_codec; checksums by XXH3 (xxHash)\n", kFormatVersion,
                v->version);
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    bool quiet = false, json = false, ccsds = false, codeGiven = false;
    enum { OptJson = 1000, OptCcsds };
    static const option options[] = {
        {"code", required_argument, nullptr, 'c'},       {"polynomial", required_argument, nullptr, 'p'},
        {"first-root", required_argument, nullptr, 'r'}, {"spacing", required_argument, nullptr, 's'},
        {"ccsds", no_argument, nullptr, OptCcsds},       {"depth", required_argument, nullptr, 'd'},
        {"burst", required_argument, nullptr, 'b'},      {"algorithm", required_argument, nullptr, 'a'},
        {"threads", required_argument, nullptr, 'j'},    {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'f'},            {"quiet", no_argument, nullptr, 'q'},
        {"json", no_argument, nullptr, OptJson},         {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},          {nullptr, 0, nullptr, 0}};
    bool polynomialGiven = false, rootGiven = false, spacingGiven = false;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":c:p:r:s:d:b:a:j:o:fqhV", options, nullptr)) != -1;) {
        switch (c) {
        case 'c': {
            int n = 0, k = 0;
            char tail = 0;
            if (std::sscanf(optarg, "%d,%d%c", &n, &k, &tail) != 2 || n < 2 || n > 255 || k < 1 || k >= n)
                usageError(std::string("invalid code '") + optarg + "' (expected N,K with 1 <= K < N <= 255)");
            settings.code.codeLength = n;
            settings.code.dataLength = k;
            codeGiven = true;
            break;
        }
        case 'p':
            settings.code.fieldPolynomial = static_cast<unsigned>(parseNumber(optarg, "--polynomial", 0x100, 0x1FF));
            polynomialGiven = true;
            break;
        case 'r':
            settings.code.firstRoot = static_cast<int>(parseNumber(optarg, "--first-root", 0, 254));
            rootGiven = true;
            break;
        case 's':
            settings.code.spacing = static_cast<int>(parseNumber(optarg, "--spacing", 1, 254));
            spacingGiven = true;
            break;
        case OptCcsds: ccsds = true; break;
        case 'd': settings.depth = static_cast<int>(parseNumber(optarg, "--depth", 1, kMaxDepth)); break;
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
        case 'f': settings.force = true; break;
        case 'q': quiet = true; break;
        case OptJson: json = true; break;
        case 'h': std::fputs(kUsage, stdout); return ExitOk;
        case 'V': printVersion(); return ExitOk;
        case ':': usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default: usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (ccsds) {
        if (polynomialGiven || rootGiven || spacingGiven)
            usageError("--ccsds fixes the polynomial, first root and spacing");
        settings.code.fieldPolynomial = 0x187;
        settings.code.firstRoot = 112;
        settings.code.spacing = 11;
        settings.code.flags = RSCodeDualBasis;
    }
    if (optind >= argc) usageError("missing command (protect, verify or repair)");
    const std::string command = argv[optind++];
    if (command != "protect" && command != "verify" && command != "repair")
        usageError("unknown command '" + command + "' (expected protect, verify or repair)");
    if (optind >= argc) usageError("no FILE given");
    const std::vector<std::string> files(argv + optind, argv + argc);
    if (!settings.output.empty() && (command != "repair" || files.size() != 1))
        usageError("--output goes with repair and one FILE");
    if (command != "protect" && (codeGiven || polynomialGiven || rootGiven || spacingGiven || ccsds ||
                                 settings.depth || settings.burst))
        usageError("the code and depth options go with protect; verify and repair read them from the sidecar");
    if (settings.depth && settings.burst) usageError("--depth and --burst exclude each other");
    settings.progress = !quiet && isatty(STDERR_FILENO);

    int worst = ExitOk;
    std::vector<std::string> jsonFiles;
    for (const auto& file : files) {
        int code = ExitOk;
        try {
            const FileReport r = command == "protect" ? protectFile(file, settings)
                                 : command == "verify" ? verifyFile(file, settings)
                                                       : repairFile(file, settings);
            code = exitOf(r.outcome);
            if (json) jsonFiles.push_back(jsonReport(r));
            if (!quiet && !json) printLine(r);
            std::fflush(stdout);
        } catch (const BadInput& e) {
            code = ExitBadInput;
            std::fprintf(stderr, "zevdi: %s\n", e.what());
            if (json) jsonFiles.push_back(jsonError(file, "bad-input", e.what()));
        } catch (const IoError& e) {
            code = ExitIo;
            std::fprintf(stderr, "zevdi: %s\n", e.what());
            if (json) jsonFiles.push_back(jsonError(file, "io-error", e.what()));
        } catch (const std::bad_alloc&) {
            code = ExitIo;
            std::fprintf(stderr, "zevdi: %s: out of memory\n", file.c_str());
            if (json) jsonFiles.push_back(jsonError(file, "io-error", "out of memory"));
        } catch (const std::exception& e) {
            code = ExitIo;
            std::fprintf(stderr, "zevdi: %s: internal error: %s\n", file.c_str(), e.what());
            if (json) jsonFiles.push_back(jsonError(file, "internal-error", e.what()));
        }
        worst = std::max(worst, code);
    }
    if (json) {
        std::string out = "{\"command\":\"" + command + "\",\"files\":[";
        for (std::size_t i = 0; i < jsonFiles.size(); ++i) out += (i ? "," : "") + jsonFiles[i];
        out += "],\"exit\":" + std::to_string(worst) + "}\n";
        std::fputs(out.c_str(), stdout);
    }
    return worst;
}
