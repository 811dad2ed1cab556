// Hostile use of the files that pictures go to: lookout-ws render's PNG and
// world file, and run's render= and OUT.  Every row is a real command
// against a real workspace and files beside it, checked the same way: its
// exit status and message, no file of the workspace that appeared or
// changed, and none beside it but the ones the row writes (no temporary
// left, every earlier file as it was, every picture written whole).  Then
// what a row cannot show: a disk that fills during a render, and two
// renders to one name at once.
#include <unistd.h>

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_looks.h"
#include "forked.h"
#include "paths.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "test_workspace.h"

namespace fs = std::filesystem;
using lookout_test::ProgramRun;
using lookout_test::RunResult;
using lookout_test::StartedProgram;

using lookout_test::bytes_of;
using lookout_test::changes;
using lookout_test::Files;
using lookout_test::files_of;
using lookout_test::one_error_line;
using lookout_test::row_name;

namespace {

constexpr char kObserver[] = "coordinates=743895,4050225";

// Whether path is a PNG that GDAL reads to its last pixel; its width then.
int whole_png_width(const std::string &path) {
    GDALAllRegister();
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    int width = 0;
    if (ds && EQUAL(ds->GetDriver()->GetDescription(), "PNG")) {
        std::vector<unsigned char> pixels(static_cast<size_t>(ds->GetRasterXSize()) *
                                          ds->GetRasterYSize() * ds->GetRasterCount());
        if (ds->RasterIO(GF_Read, 0, 0, ds->GetRasterXSize(), ds->GetRasterYSize(), pixels.data(),
                         ds->GetRasterXSize(), ds->GetRasterYSize(), GDT_Byte, ds->GetRasterCount(),
                         nullptr, 0, 0, 0, nullptr) == CE_None)
            width = ds->GetRasterXSize();
    }
    CPLPopErrorHandler();
    return width;
}

// A workspace with the bundled DEM as maps dem (the region) and relief
// (for shade=), and a map of 1 x 20000 cells; beside it, the DEM as a file
// for run, and run's own directory for its throw-away workspace.
class HostileRender : public ::testing::Test {
public:
    HostileRender() : ws_(lookout_test::crs_wkt("EPSG:32616")) {
        const std::string jacksboro = std::string(lookout_data_dir()) + "/jacksboro_utm16.tif";
        ws_.import(jacksboro, "dem", true);
        ws_.import(jacksboro, "relief", false);
        std::vector<float> strip(20000);
        for (size_t i = 0; i < strip.size(); ++i) strip[i] = static_cast<float>(i);
        ws_.add_fcell_map("strip", {20000, 1, 4050000, 740000, 90, 90}, strip, false);
        fs::copy_file(jacksboro, file("dem.tif"));
        fs::create_directory(file("runtmp"));
    }

    std::string file(const std::string &name) const { return tmp_.file(name); }
    std::string map_file(const std::string &name) const { return ws_.map_file(name); }

    ProgramRun program(std::vector<std::string> args) const {
        ProgramRun p;
        p.program = lookout_ws_bin();
        // Files beside the workspace by their names: ~/NAME, render=~/NAME.
        for (std::string &arg : args)
            if (size_t at = arg.find("~/"); at != std::string::npos)
                arg = arg.substr(0, at) + file(arg.substr(at + 2));
        p.args = std::move(args);
        p.env = {{"TMPDIR", file("runtmp")}};
        return p;
    }

    RunResult run(const std::vector<std::string> &args) const {
        return StartedProgram(program(args)).wait();
    }

