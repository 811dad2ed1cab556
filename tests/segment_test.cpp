// The segment store against a plain in-memory matrix, its sparse format, the
// bit patterns it keeps, and its failures.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "forked.h"
#include "lookout/segment.h"
#include "sanitized.h"
#include "small_disk.h"
#include "temp_dir.h"

namespace {

struct Shape {
    int rows, cols, srows, scols, len;
};

std::ostream &operator<<(std::ostream &os, const Shape &s) {
    return os << s.rows << "x" << s.cols << " tiles " << s.srows << "x" << s.scols << " len "
              << s.len;
}

int create_store(const std::string &path, const Shape &s) {
    int fd = creat(path.c_str(), 0666);
    EXPECT_GE(fd, 0);
    Segment_format(fd, s.rows, s.cols, s.srows, s.scols, s.len);
    close(fd);
    return open(path.c_str(), O_RDWR);
}

class SegmentAgainstMatrix : public ::testing::TestWithParam<Shape> {};

// Random single-cell and whole-row reads and writes, mirrored in a matrix,
// through a cache of 4 tiles; then the same contents read back through a
// store opened afresh on the flushed file.
TEST_P(SegmentAgainstMatrix, RandomAccessMatchesMatrix) {
    const Shape s = GetParam();
    TempDir dir;
    std::string path = dir.file("store");
    int fd = create_store(path, s);
    SEGMENT seg;
    Segment_init(&seg, fd, 4);

    const size_t row_bytes = static_cast<size_t>(s.cols) * s.len;
    std::vector<unsigned char> matrix(static_cast<size_t>(s.rows) * row_bytes, 0);
    std::mt19937 rng(s.rows * 7919 + s.cols);
    std::uniform_int_distribution<int> row_of(0, s.rows - 1), col_of(0, s.cols - 1), byte(0, 255),
        op(0, 9);
    std::vector<unsigned char> value(s.len), got(s.len), row(row_bytes);

    for (int i = 0; i < 20000; i++) {
        int r = row_of(rng), c = col_of(rng);
        unsigned char *cell = &matrix[r * row_bytes + static_cast<size_t>(c) * s.len];
        switch (op(rng)) {
            case 0:  // a whole row in
                for (auto &b : row) b = static_cast<unsigned char>(byte(rng));
                Segment_put_row(&seg, row.data(), r);
                std::memcpy(&matrix[r * row_bytes], row.data(), row_bytes);
                break;
            case 1:  // a whole row out
                Segment_get_row(&seg, row.data(), r);
                ASSERT_EQ(0, std::memcmp(&matrix[r * row_bytes], row.data(), row_bytes))
                    << "row " << r << " after " << i << " operations";
                break;
            case 2: Segment_flush(&seg); break;
            case 3:
            case 4:
            case 5:
                for (auto &b : value) b = static_cast<unsigned char>(byte(rng));
                Segment_put(&seg, value.data(), r, c);
                std::memcpy(cell, value.data(), s.len);
                break;
            default:
                Segment_get(&seg, got.data(), r, c);
                ASSERT_EQ(0, std::memcmp(cell, got.data(), s.len))
                    << "cell " << r << "," << c << " after " << i << " operations";
        }
    }
    Segment_flush(&seg);
    Segment_release(&seg);
    close(fd);

    fd = open(path.c_str(), O_RDWR);
    SEGMENT again;
    Segment_init(&again, fd, 4);
    for (int r = 0; r < s.rows; r++) {
        Segment_get_row(&again, row.data(), r);
        ASSERT_EQ(0, std::memcmp(&matrix[r * row_bytes], row.data(), row_bytes)) << "row " << r;
    }
    Segment_release(&again);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SegmentAgainstMatrix,
                         ::testing::Values(Shape{37, 53, 10, 14, 4},  // tiles overhang both edges
                                           Shape{64, 64, 16, 16, 4},  // tiles divide the grid
                                           Shape{1, 100, 1, 26, 4},   // one row
                                           Shape{100, 1, 26, 1, 4},   // one column
                                           Shape{9, 11, 3, 4, 8},     // 8-byte values
                                           Shape{5, 7, 5, 7, 4},      // a single tile
                                           Shape{30, 40, 30 / 4 + 1, 40 / 4 + 1, 4}));

// Null CELLs and NaN FCELLs with any payload come back bit for bit, whether
// they stayed in memory or went to the file and back.
TEST(Segment, KeepsNullAndNanBitPatterns) {
    TempDir dir;
    Shape s{8, 8, 2, 2, 4};
    int fd = create_store(dir.file("store"), s);
    SEGMENT seg;
    Segment_init(&seg, fd, 4);

    const uint32_t patterns[] = {0x80000000u /* null CELL */, 0x7fc00000u /* quiet NaN */,
                                 0xffc00001u /* negative NaN with a payload */,
                                 0x7f800001u /* signalling NaN */, 0x80000000u};
    std::vector<uint32_t> row(8);
    for (int c = 0; c < 8; c++) row[c] = patterns[c % 5];
    Segment_put_row(&seg, row.data(), 0);
    for (int c = 0; c < 5; c++) Segment_put(&seg, &patterns[c], 7, c);

    // Touch every other tile so that the first ones are evicted and read back.
    uint32_t scratch = 0;
    for (int r = 2; r < 8; r += 2)
        for (int c = 0; c < 8; c += 2) Segment_get(&seg, &scratch, r, c);

    std::vector<uint32_t> back(8);
    Segment_get_row(&seg, back.data(), 0);
    EXPECT_EQ(row, back);
    for (int c = 0; c < 5; c++) {
        uint32_t v = 0;
        Segment_get(&seg, &v, 7, c);
        EXPECT_EQ(patterns[c], v) << "column " << c;
    }
    float f = 0;
    Segment_get(&seg, &f, 0, 1);
    EXPECT_TRUE(std::isnan(f));
    Segment_release(&seg);
    close(fd);
}

// Formatting a large store writes only its header: the file is sparse, and
// every cell reads as zero.
TEST(Segment, FormatIsSparseAndReadsZero) {
    TempDir dir;
    Shape s{20000, 20000, 20000 / 4 + 1, 20000 / 4 + 1, 4};  // 1.6 GB of cells
    // A store is refused where the disk could not hold it filled up.
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    if (static_cast<double>(fs.f_bavail) * fs.f_frsize < 1.7e9)
        GTEST_SKIP() << "less than 1.7 GB free in " << dir.path();
    int fd = create_store(dir.file("store"), s);
    struct stat st {};
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_GE(st.st_size, off_t{20000} * 20000 * 4);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);

