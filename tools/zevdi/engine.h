// The three commands on one file each: protect, verify (a repair in memory
// that writes nothing) and repair.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "zevdi_codec.h"

namespace zevdi::tool {

// Bad input: a refused argument, a missing file, a sidecar that is not this
// file's or not readable as one.  Exit code 3.
class BadInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    RSCodeParams code{8, 0x11D, 255, 223, 0, 1, 0};
    int depth = 0;               // 0: from burst, or the default
    std::uint64_t burst = 0;     // bytes of a burst to survive, 0: none asked
    int threads = 0;             // 0: all cores
    RSAlgorithm algorithm = RSAlgorithmBM;
    bool force = false;          // protect: replace an existing sidecar
    bool progress = false;       // draw a progress bar on stderr
    std::string output;          // repair: write the repaired data here
};

inline constexpr int kDefaultDepth = 4096;

enum class Outcome { Protected, Intact, Repairable, Repaired, Lost };

struct FileReport {
    std::string file;
    std::string sidecar;
    Outcome outcome = Outcome::Intact;
    RSCodeParams code{};
    int depth = 0;
    std::uint64_t recordedLength = 0;
    std::uint64_t actualLength = 0;
    std::uint64_t sidecarLength = 0;
    std::uint64_t stripes = 0;
    std::uint64_t damagedStripes = 0;   // stripes with a bad row or missing bytes
    std::uint64_t lostStripes = 0;      // stripes that cannot be restored
    std::uint64_t badDataRows = 0;
    std::uint64_t badParityRows = 0;
    std::uint64_t badRecords = 0;       // checksum records (two per stripe) that fail their own check
    int badHeaderCopies = 0;
    std::uint64_t correctedBytes = 0;   // bytes that differ between the damaged and the restored stripes
    bool hashMatches = false;           // the restored contents hash to the recorded value
    bool dataDamaged = false;
    bool sidecarDamaged = false;
    std::string written;                // repair: what was rewritten
    double seconds = 0;
};

FileReport protectFile(const std::string& file, const Settings& settings);
FileReport verifyFile(const std::string& file, const Settings& settings);
FileReport repairFile(const std::string& file, const Settings& settings);

}  // namespace zevdi::tool
