// The value functions of the result modes, which both engines share (so no
// comparison of the engines can find their faults): the codes of a row as
// the plain angle map shows them, and the cells of the other modes within
// the run's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "result_values.h"

namespace {

// Runs hand-made rows of codes through unseen_cells_to_null(), binary_values(), height_values()
// and dem_values(), and compares each cell with a table. In those rows 0 marks a cell never
// reached and 1 a hidden one, while a visible cell carries its viewing angle. Floats are compared
// by their bits, because null is a NaN and a NaN does not equal even itself. The later tests share
// one observer in the middle of a small grid and change only the limits or the cell.
uint32_t bits(float value) {
    uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

TEST(ResultCodes, NeverReachedAndHiddenCellsBecomeNull) {
    const float quiet_nan = std::nanf("7");
    // The first three codes must become null and the others must stay. The float just above 1
    // rules out a comparison with tolerance, and the negative code rules out a plain "1 or less".
    float row[] = {0.0f,     -0.0f,    1.0f, 180.0f, 90.5732f, std::nextafter(1.0f, 2.0f),
                   -0.0459f, quiet_nan};
    const int n = sizeof row / sizeof row[0];
    // The function works in place, so the old codes are kept for the comparison.
    const std::vector<float> before(row, row + n);
    core::unseen_cells_to_null(row, n);
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(testing::Message() << "code " << before[static_cast<size_t>(i)]);
        // The split goes by position: a new code that should become null belongs among the first
        // ones, and this bound must grow with it.
        if (i < 3)
            EXPECT_EQ(bits(row[i]), bits(core::null_float32()));
        else
            EXPECT_EQ(bits(row[i]), bits(before[static_cast<size_t>(i)]));  // NaN payloads included
    }
}

// One cell at a time, row 5 and column 5 the observer's, cells 10 units
// square, the eye at 100.
struct Cell {
    const char *what;
    int row, col;
    float code, ground;
    bool excluded;
    // Changes the run before the cell is valued; null means no limits.
    void (*limit)(SightRun &);
    float binary;  // NaN: null
};

SightRun observer_run() {
    SightRun run;
    run.nrows = run.ncols = 11;
    run.ns_res = run.ew_res = 10.0;
    run.row_viewpt = run.col_viewpt = 5;
    // The eye's height is held in two fields, which must agree here for the viewing angles to be
    // the expected ones.
    run.viewpt_elev = 100;
    run.exact_eye_elev = 100.0f;
    return run;
}

// Wraps one table entry as a row of a single cell, whose pointers refer to the entry's own fields,
// and turns the integer null into NaN so that one float column can hold null, 0 and 1.
float binary_cell(const Cell &c) {
    SightRun run = observer_run();
    if (c.limit) c.limit(run);
    const uint8_t excluded = c.excluded;
    core::CodedRow row;
    row.row = c.row;
    row.first_col = c.col;
    row.cols = 1;
    row.codes = &c.code;
    row.ground = &c.ground;
    row.excluded = &excluded;
    // Neither 0 nor 1, so a cell left unwritten shows up as a failure.
    int32_t cell = 7;
    core::binary_values(run, row, &cell);
    return cell == core::null_int32 ? std::nanf("") : static_cast<float>(cell);
}

TEST(BinaryValues, DecidedCellsWithinTheLimits) {
    const float null = std::nanf("");
    // With cells of 10 units, column 7 lies 20 from the observer and is too near, while column 8
    // lies 30 away and stays. The observer's own cell is kept despite its distance of 0.
    const auto min_dist = [](SightRun &r) { r.min_dist = 25.0; };
    // From 300 up through north to 45: north (0) and north-west (315) are inside, east (90) and
    // south (180) outside. A test for "from <= azimuth <= to" would find nothing here.
    const auto north_west_to_north_east = [](SightRun &r) {
        r.azimuth_limited = true;
        r.azimuth_from = 300.0;
        r.azimuth_to = 45.0;
    };
    // Level is 90 and smaller angles look down. A visible cell is judged by its code, so 89 passes
    // and 80 does not. For a hidden one the angle comes from the heights: ground 100 below the eye
    // and 20 away is about 11 degrees, far under 85.
    const auto near_level = [](SightRun &r) {
        r.vertical_limited = true;
        r.vertical_low = 85.0;
        r.vertical_high = 95.0;
    };
    const Cell cells[] = {
        {"never reached", 5, 7, 0.0f, 100.0f, false, nullptr, null},
        {"hidden", 5, 7, 1.0f, 100.0f, false, nullptr, 0.0f},
        {"visible", 5, 7, 89.0f, 100.0f, false, nullptr, 1.0f},
        {"the observer", 5, 5, 180.0f, 100.0f, false, nullptr, 1.0f},
        {"visible on a null ground", 5, 7, 89.0f, null, false, nullptr, null},
        {"left out by the pattern", 5, 7, 89.0f, 100.0f, true, nullptr, null},
        {"hidden, left out by the pattern", 5, 7, 1.0f, 100.0f, true, nullptr, null},
        {"nearer than min_dist", 5, 7, 89.0f, 100.0f, false, min_dist, null},
        {"hidden nearer than min_dist", 5, 7, 1.0f, 100.0f, false, min_dist, null},
        {"beyond min_dist", 5, 8, 1.0f, 100.0f, false, min_dist, 0.0f},
        {"the observer within min_dist", 5, 5, 180.0f, 100.0f, false, min_dist, 1.0f},
        {"north, in azimuths through north", 3, 5, 89.0f, 100.0f, false, north_west_to_north_east,
         1.0f},
        {"north-west, in azimuths through north", 3, 3, 1.0f, 100.0f, false,
         north_west_to_north_east, 0.0f},
        {"east, outside azimuths through north", 5, 7, 89.0f, 100.0f, false,
         north_west_to_north_east, null},
        {"south, outside azimuths through north", 7, 5, 1.0f, 100.0f, false,
         north_west_to_north_east, null},
        {"visible near level", 5, 7, 89.0f, 100.0f, false, near_level, 1.0f},
        {"visible far below level", 5, 7, 80.0f, 100.0f, false, near_level, null},
        // A hidden cell's viewing angle is its target's, not in its code.
        {"hidden at the eye's level", 5, 7, 1.0f, 100.0f, false, near_level, 0.0f},
        {"hidden far below the eye", 5, 7, 1.0f, 0.0f, false, near_level, null},
    };
    for (const Cell &c : cells) {
        SCOPED_TRACE(c.what);
        const float cell = binary_cell(c);
        EXPECT_EQ(bits(cell), bits(c.binary)) << cell;
    }
}

// The height a hidden cell's target needs, and the dem it makes: null
// where no height will do, as where binary is null.
TEST(HeightAndDemValues, TheNeededHeightAndTheGroundPlusIt) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *what;
        float code, ground, needed;
        float height, dem;  // NaN: null
    };
    const float null = std::nanf("");
    // The fractions are exact in binary, so 100.25 + 3.5 gives 103.75 to the bit. The cell never
    // reached has a needed height of 0 and must still be null, so the code counts before the
    // height.
    const Case cases[] = {
        {"visible", 89.0f, 100.25f, 0.0f, 0.0f, 100.25f},
        {"hidden", 1.0f, 100.25f, 3.5f, 3.5f, 103.75f},
        {"hidden, no height will do", 1.0f, 100.25f, inf, null, null},
        {"never reached", 0.0f, 100.25f, 0.0f, null, null},
        {"on a null ground", 1.0f, null, 3.5f, null, null},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t needed;
        // The row carries needed heights as the bits of floats in 32-bit integers, so 3.5 is
        // copied as 0x40600000; a conversion would make it 3.
        std::memcpy(&needed, &c.needed, sizeof needed);
        core::CodedRow row;
        row.row = 5;
        row.first_col = 8;
        row.cols = 1;
        row.codes = &c.code;
        row.ground = &c.ground;
        row.needed = &needed;
        const SightRun run = observer_run();
        float height = 7.0f, dem = 7.0f;
        core::height_values(run, row, &height);
        core::dem_values(run, row, &dem);
        EXPECT_EQ(bits(height), bits(c.height)) << height;
        EXPECT_EQ(bits(dem), bits(c.dem)) << dem;
    }
}

}  // namespace
