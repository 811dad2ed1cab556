/*
 * A window of a raster file's band cut into the pieces that threads read,
 * each with a dataset of its own: whole blocks of the file where the window
 * allows, so that no block is decoded by two threads.
 */
#pragma once

#include <cstddef>
#include <vector>

#include "grid.h"

namespace files {

/* A share of the window, in window rows and columns. */
struct Piece {
    int row = 0, col = 0, rows = 0, cols = 0;
};

/* The window cut into pieces of about `cells` cells or more, along the
 * file's block rows and columns (blocks block_cols x block_rows), in rows
 * of pieces from the north. */
inline std::vector<Piece> pieces_of(const core::Window &w, int block_cols, int block_rows,
                                    size_t cells) {
    int across = 1, down = 1; /* blocks a piece spans */
    const auto size = [&] {
        return static_cast<size_t>(block_cols) * across * static_cast<size_t>(block_rows) * down;
    };
    while (size() < cells && block_cols * across < w.cols) ++across;
    while (size() < cells && block_rows * down < w.rows) ++down;
    const int width = block_cols * across, height = block_rows * down;
    std::vector<Piece> pieces;
    /* Cuts at the file's block edges, the first piece up to the first. */
    const auto cuts = [](int first, int count, int step) {
        std::vector<int> at{0};
        for (int edge = (first / step + 1) * step; edge - first < count; edge += step)
            at.push_back(edge - first);
        at.push_back(count);
        return at;
    };
    const std::vector<int> rows = cuts(w.first_row, w.rows, height);
    const std::vector<int> cols = cuts(w.first_col, w.cols, width);
    for (size_t r = 0; r + 1 < rows.size(); ++r)
        for (size_t c = 0; c + 1 < cols.size(); ++c)
            pieces.push_back({rows[r], cols[c], rows[r + 1] - rows[r], cols[c + 1] - cols[c]});
    return pieces;
}

}  // namespace files
