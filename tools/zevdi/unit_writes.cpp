// SPDX-License-Identifier: MIT
// Writing the header copies, a unit's parity and records, and handing a
// tree's restored cells to its restoration.
#include "unit_writes.h"

namespace zevdi::tool {

void writeHeaders(const File& sidecar, const Header& header, const std::vector<std::uint8_t>& fileTable) {
    const std::vector<std::uint8_t> block = encodeHeader(header);
    const Layout l = header.layout();
    for (std::uint64_t offset : l.headerOffsets()) sidecar.writeAt(block.data(), block.size(), offset);
    // Any other version ends here with only the header copies written, so fileTable is ignored for
    // it.
    if (header.version != kFormatTree) return;
    sidecar.writeAt(fileTable.data(), fileTable.size(), l.fileTableA);
    sidecar.writeAt(fileTable.data(), fileTable.size(), l.fileTableB);
}

void writeUnitSidecar(const Layout& l, const UnitChecker& checker, const File& to, std::uint64_t u, Slot& slot) {
    const int width = l.unitWidth(u);
    const std::size_t parityBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(l.n - l.k);
    // Parity is packed in the slot at a stride of width, so adjacent rows go out in one write:
    // with n = 12, k = 10 and width 4096, 8192 bytes from row 0's offset.
    if (l.rowsAdjacent()) {
        to.writeAt(slot.parity.data(), parityBytes, l.parityRowOffset(u, 0));
    } else {
        for (int j = 0; j < l.n - l.k; ++j)
            to.writeAt(slot.parity.data() + j * width, static_cast<std::size_t>(width), l.parityRowOffset(u, j));
    }
    // This has to come before the two writes below, which put the same bytes of slot.recordA at
    // both record offsets.
    checker.encodeCurrentRecord(u, slot);
    to.writeAt(slot.recordA.data(), l.recordSize, l.recordOffsetA(u));
    to.writeAt(slot.recordA.data(), l.recordSize, l.recordOffsetB(u));
}

void addRestoredRows(const Layout& l, std::uint64_t u, const Slot& slot, TreeRestoration& restoration) {
    const int width = l.unitWidth(u);
    for (int row = 0; row < l.k; ++row) {
        const int length = l.rowLength(u, row);
        // Rows with no bytes in this unit, and rows already marked good at first, add nothing to
        // the restoration.
        if (length == 0 || slot.goodAtFirst[static_cast<std::size_t>(row)]) continue;
        // Rows start a full width apart in the slot, but only length bytes are passed on: with
        // width 4096, row 2 of length 100 gives bytes 8192 to 8291.
        restoration.add(l.rowOffset(u, row), slot.data.data() + row * width, static_cast<std::size_t>(length));
    }
}

}  // namespace zevdi::tool