    SEGMENT seg;
    Segment_init(&seg, fd, 4);
    float v = -1.0f;
    Segment_get(&seg, &v, 19999, 19999);
    EXPECT_EQ(0.0f, v);
    EXPECT_FALSE(std::signbit(v));
    Segment_release(&seg);
    close(fd);
}

using SegmentDeathTest = ::testing::Test;

TEST_F(SegmentDeathTest, FailuresAreFatalWithTheReason) {
    TempDir dir;
    Shape s{10, 10, 4, 4, 4};

    // Not a store at all.
    std::string junk = dir.file("junk");
    int jfd = creat(junk.c_str(), 0666);
    ASSERT_EQ(100, write(jfd, std::string(100, 'x').data(), 100));
    close(jfd);
    jfd = open(junk.c_str(), O_RDWR);
    EXPECT_EXIT(
        {
            SEGMENT seg;
            Segment_init(&seg, jfd, 4);
        },
        ::testing::ExitedWithCode(1), "not a segment store");
    close(jfd);

    // Writing back through a read-only descriptor: the system's reason.
    std::string path = dir.file("store");
    close(create_store(path, s));
    int rofd = open(path.c_str(), O_RDONLY);
    EXPECT_EXIT(
        {
            SEGMENT seg;
            Segment_init(&seg, rofd, 4);
            int one = 1;
            Segment_put(&seg, &one, 0, 0);
            Segment_flush(&seg);
        },
        ::testing::ExitedWithCode(1), "cannot write a tile: Bad file descriptor");
    close(rofd);

    // A tile that was written, then lost from the file: a short read.
    int fd = open(path.c_str(), O_RDWR);
    {
        SEGMENT seg;
        Segment_init(&seg, fd, 4);
        int one = 1;
        Segment_put(&seg, &one, 9, 9);
        Segment_flush(&seg);
    }
    SEGMENT seg;
    Segment_init(&seg, fd, 4);
    ASSERT_EQ(0, ftruncate(fd, 100));
    EXPECT_EXIT(
        {
            int v;
            Segment_get(&seg, &v, 9, 9);
        },
        ::testing::ExitedWithCode(1), "cannot read a tile: unexpected end of file");

    // A file cut short before it is opened.
    EXPECT_EXIT(
        {
            SEGMENT other;
            Segment_init(&other, fd, 4);
        },
        ::testing::ExitedWithCode(1), "shorter than its shape needs");
    close(fd);
}

