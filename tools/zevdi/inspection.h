/* SPDX-License-Identifier: MIT */
// A file or tree and its sidecar, opened and checked for a run: the header
// found, the layout, a tree's file table, and what its journal must agree with.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data_source.h"
#include "engine.h"
#include "file_io.h"
#include "journal.h"
#include "sidecar_format.h"
#include "tree.h"

namespace zevdi::tool {

struct Inspection {
    std::string file;           // as named
    std::string dataPath;       // symlinks followed
    File directory;             // a file's: its directory, held from the first check
    std::string dataName;       // a file's: its name beneath that directory
    std::string sidecarPath;    // as named
    std::string sidecarTarget;  // symlinks followed
    File data;                  // a file's; closed for a tree
    File sidecar;
    File sidecarDirectory;      // where its rebuilt copy goes
    struct stat dataStat {};    // of the file, or of the tree's top directory
    struct stat sidecarStat {};
    Header header;
    Layout layout;
    int badHeaderCopies = 0;
    // A tree: its recorded files, what lies in it now, and the file table.
    std::unique_ptr<TreeFiles> tree;
    TreeListing listing;
    std::uint64_t fileTableAt = 0;  // the copy of the file table read, whose hash is the header's
    int badFileTableCopies = 0;

    // The protected contents, from the file or the tree's files.
    bool readData(std::uint8_t* to, std::size_t bytes, std::uint64_t at) const {
        if (tree) return tree->read(to, bytes, at);
        return FileSource(data, static_cast<std::uint64_t>(dataStat.st_size)).read(to, bytes, at);
    }
    std::uint64_t presentBytes() const {
        return tree ? tree->presentBytes() : static_cast<std::uint64_t>(dataStat.st_size);
    }
};

Inspection inspect(const std::string& named, const Settings& settings);

// The file table as the inspection found it, read again for a rewritten sidecar.
std::vector<std::uint8_t> fileTableOf(const Inspection& in);

// The files whose temporary files a run looks for: the data file, its
// sidecar and its repair journal.
std::vector<std::string> tempTargets(const std::string& dataPath, const std::string& sidecarTarget);
// A tree's: the sidecar's, beside it; inside the tree only the one file its
// temporary record proves to be ours (see removeTreeLeftovers).
std::vector<std::string> tempTargets(const Inspection& in);

void removeTreeLeftovers(const Inspection& in, bool remove);

// A repair holds the locks of the file and its sidecar from the first read
// to the last write; a tree's files are locked one by one as they are
// rewritten, the sidecar for the whole run.
void lockForRepair(const Inspection& in);

// The file was modified later than it was protected (format 2 records when).
bool modifiedAfterProtect(const Inspection& in);

// Which sidecar a journal or an undo record belongs to: XXH3-64 of its header.
std::uint64_t sidecarHashOf(const Header& header);

// The bytes are one whole data cell of the file and pass the sidecar's
// checksum for it: the trusted record's, or where neither copy of the
// unit's record checks, the entry of either copy as it stands.
bool cellMatchesSidecar(const Inspection& in, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);

// What a journal beside the file must agree with.
JournalCheck journalCheckOf(const Inspection& in);

}  // namespace zevdi::tool