    TempDir tmp_;
    lookout_test::TestWorkspace ws_;
};

struct Row {
    const char *what;
    std::vector<std::string> line;
    std::function<void(const HostileRender &)> before;
    int status;
    const char *message;           // searched in the ERROR line, or in stderr
    std::set<std::string> writes;  // files beside the workspace that may appear or change
    const char *unsaid = nullptr;  // what stderr must not hold
};

void link(const std::string &target, const std::string &at) { fs::create_symlink(target, at); }

const Row kRows[] = {
    {"a picture through a link onto a map",
     {"render", "dem", "~/p.png", "shade=relief"},
     [](const HostileRender &h) { link(h.map_file("dem"), h.file("p.png")); },
     1,
     "'.*/p.png' is inside the mapset .*/base of a workspace",
     {}},
    {"a world file through a link onto a map",
     {"render", "dem", "~/p.png", "shade=relief"},
     [](const HostileRender &h) { link(h.map_file("earlier"), h.file("p.pgw")); },
     1,
     "'.*/p.pgw' is inside the mapset .*/base of a workspace",
     {}},
    {"a picture that is the shade map's file under another name",
     {"render", "dem", "~/p.png", "shade=relief"},
     [](const HostileRender &h) { fs::create_hard_link(h.map_file("relief"), h.file("p.png")); },
     1,
     "'.*/p.png' is the input file '.*/relief.tif' itself",
     {}},
    {"a world file that is the drawn map's file under another name",
     {"render", "dem", "~/p.png", "shade=relief"},
     [](const HostileRender &h) { fs::create_hard_link(h.map_file("dem"), h.file("p.pgw")); },
     1,
     "'.*/p.pgw' is the input file '.*/dem.tif' itself",
     {}},
    {"run's world file through a link onto its DEM",
     {"run", "~/dem.tif", "~/view.tif", kObserver, "render=~/p.png"},
     [](const HostileRender &h) { link(h.file("dem.tif"), h.file("p.pgw")); },
     1,
     "'.*/p.pgw' is the input file '.*/dem.tif' itself",
     {}},
    {"run's picture through a link onto its earlier OUT",
     {"run", "~/dem.tif", "~/view.tif", kObserver, "render=~/p.png"},
     [](const HostileRender &h) {
         std::ofstream(h.file("view.tif")) << "earlier result\n";
         link(h.file("view.tif"), h.file("p.png"));
     },
     1,
     "'.*/view.tif' and '.*/p.png' are the same file",
     {}},
    {"run's world file named as its OUT",
     {"run", "~/dem.tif", "~/p.pgw", kObserver, "format=GTiff", "render=~/p.png"},
     nullptr,
     1,
     "'.*/p.pgw' (would be written twice|and '.*/p.pgw' are the same file)",
     {}},
    {"a run to a GeoPackage, which cannot record the result's nodata",
     {"run", "~/dem.tif", "~/view.gpkg", kObserver},
     [](const HostileRender &h) { std::ofstream(h.file("view.gpkg")) << "earlier result\n"; },
     1,
     "run: The GPKG format cannot hold the result \\(Float32 cells, null cells as nodata nan\\): "
     "A NaN nodata value cannot be recorded",
     {},
     "Importing"},
    {"a map of 1 x 20000 cells",
     {"render", "strip", "~/strip.png"},
     nullptr,
     0,
     "Wrote .*/strip.png \\(1200 x 10000 pixels\\) and its world file .*/strip.pgw",
     {"strip.png", "strip.pgw"}},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.what; }

class HostileRenderRow : public HostileRender, public ::testing::WithParamInterface<Row> {};

TEST_P(HostileRenderRow, EndsCleanly) {
    const Row &row = GetParam();
    // An earlier map for rows that aim at a map the command does not read.
    ws_.import(std::string(lookout_data_dir()) + "/jacksboro_utm16.tif", "earlier", false);
    if (row.before) row.before(*this);
    const Files workspace = files_of(ws_.dir()), beside = files_of(tmp_.path());
    RunResult r = run(row.line);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.status == 1)
        EXPECT_TRUE(one_error_line(r.err, row.message));
    else
        EXPECT_TRUE(std::regex_search(r.err, std::regex(row.message))) << r.err;
    if (row.unsaid) {
        EXPECT_EQ(r.err.find(row.unsaid), std::string::npos) << r.err;
    }
    EXPECT_EQ(changes(workspace, files_of(ws_.dir())), "") << "appeared, went or changed";
    EXPECT_EQ(changes(beside, files_of(tmp_.path()), row.writes), "")
        << "appeared, went or changed beside the workspace";
    for (const std::string &written : row.writes)
        if (fs::path(written).extension() == ".png") {
            EXPECT_GT(whole_png_width(file(written)), 0) << written << " is not whole";
        }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRenderRow, ::testing::ValuesIn(kRows), row_name<Row>);

// A disk that fills while the picture is written: the earlier picture and
// its world file stay as they were, with no temporary beside them, and
// the message names the picture and the OS's reason.
TEST_F(HostileRender, AFullDiskLeavesTheEarlierPictureAsItWas) {
    if (!lookout_test::small_disks_work()) GTEST_SKIP() << "no tmpfs can be mounted here";
    fs::create_directory(file("earlier"));
    fs::create_directory(file("disk"));
    ASSERT_EQ(run({"render", "dem", "~/earlier/p.png", "width=400"}).status, 0);
    const Files earlier = files_of(file("earlier"));
    size_t bytes = 0;
    for (const auto &entry : earlier) bytes += (entry.second.size() / 4096 + 1) * 4096;

    // In a child process of its own, which alone sees the small disk.
    const ChildResult child = run_in_child([&] {
        if (!lookout_test::mount_small_disk(file("disk"), bytes + 4 * 4096)) return 2;
        for (const auto &entry : earlier)
            std::ofstream(file("disk/" + entry.first), std::ios::binary) << entry.second;
        RunResult r = run({"render", "dem", "~/disk/p.png", "shade=relief", "width=4000"});
        std::string report;
        if (r.status != 1) report += "status " + std::to_string(r.status) + "\n";
        if (auto said =
                one_error_line(r.err, "Cannot write .*/disk/p.png: No space left on device");
            !said)
            report += std::string(said.message()) + "\n";
        const std::string changed = changes(earlier, files_of(file("disk")));
        if (!changed.empty()) report += "appeared, went or changed:" + changed + "\n";
        std::fputs(report.c_str(), stdout);
        return report.empty() ? 0 : 1;
    });
    ASSERT_NE(child.status, 2) << "the small disk could not be mounted";
    EXPECT_EQ(child.status, 0) << child.out << child.err;
}

// Two renders to one name at once, a few times: both succeed, and what
// stays is the picture of one of them, whole, with its own world file.
TEST_F(HostileRender, TwoRendersToOneNameLeaveOnePictureWhole) {
    const std::vector<std::string> widths = {"1200", "1210"};
    std::map<int, std::string> world_of;  // by the picture's width, as each alone writes it
    for (const std::string &width : widths) {
        ASSERT_EQ(run({"render", "dem", "~/alone.png", "shade=relief", "width=" + width}).status,
                  0);
        world_of[std::stoi(width)] = bytes_of(file("alone.pgw"));
    }
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        StartedProgram first(program({"render", "dem", "~/p.png", "shade=relief", "width=1200"}));
        StartedProgram second(program({"render", "dem", "~/p.png", "shade=relief", "width=1210"}));
        RunResult a = first.wait(), b = second.wait();
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        const int width = whole_png_width(file("p.png"));
        ASSERT_TRUE(world_of.count(width)) << "p.png is not whole, or of neither (" << width << ")";
        EXPECT_EQ(bytes_of(file("p.pgw")), world_of[width]) << "the other's world file";
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(tmp_.path()))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"alone.png", "alone.pgw", "dem.tif", "p.png",
                                                "p.pgw", "runtmp"}));
    }
}

}  // namespace