// A store that cannot fit fails before any cell is copied, with the sizes:
// at format time when it alone is larger than the free disk, when opened
// when the stores open at once are, and when opened when its tiles do not
// fit in memory.
TEST(Segment, TooLargeForTheDiskOrMemoryFailsAtOnceWithTheSizes) {
    TempDir dir;
    const std::string path = dir.file("store");
    auto format_only = [&](const Shape &s) {
        return run_in_child([&] {
            int fd = creat(path.c_str(), 0666);
            Segment_format(fd, s.rows, s.cols, s.srows, s.scols, s.len);
            return 0;
        });
    };
    ChildResult r = format_only(Shape{1 << 30, 1 << 30, 1 << 14, 1 << 14, 4});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ERROR: Segment store: a store of 1073741824 x 1073741824 values of 4 "
                          "bytes needs 4.0 EiB of disk, but only ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(" is free in " + dir.path() + "\n"), std::string::npos) << r.err;
    r = format_only(Shape{INT_MAX, INT_MAX, 1 << 16, 1 << 16, 8});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("values of 8 bytes are more than a file can hold"), std::string::npos)
        << r.err;

    if (!lookout_test::small_disks_work()) GTEST_SKIP() << "no tmpfs can be mounted here";

    // Three stores of 3 MiB fit one by one on 8 MiB, not all three.
    r = run_in_child([&] {
        if (!lookout_test::mount_small_disk(dir.path(), 8 << 20)) return 2;
        SEGMENT seg[3];
        for (int i = 0; i < 3; ++i) {
            int fd = create_store(dir.file("store" + std::to_string(i)), {768, 1024, 192, 256, 4});
            Segment_init(&seg[i], fd, 4);
        }
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ERROR: Segment store: filling the 3 stores open at once needs 9.0 MiB of disk, "
              "but only 8.0 MiB is free in " +
                  dir.path() + "\n");

    // One tile of 4 TiB fits a sparse file, not memory.
    r = run_in_child([&] {
        if (!lookout_test::mount_small_disk(dir.path(), uint64_t{8} << 40)) return 2;
        SEGMENT seg;
        Segment_init(&seg, create_store(path, {1 << 20, 1 << 20, 1 << 20, 1 << 20, 4}), 1);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ERROR: Segment store: keeping 1 of its tiles of 4.0 TiB in memory "
                          "needs 4.0 TiB, but only ",
                          0),
              0u)
        << r.err;

    // Memory the machine has but the process may not take: the allocation
    // fails, and says so.
    if (lookout_test::kAddressSanitizer) return;  // no address-space limit fits it
    r = run_in_child([&] {
        if (!lookout_test::mount_small_disk(dir.path(), uint64_t{2} << 30)) return 2;
        int fd = create_store(path, {16384, 16384, 8192, 8192, 4});
        std::ifstream statm("/proc/self/statm");
        rlim_t pages = 0;
        statm >> pages;
        rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        SEGMENT seg;
        Segment_init(&seg, fd, 4);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ERROR: Segment store: out of memory for 4 tiles of 256.0 MiB (1.0 GiB in all)\n");
}

}  // namespace
