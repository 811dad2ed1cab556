// core::profile() with no host: the cells the segment crosses, the curved
// ground and the clearance on terrains whose answers are known (a ridge on
// the sight line, a ridge inside the first Fresnel zone, the earth's
// curvature), and its verdict against a whole binary run of the fast
// engine on random grids and pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "plan.h"
#include "profile.h"
#include "run_fast.h"
#include "sight_geometry.h"

namespace {

struct Terrain {
    int rows = 0, cols = 0;
    double res = 10.0;
    std::vector<float> elevation;  // row-major, row 0 north

    core::Grid grid() const {
        core::Grid g;
        g.rows = rows;
        g.cols = cols;
        g.ns_res = g.ew_res = res;
        g.north = rows * res;
        g.east = cols * res;
        return g;
    }
    float &at(int row, int col) { return elevation[static_cast<size_t>(row) * cols + col]; }
};

Terrain flat(int rows, int cols, float height = 0.0f) {
    return {rows, cols, 10.0, std::vector<float>(static_cast<size_t>(rows) * cols, height)};
}

class Elevation : public core::ElevationSource {
public:
    explicit Elevation(const Terrain &t) : t_(t) {}
    void read(const core::Window &w, float *cells) override {
        for (int r = 0; r < w.rows; ++r)
            std::memcpy(cells + static_cast<size_t>(r) * w.cols,
                        &t_.elevation[static_cast<size_t>(w.first_row + r) * t_.cols + w.first_col],
                        sizeof(float) * w.cols);
    }

private:
    const Terrain &t_;
};

core::Profile profile_of(const Terrain &t, core::Cell from, core::Cell to,
                         const core::Options &options, double freq = 0.0) {
    Elevation elevation(t);
    core::Feedback feedback;
    const core::Expected<core::Profile> p =
        core::profile(t.grid(), from, to, options, freq, elevation, feedback);
    if (!p) throw std::runtime_error(p.problem().message);
    return *p;
}

// The binary result at `to` of a whole run from `from` with lookout's
// default reach (or the grid's whole extent when that is farther).
class CellOf : public core::RowSink {
public:
    explicit CellOf(core::Cell cell) : cell_(cell) {}
    void put(const core::ResultRow &row) override {
        if (row.row == cell_.row && row.cells && cell_.col >= row.first_col &&
            cell_.col < row.first_col + row.cols)
            value = static_cast<const int32_t *>(row.cells)[cell_.col - row.first_col];
    }
    int32_t value = -1;

private:
    core::Cell cell_;
};

bool engine_sees(const Terrain &t, core::Cell from, core::Cell to, core::Options options) {
    options.mode = core::Mode::binary;
    options.max_dist = std::max(options.max_dist, 2.0 * (t.rows + t.cols) * t.res);
    const core::Expected<core::Plan> plan = core::plan(t.grid(), from, options);
    if (!plan) throw std::runtime_error(plan.problem().message);
    Elevation elevation(t);
    CellOf cell(to);
    core::Feedback feedback;
    EXPECT_EQ(core::run_fast(*plan, elevation, nullptr, cell, feedback, 2), std::nullopt);
    return cell.value == 1;
}

// Whether the segment between the centres of a and b passes through the
// inside of the cell (in cell counts, where it is straight too).
bool segment_enters(core::Cell a, core::Cell b, core::Cell c) {
    double t0 = 0.0, t1 = 1.0;
    const double p[2] = {a.col + 0.5, a.row + 0.5};
    const double d[2] = {static_cast<double>(b.col - a.col), static_cast<double>(b.row - a.row)};
    const double lo[2] = {static_cast<double>(c.col), static_cast<double>(c.row)};
    for (int k = 0; k < 2; ++k) {
        if (d[k] == 0.0) {
            if (p[k] <= lo[k] || p[k] >= lo[k] + 1.0) return false;
            continue;
        }
        double ta = (lo[k] - p[k]) / d[k], tb = (lo[k] + 1.0 - p[k]) / d[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    return t1 - t0 > 1e-12;
}

// Every cell the segment crosses once, in order from FROM to TO, a step
// apart (diagonal only through a corner), each one the segment enters,
// at the engines' distance from FROM.
TEST(Profile, SamplesEveryCrossedCellOnceInOrder) {
    const Terrain t = flat(30, 30, 5.0f);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> any(0, 29);
    for (int trial = 0; trial < 300; ++trial) {
        const core::Cell a{any(random), any(random)}, b{any(random), any(random)};
        if (a.row == b.row && a.col == b.col) continue;
        SCOPED_TRACE(testing::Message()
                     << a.row << "," << a.col << " -> " << b.row << "," << b.col);
        const core::Profile p = profile_of(t, a, b, core::Options());
        ASSERT_GE(p.samples.size(), 2u);
        EXPECT_EQ(p.samples.front().cell.row, a.row);
        EXPECT_EQ(p.samples.front().cell.col, a.col);
        EXPECT_EQ(p.samples.back().cell.row, b.row);
        EXPECT_EQ(p.samples.back().cell.col, b.col);
        std::set<std::pair<int, int>> seen;
        int diagonal = 0;
        for (size_t k = 0; k < p.samples.size(); ++k) {
            const core::ProfileSample &s = p.samples[k];
            EXPECT_TRUE(seen.insert({s.cell.row, s.cell.col}).second) << "sample " << k;
            EXPECT_TRUE(segment_enters(a, b, s.cell)) << "sample " << k;
            EXPECT_DOUBLE_EQ(s.distance, std::hypot(s.cell.row - a.row, s.cell.col - a.col) * 10);
            EXPECT_EQ(s.x, (s.cell.col + 0.5) * 10);
            EXPECT_EQ(s.y, 300 - (s.cell.row + 0.5) * 10);
            if (k == 0) continue;
            const int dr = std::abs(s.cell.row - p.samples[k - 1].cell.row);
            const int dc = std::abs(s.cell.col - p.samples[k - 1].cell.col);
            ASSERT_LE(dr, 1);
            ASSERT_LE(dc, 1);
            ASSERT_EQ(dr + dc > 0, true);
            if (dr + dc == 2) ++diagonal;
        }
        // Every column and row line between the ends is crossed once.
        EXPECT_EQ(p.samples.size() + diagonal,
                  1u + std::abs(b.row - a.row) + std::abs(b.col - a.col));
        EXPECT_DOUBLE_EQ(p.length, std::hypot(b.row - a.row, b.col - a.col) * 10);
    }
}

// The ground of every sample is its cell's, on a grid of several blocks of
// reading with partial blocks at its south and east edges, and each block
// is read once however many samples fall in it.
TEST(Profile, ReadsTheGroundABlockAtATime) {
    Terrain t = flat(600, 700);
    for (int r = 0; r < t.rows; ++r)
        for (int c = 0; c < t.cols; ++c) t.at(r, c) = static_cast<float>(r * 1000 + c);
    class Counted : public Elevation {
    public:
        using Elevation::Elevation;
        void read(const core::Window &w, float *cells) override {
            ++reads;
            Elevation::read(w, cells);
        }
        int reads = 0;
    };
    const struct {
        core::Cell from, to;
        int most_reads;
    } cases[] = {
        {{3, 4}, {597, 695}, 5},    // corner to corner: the diagonal's blocks
        {{599, 0}, {0, 699}, 5},    // the other diagonal, from the edges
        {{300, 0}, {300, 699}, 3},  // along a row through three blocks
        {{10, 10}, {20, 20}, 1},    // within one block
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.from.row << "," << k.from.col << " -> " << k.to.row << "," << k.to.col);
        Counted elevation(t);
        core::Feedback feedback;
        const core::Expected<core::Profile> p =
            core::profile(t.grid(), k.from, k.to, core::Options(), 0.0, elevation, feedback, false);
        ASSERT_TRUE(p);
        for (const core::ProfileSample &s : p->samples)
            ASSERT_EQ(s.ground, t.at(s.cell.row, s.cell.col));
        EXPECT_LE(elevation.reads, k.most_reads);
    }
}

// A ridge whose top lies exactly on the sight line has zero clearance,
// there; a metre higher it hides the target, a metre lower it does not.
TEST(Profile, RidgeOnTheSightLine) {
    core::Options options;
    options.obs_elev = 10.0;
    options.tgt_elev = 10.0;
    for (float ridge : {9.0f, 10.0f, 11.0f}) {
        SCOPED_TRACE(testing::Message() << "ridge " << ridge);
        Terrain t = flat(1, 21);
        t.at(0, 10) = ridge;
        const core::Profile p = profile_of(t, {0, 0}, {0, 20}, options);
        ASSERT_EQ(p.samples.size(), 21u);
        EXPECT_EQ(p.eye, 10.0f);
        EXPECT_EQ(p.target, 10.0);
        ASSERT_EQ(p.obstruction, 10);
        EXPECT_EQ(p.samples[10].distance, 100.0);
        EXPECT_EQ(p.samples[10].ground, ridge);
        EXPECT_EQ(p.least_clearance, 10.0 - ridge);
        EXPECT_EQ(p.samples[5].clearance, 10.0);
        EXPECT_EQ(p.visible, engine_sees(t, {0, 0}, {0, 20}, options));
        if (ridge != 10.0f) {
            EXPECT_EQ(p.visible, ridge < 10.0f);
        }
    }
}

// A ridge 5 m under a 2 km sight line: the target is seen; at 2400 MHz the
// zone (7.9 m at the middle) clears 60 %, at 900 MHz (12.9 m) it does not.
TEST(Profile, RidgeClearsTheLineButNotTheFresnelZone) {
    Terrain t = flat(1, 201);
    t.at(0, 100) = 25.0f;
    core::Options options;
    options.obs_elev = 30.0;
    options.tgt_elev = 30.0;
    struct Case {
        double freq;
        bool clear;
    };
    for (const Case c : {Case{2400.0, true}, Case{900.0, false}}) {
        SCOPED_TRACE(testing::Message() << c.freq << " MHz");
        const core::Profile p = profile_of(t, {0, 0}, {0, 200}, options, c.freq);
        EXPECT_TRUE(p.visible);
        ASSERT_EQ(p.obstruction, 100);
        EXPECT_EQ(p.least_clearance, 5.0);
        const double lambda = 299792458.0 / (c.freq * 1e6);
        const double radius = std::sqrt(lambda * 1000.0 * 1000.0 / 2000.0);
        EXPECT_DOUBLE_EQ(p.samples[100].fresnel, radius);
        EXPECT_EQ(p.samples.front().fresnel, 0.0);
        EXPECT_EQ(p.samples.back().fresnel, 0.0);
        EXPECT_DOUBLE_EQ(p.least_fresnel_share, 5.0 / radius);
        EXPECT_EQ(p.fresnel_clear, c.clear);
    }
    const core::Profile no_freq = profile_of(t, {0, 0}, {0, 200}, options);
    EXPECT_EQ(no_freq.samples[100].fresnel, 0.0);
}

// Over 20 km of flat ground the earth's curvature (31 m) hides a target
// that a flat earth shows; refraction lessens the drop, and every curved
// sample is the engines' own elevation, bit for bit.
TEST(Profile, CurvatureHidesADistantTarget) {
    const Terrain t = flat(1, 2001, 100.0f);
    core::Options options;
    options.obs_elev = 2.0;
    options.max_dist = 100.0;  // the profile reaches TO whatever max_dist says
    EXPECT_TRUE(profile_of(t, {0, 0}, {0, 2000}, options).visible);
    for (double refraction : {0.0, 0.13}) {
        SCOPED_TRACE(testing::Message() << "refraction " << refraction);
        options.curvature = true;
        options.refraction = refraction;
        const core::Profile p = profile_of(t, {0, 0}, {0, 2000}, options);
        EXPECT_FALSE(p.visible);
        EXPECT_EQ(p.visible, engine_sees(t, {0, 0}, {0, 2000}, options));
        const double drop = 20000.0 * 20000.0 * (1 - refraction) / (2 * 6370997.0);
        EXPECT_NEAR(p.target, 100.0 - drop, 1e-4);
        EXPECT_LT(p.least_clearance, 0.0);
        sight::Sight seen{p.eye, 1, 6370997.0, refraction};
        for (const core::ProfileSample &s : p.samples) {
            const float above = sight::height_above_eye(s.ground, 0.0, s.distance, seen);
            ASSERT_EQ(s.curved - p.eye, above) << "at " << s.distance;
        }
    }
}

// The verdict is the engine's own on random terrains, pairs and options.
TEST(Profile, VerdictIsTheEnginesOnRandomPairs) {
    std::mt19937 random(25);
    int seen = 0, hidden = 0;
    for (int trial = 0; trial < 200; ++trial) {
        Terrain t = flat(24, 31);
        std::uniform_real_distribution<float> bump(0.0f, 40.0f);
        for (float &e : t.elevation) e = bump(random);
        std::uniform_int_distribution<int> row(0, t.rows - 1), col(0, t.cols - 1);
        const core::Cell a{row(random), col(random)}, b{row(random), col(random)};
        if (a.row == b.row && a.col == b.col) continue;
        core::Options options;
        options.obs_elev = std::uniform_real_distribution<double>(0.0, 30.0)(random);
        options.tgt_elev = std::uniform_real_distribution<double>(0.0, 20.0)(random);
        options.exact_eye = trial % 2 == 0;
        if (trial % 3 == 0) {
            options.curvature = true;
            options.earth_radius = 2000.0;  // a small earth, for the drop to matter
            options.refraction = 0.1;
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const core::Profile p = profile_of(t, a, b, options, 5800.0);
        ASSERT_EQ(p.visible, engine_sees(t, a, b, options));
        (p.visible ? seen : hidden)++;
    }
    EXPECT_GT(seen, 20);
    EXPECT_GT(hidden, 20);
}

TEST(Profile, RefusesWhatMakesNoProfile) {
    Terrain t = flat(3, 3);
    Elevation elevation(t);
    core::Feedback feedback;
    core::Options options;
    EXPECT_FALSE(core::profile(t.grid(), {1, 1}, {1, 1}, options, 0.0, elevation, feedback));
    EXPECT_FALSE(core::profile(t.grid(), {0, 0}, {2, 2}, options, -5.0, elevation, feedback));
    EXPECT_FALSE(core::profile(t.grid(), {0, 0}, {3, 0}, options, 0.0, elevation, feedback));
    EXPECT_FALSE(core::profile(t.grid(), {-1, 0}, {2, 0}, options, 0.0, elevation, feedback));
    t.at(2, 2) = std::nanf("");
    EXPECT_FALSE(core::profile(t.grid(), {0, 0}, {2, 2}, options, 0.0, elevation, feedback));
    EXPECT_FALSE(core::profile(t.grid(), {2, 2}, {0, 0}, options, 0.0, elevation, feedback));
}

}  // namespace
