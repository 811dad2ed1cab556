// lookout-ws as users run it: workspaces made from files, maps imported,
// described, exported, listed and removed, the region printed and set,
// one-shot runs of the module, and one-line errors for every mistake.
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "raster_files.h"
#include "temp_dir.h"
#include "test_workspace.h"
#include "tool_output.h"

namespace fs = std::filesystem;
using lookout_test::fails_in_one_line;
using lookout_test::fields;
using lookout_test::RasterFile;
using lookout_test::read_raster;
using lookout_test::RunResult;
using lookout_test::write_raster;
using lookout_test::write_terrain;

namespace {

// The tests start the real lookout-ws, mostly through WorkspaceTool::ws, which passes the
// workspace, the mapset and the temporary directory in the environment, and then judge exit
// status, stdout, stderr and the files on disk. The fixture only chooses the path of the
// workspace, so a test that needs one must first make it with init. Inputs are written by
// write_raster and write_terrain, and results are read back and compared cell by cell.
// ws_on_full_disk makes writing fail part-way, after which the tests look for leftovers.
std::string bytes_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory entries come in no fixed order, and the sorting lets callers compare whole lists.
    // Hidden names are included, so leftovers show.
    std::sort(names.begin(), names.end());
    return names;
}

// A failure after some progress: exit status 1 and one ERROR line, the last.
::testing::AssertionResult ends_in_one_error(const RunResult &result) {
    // The first ERROR must begin a line, and the first newline after it must be the last character
    // of the text. In "progress\nERROR: x\n" the error is at 9, after a newline, and the next
    // newline is at 17 of 18 characters, so it passes; a line after the error would not.
    size_t error = result.err.find("ERROR: ");
    if (result.status == 1 && error != std::string::npos &&
        (error == 0 || result.err[error - 1] == '\n') &&
        result.err.find('\n', error) == result.err.size() - 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status " << result.status << ", stderr:\n"
                                         << result.err;
}

// Everything a test makes lies below tmp_: the workspace, the directory for temporary files and
// the rasters. Commands run with base as the current mapset unless a test names another.
class WorkspaceTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The test process itself reads and writes rasters through GDAL, so it needs the drivers
        // as much as the tool does.
        GDALAllRegister();
        // The path is chosen and the directory not made, so that a failed init can be checked for
        // leaving nothing there.
        ws_dir_ = tmp_.file("ws");
        // The tool gets this as its TMPDIR, and a test that finds it empty afterwards knows that
        // the scratch files were removed.
        run_tmp_ = tmp_.file("runtmp");
        fs::create_directory(run_tmp_);
    }

    // lookout-ws with the test's workspace current, in mapset (empty: base).
    RunResult ws(const std::vector<std::string> &args, const std::string &mapset = "") {
        return lookout_test::run_program(
            lookout_ws_bin(), args,
            {{"LOOKOUT_WORKSPACE", ws_dir_}, {"LOOKOUT_MAPSET", mapset}, {"TMPDIR", run_tmp_}});
    }

    // The same with the files it writes kept below limit bytes, as on a
    // disk that is full.
    RunResult ws_on_full_disk(const std::vector<std::string> &args, long limit) {
        // The limit applies to the started program alone, so the test can still write its own
        // larger files.
        return lookout_test::StartedProgram(
                   {lookout_ws_bin(),
                    args,
                    {{"LOOKOUT_WORKSPACE", ws_dir_}, {"LOOKOUT_MAPSET", ""}, {"TMPDIR", run_tmp_}},
                    limit})
            .wait();
    }

    // The workspace made in UTM 33N, where write_raster's files are.
    void init_utm33() { ASSERT_EQ(ws({"init", ws_dir_, "--crs", "EPSG:32633"}).status, 0); }

    // Builds a path below tmp_ and makes nothing there, so it also serves for files that are meant
    // to be missing.
    std::string file(const std::string &name) const { return tmp_.file(name); }

    TempDir tmp_;
    std::string ws_dir_;
    std::string run_tmp_;
};

TEST_F(WorkspaceTool, InitFromTheBundledDemMakesItsMapAndRegion) {
    const std::string dem = std::string(lookout_data_dir()) + "/jacksboro_utm16.tif";
    RunResult init = ws({"init", ws_dir_, "--from", dem});
    ASSERT_EQ(init.status, 0) << init.err;

    // The file is read here without the tool, so that the tool's figures are checked against the
    // source.
    RasterFile source = read_raster(dem);
    ASSERT_EQ(source.rows, 363);
    ASSERT_EQ(source.cols, 345);
    long long nulls = 0;
    // read_raster gives null cells as NaN, and isnan adds 1 for each of them.
    for (double cell : source.cells) nulls += std::isnan(cell);

    RunResult info = ws({"info", "jacksboro_utm16"});
    ASSERT_EQ(info.status, 0) << info.err;
    auto map = fields(info.out);
    EXPECT_EQ(map["map"], "jacksboro_utm16@base");
    EXPECT_EQ(map["rows"], "363");
    EXPECT_EQ(map["cols"], "345");
    EXPECT_EQ(map["nsres"], "90");
    EXPECT_EQ(map["ewres"], "90");
    EXPECT_EQ(map["type"], "FCELL");
    EXPECT_NE(map["crs"].find("UTM zone 16N"), std::string::npos) << map["crs"];
    // 363 rows of 345 cells make 125235.
    EXPECT_EQ(map["nulls"], std::to_string(nulls) + " of 125235 cells");

    RunResult region = ws({"region"});
    ASSERT_EQ(region.status, 0) << region.err;
    auto reg = fields(region.out);
    EXPECT_EQ(reg["projection"], "1 (UTM)");
    EXPECT_EQ(reg["zone"], "16");
    EXPECT_EQ(reg["rows"], "363");
    EXPECT_EQ(reg["cols"], "345");
    // In a GDAL transform, element 0 is the west edge, 3 the north edge, 1 the cell width and 5
    // the cell height, which is negative for a raster with north at the top. Adding 363 heights
    // therefore leads down to the south edge. The comparison is exact, so the printed digits must
    // read back as the same doubles.
    EXPECT_EQ(std::stod(reg["west"]), source.transform[0]);
    EXPECT_EQ(std::stod(reg["north"]), source.transform[3]);
    EXPECT_EQ(std::stod(reg["east"]), source.transform[0] + 345 * source.transform[1]);
    EXPECT_EQ(std::stod(reg["south"]), source.transform[3] + 363 * source.transform[5]);

    // Without name= the map is called after the file, less its extension.
    EXPECT_EQ(ws({"list"}).out, "jacksboro_utm16@base\n");
}

TEST_F(WorkspaceTool, ImportMakesTheBandsCellTypeWithNodataAsNull) {
    init_utm33();
    // type is what the source file stores, map_type what info must report for the map made from
    // it.
    struct Case {
        GDALDataType type;
        const char *map_type;
        double nodata;
        double step;  // between neighbouring cells
    };
    // The cells are the multiples 1 to 20 of step, and the nodata value is outside them, so that
    // one cell alone becomes null. The Int32 step leads to odd values beyond 2^24, such as
    // 17000051, which would be changed on a way through single precision; likewise -0.1 would not
    // come back exactly if a DCELL map were kept as floats.
    const Case cases[] = {
        {GDT_Byte, "CELL", 255, 1},          {GDT_Int16, "CELL", -32768, -7},
        {GDT_UInt16, "CELL", 0, 100},        {GDT_Int32, "CELL", -1, 1000003},
        {GDT_Float32, "FCELL", -9999, 0.25}, {GDT_Float64, "DCELL", 1e300, -0.1},
    };
    const int rows = 4, cols = 5, null_cell = 7;
    for (const Case &c : cases) {
        const std::string name = GDALGetDataTypeName(c.type);
        SCOPED_TRACE(name);
        std::vector<double> cells;
        double lo = INFINITY, hi = -INFINITY;
        for (int i = 0; i < rows * cols; ++i) {
            double value = i == null_cell ? c.nodata : (i + 1) * c.step;
            // A Float32 file keeps single precision, so the expected value is narrowed in the same
            // way.
            if (c.type == GDT_Float32) value = static_cast<float>(value);
            cells.push_back(value);
            // The null cell is left out of the expected range: with a nodata of 255 the Byte map
            // must still report 1 to 20.
            if (i != null_cell) {
                lo = std::min(lo, value);
                hi = std::max(hi, value);
            }
        }
        const std::string path = file(name + ".tif");
        write_raster(path, c.type, rows, cols, cells, c.nodata);
        // The first import also shows that the name defaults to the stem.
        RunResult import =
            c.type == GDT_Byte ? ws({"import", path}) : ws({"import", path, "name=" + name});
        ASSERT_EQ(import.status, 0) << import.err;

        auto info = fields(ws({"info", name}).out);
        EXPECT_EQ(info["type"], c.map_type);
        EXPECT_EQ(info["nulls"], "1 of 20 cells");
        std::istringstream range(info["range"]);
        // The range is printed as two numbers with a word between them, which goes into a string
        // of its own.
        double min = 0, max = 0;
        std::string to;
        range >> min >> to >> max;
        EXPECT_EQ(min, lo) << info["range"];
        EXPECT_EQ(max, hi) << info["range"];

        const std::string out = file(name + "_out.tif");
        ASSERT_EQ(ws({"export", name, out}).status, 0);
        RasterFile back = read_raster(out);
        ASSERT_EQ(back.cells.size(), cells.size());
        // The exported file has to declare a nodata value, or other programs would take the null
        // cell for data.
        EXPECT_TRUE(back.nodata.has_value());
        for (int i = 0; i < rows * cols; ++i) {
            if (i == null_cell)
                EXPECT_TRUE(std::isnan(back.cells[i])) << back.cells[i];
            else
                EXPECT_EQ(back.cells[i], cells[i]) << "cell " << i;
        }
    }
    // Only --region makes a map's grid the region.
    EXPECT_EQ(fields(ws({"region"}).out)["rows"], "1");
    // A second map from the same file, this time with the flag, turns the region from one row into
    // the map's 4 by 5.
    ASSERT_EQ(ws({"import", file("Int16.tif"), "name=again", "--region"}).status, 0);
    auto region = fields(ws({"region"}).out);
    EXPECT_EQ(region["rows"], "4");
    EXPECT_EQ(region["cols"], "5");
    // The cells that write_raster makes are 40 wide and 30 high.
    EXPECT_EQ(region["ewres"], "40");
    EXPECT_EQ(region["nsres"], "30");

    // The name is taken by now, so the import is refused until --overwrite allows it.
    EXPECT_TRUE(fails_in_one_line(ws({"import", file("Int16.tif"), "name=again"})));
    EXPECT_EQ(ws({"import", file("Int16.tif"), "name=again", "--overwrite"}).status, 0);
}

// Maps are GeoTIFFs, but files of other formats come in and go out.
TEST_F(WorkspaceTool, ImportAndExportOtherFormats) {
    init_utm33();
    const std::vector<double> cells = {1, 2, 3, 4, 5, 6};
    write_raster(file("small.tif"), GDT_Float32, 2, 3, cells, std::nullopt);
    std::unique_ptr<GDALDataset> tif(GDALDataset::Open(file("small.tif").c_str(), GDAL_OF_RASTER));
    GDALDriver *hfa = GetGDALDriverManager()->GetDriverByName("HFA");
    ASSERT_TRUE(hfa);
    // The copy is held by a temporary and closed at the end of this statement, so small.img is
    // completely written before the tool opens it.
    std::unique_ptr<GDALDataset>(
        hfa->CreateCopy(file("small.img").c_str(), tif.get(), TRUE, nullptr, nullptr, nullptr));
    RunResult import = ws({"import", file("small.img"), "name=img"});
    ASSERT_EQ(import.status, 0) << import.err;
    // The .asc file is plain text, and the small whole numbers in cells come through it unchanged.
    RunResult exported = ws({"export", "img", file("back.asc"), "format=AAIGrid"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(cells, read_raster(file("back.asc")).cells);
}

TEST_F(WorkspaceTool, RegionPrintedCanBeSetAgainExactly) {
    init_utm33();
    // The bounds do not hold whole cells: 10225.2 / 30 is 340.84, which becomes 341 rows, and
    // 7001.2 / 45 is 155.58, which becomes 156 columns. The resolutions shrink a little to match.
    RunResult set = ws({"region", "n=4050225.3", "s=4040000.1", "w=743000.7", "e=750001.9",
                        "nsres=30", "ewres=45"});
    ASSERT_EQ(set.status, 0) << set.err;
    RunResult printed = ws({"region"});
    // Setting the region prints it in the same form as asking for it, down to the last character.
    EXPECT_EQ(printed.out, set.out);
    auto first = fields(printed.out);
    EXPECT_EQ(first["north"], "4050225.3");
    EXPECT_EQ(first["west"], "743000.7");
    EXPECT_EQ(first["rows"], std::to_string(std::lround((4050225.3 - 4040000.1) / 30)));

    // The resolutions were made to fit whole cells; as printed, they give
    // the same region back.
    ASSERT_EQ(ws({"region", "n=" + first["north"], "s=" + first["south"], "e=" + first["east"],
                  "w=" + first["west"], "nsres=" + first["nsres"], "ewres=" + first["ewres"]})
                  .status,
              0);
    EXPECT_EQ(ws({"region"}).out, printed.out);

    // The first two contradict a bound that stays in force: 4000000 is below the south of
    // 4040000.1, and 760000 is east of 750001.9. res together with ewres is refused as well, as is
    // the name of a map that does not exist.
    const std::vector<std::vector<std::string>> bad = {
        {"region", "n=4000000"},  // north below south
        {"region", "w=760000"},   // west beyond east
        {"region", "res=0"},     {"region", "nsres=-30"},     {"region", "n=4050225.3x"},
        {"region", "e=nan"},     {"region", "s=inf"},         {"region", "res=30", "ewres=45"},
        {"region", "rows=10"},   {"region", "map=nosuchmap"},
    };
    for (const auto &args : bad) {
        SCOPED_TRACE(args.back());
        EXPECT_TRUE(fails_in_one_line(ws(args)));
        // A refused change must leave the stored region exactly as it was, even when part of the
        // arguments were good.
        EXPECT_EQ(ws({"region"}).out, printed.out);
    }
}

TEST_F(WorkspaceTool, RegionFromAMapGrid) {
    init_utm33();
    // Nine columns of 40 and six rows of 30 cover 500000 to 500360 and 3999820 to 4000000.
    write_raster(file("small.tif"), GDT_Int16, 6, 9, std::vector<double>(54, 1.0), std::nullopt);
    ASSERT_EQ(ws({"import", file("small.tif")}).status, 0);
    // The map supplies the grid and the bound given beside it replaces the map's own: 500200 -
    // 500000 is 200, which holds 5 columns of 40.
    RunResult set = ws({"region", "map=small", "e=500200"});
    ASSERT_EQ(set.status, 0) << set.err;
    auto region = fields(set.out);
    EXPECT_EQ(region["north"], "4000000");
    EXPECT_EQ(region["south"], "3999820");
    EXPECT_EQ(region["west"], "500000");
    EXPECT_EQ(region["east"], "500200");
    EXPECT_EQ(region["rows"], "6");
    EXPECT_EQ(region["cols"], "5");
}

TEST_F(WorkspaceTool, ListAndRemoveKeepToTheCurrentMapset) {
    init_utm33();
    write_raster(file("hill.tif"), GDT_Int16, 3, 3, std::vector<double>(9, 5.0), std::nullopt);
    ASSERT_EQ(ws({"import", file("hill.tif")}).status, 0);
    // The command makes the mapset without moving into it; which one is current is decided by
    // LOOKOUT_MAPSET, the second argument of ws.
    ASSERT_EQ(ws({"mapset", "other"}).status, 0);
    ASSERT_EQ(ws({"import", file("hill.tif"), "name=mine"}, "other").status, 0);
    ASSERT_EQ(ws({"import", file("hill.tif"), "name=zeta"}, "other").status, 0);

    // The current mapset is listed first, then base. From base, other is not on the path, so its
    // maps are missing from the next list.
    EXPECT_EQ(ws({"list"}, "other").out, "mine@other\nzeta@other\nhill@base\n");
    EXPECT_EQ(ws({"list"}).out, "hill@base\n");

    RunResult elsewhere = ws({"remove", "hill"}, "other");
    EXPECT_TRUE(fails_in_one_line(elsewhere));
    // hill can be seen from other but not removed there, and the message has to say where it is.
    EXPECT_NE(elsewhere.err.find("base"), std::string::npos) << elsewhere.err;
    EXPECT_TRUE(fails_in_one_line(ws({"remove", "hill@base"}, "other")));
    EXPECT_TRUE(fails_in_one_line(ws({"remove", "nothing"}, "other")));
    // A name that leads into base by way of the parent directory is refused like an unknown one,
    // and the list below still shows hill.
    EXPECT_TRUE(fails_in_one_line(ws({"remove", "../base/maps/hill"}, "other")));

    EXPECT_EQ(ws({"remove", "mine"}, "other").status, 0);
    EXPECT_EQ(ws({"list"}, "other").out, "zeta@other\nhill@base\n");
    EXPECT_TRUE(fails_in_one_line(ws({"remove", "mine"}, "other")));
    // The same name that was refused from other works here, as base is now the current mapset.
    EXPECT_EQ(ws({"remove", "hill"}).status, 0);
    EXPECT_EQ(ws({"list"}).out, "");
}

TEST_F(WorkspaceTool, MistakesAreOneLineErrors) {
    init_utm33();
    write_raster(file("ok.tif"), GDT_Int16, 2, 2, {1, 2, 3, 4}, std::nullopt);
    std::ofstream(file("junk.tif")) << "not a raster\n";
    // ok.tif is a good raster with a single band, so its imports here fail on the option alone:
    // band=2 asks for a band that is not there, and a name of 252 letters is one past the limit.
    // In the run case the fault is that the input is given a second time as an option.
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"frobnicate"},
        {"--verbose"},
        {"import"},
        {"import", file("ok.tif"), "colour=red"},
        {"import", file("ok.tif"), "band=0"},
        {"import", file("ok.tif"), "band=2"},
        {"import", file("ok.tif"), "name=.hidden"},
        {"import", file("ok.tif"), "name=a/b"},
        {"import", file("ok.tif"), "--regoin"},
        {"import", file("ok.tif"), "res=0"},
        {"import", file("ok.tif"), "res=-30"},
        {"import", file("ok.tif"), "res=30m"},
        {"import", file("junk.tif")},
        {"import", file("missing.tif")},
        {"info"},
        {"info", "ok", "extra"},
        {"info", "missing"},
        {"export", "missing", file("x.tif")},
        {"list", "extra"},
        {"init", file("new1"), "--crs", "utm"},
        {"init", file("new2"), "--crs", "not a crs"},
        {"init", file("new3"), "--from"},
        {"init", ws_dir_},
        {"run", file("ok.tif")},
        {"run", file("ok.tif"), file("out.tif"), "input=other", "coordinates=500010,3999990"},
        {"mapset", ".bad"},
        {"mapset", "--", "-x"},
        {"import", file("ok.tif"), "name=-x"},
        {"import", file("ok.tif"), "name=" + std::string(252, 'n')},
        {"info", "--", "ok", "extra"},
    };
    for (const auto &args : mistakes) {
        std::string text;
        for (const std::string &arg : args) text += arg + " ";
        SCOPED_TRACE(text);
        RunResult result = ws(args);
        EXPECT_TRUE(fails_in_one_line(result));
        // Nothing may reach stdout, which a script could otherwise take for a result.
        EXPECT_EQ(result.out, "");
    }
    // The three failed inits must not leave their directories behind.
    for (const char *dir : {"new1", "new2", "new3"}) EXPECT_FALSE(fs::exists(file(dir))) << dir;

    // The variable is given here with an empty value, and the message has to name it.
    RunResult no_workspace =
        lookout_test::run_program(lookout_ws_bin(), {"list"}, {{"LOOKOUT_WORKSPACE", ""}});
    EXPECT_TRUE(fails_in_one_line(no_workspace));
    EXPECT_NE(no_workspace.err.find("LOOKOUT_WORKSPACE"), std::string::npos);
}

// A map whose name starts with '-' cannot be made any more, but one made
// before is still managed: after '--' it is a name, not a flag.
TEST_F(WorkspaceTool, DoubleDashEndsTheOptions) {
    init_utm33();
    write_raster(file("hill.tif"), GDT_Int16, 3, 3, std::vector<double>(9, 5.0), std::nullopt);
    ASSERT_EQ(ws({"import", file("hill.tif")}).status, 0);
    // import refuses the name -x, so the older map is imitated by copying a file into maps, where
    // the tool picks it up by its file name.
    fs::copy_file(ws_dir_ + "/base/maps/hill.tif", ws_dir_ + "/base/maps/-x.tif");

    EXPECT_TRUE(fails_in_one_line(ws({"info", "-x"})));
    // The hyphen sorts before letters, so -x comes first.
    EXPECT_EQ(ws({"list"}).out, "-x@base\nhill@base\n");
    RunResult info = ws({"info", "--", "-x"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(fields(info.out)["map"], "-x@base");
    const std::string out = file("-out.tif");
    EXPECT_EQ(ws({"export", "--", "-x", out}).status, 0);
    EXPECT_EQ(read_raster(out).cells, std::vector<double>(9, 5.0));
    // The removal takes -x as a name as well, and leaves hill alone.
    EXPECT_EQ(ws({"remove", "--", "-x"}).status, 0);
    EXPECT_EQ(ws({"list"}).out, "hill@base\n");
    EXPECT_EQ(ws({"info", "--", "--help"}).out, "") << "after '--', --help is a name";
}

TEST_F(WorkspaceTool, FailedInitFromAFileLeavesNoWorkspace) {
    // A disk too small for the map fails the import after the workspace is
    // made and its progress has begun.
    const std::string dem = std::string(lookout_data_dir()) + "/jacksboro_utm16.tif";
    // In bytes. The map has 125235 cells of four bytes, about 500 kB before any compression, so it
    // does not fit.
    const long small_disk = 20000;
    EXPECT_TRUE(ends_in_one_error(ws_on_full_disk({"init", ws_dir_, "--from", dem}, small_disk)));
    EXPECT_FALSE(fs::exists(ws_dir_));

    // When the directory was there before, a failed init must empty it again but not remove it.
    fs::create_directory(ws_dir_);
    EXPECT_TRUE(ends_in_one_error(ws_on_full_disk({"init", ws_dir_, "--from", dem}, small_disk)));
    EXPECT_TRUE(fs::exists(ws_dir_));
    EXPECT_TRUE(fs::is_empty(ws_dir_));

    // The directory left by the failure is still good for an init, so nothing hidden in it can be
    // in the way. The map is named after the file.
    write_raster(file("fine.tif"), GDT_UInt32, 2, 2, {1, 2, 3, 4}, std::nullopt);
    EXPECT_EQ(ws({"init", ws_dir_, "--from", file("fine.tif")}).status, 0);
    EXPECT_EQ(ws({"list"}).out, "fine@base\n");
}

TEST_F(WorkspaceTool, EveryCommandHasHelp) {
    // No workspace has been made in this test, so help must come without one.
    RunResult overview = ws({"--help"});
    ASSERT_EQ(overview.status, 0);
    for (const char *command : {"init", "import", "export", "region", "info", "list", "remove",
                                "mapset", "run", "render"}) {
        SCOPED_TRACE(command);
        // The newline and two spaces in front and the space behind tie the match to the command's
        // own entry in the list; a mention of "run" inside a sentence does not count.
        EXPECT_NE(overview.out.find(std::string("\n  ") + command + " "), std::string::npos);
        RunResult help = ws({command, "--help"});
        EXPECT_EQ(help.status, 0);
        // The help of a command starts with its usage line, without progress or other text before
        // it.
        EXPECT_EQ(help.out.rfind(std::string("Usage: lookout-ws ") + command, 0), 0u) << help.out;
        for (const char *flag : {"\n  --quiet ", "\n  --verbose "})
            EXPECT_NE(help.out.find(flag), std::string::npos) << flag;
    }
}

// The WARNING lines of text, which --quiet keeps.
std::string warnings_in(const std::string &text) {
    std::istringstream in(text);
    std::string kept;
    // getline takes the newline off and it is put back here, so for a text that ends in a newline
    // the kept lines compare equal to the original ones.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("WARNING: ", 0) == 0) kept += line + "\n";
    return kept;
}

// text without the lines that hold word.
std::string without_lines_of(const std::string &text, const std::string &word) {
    std::istringstream in(text);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.find(word) == std::string::npos) kept += line + "\n";
    return kept;
}

// Every command takes --quiet and --verbose as the programs do: --quiet
// leaves the warnings, the errors and what a command describes on stdout,
// --verbose adds the verbose messages, and the two together are refused
// before anything is done.
TEST_F(WorkspaceTool, EveryCommandTakesQuietAndVerbose) {
    init_utm33();
    // 40 rows and 50 columns, with cells 40 wide and 30 high from the corner at 500000, 4000000.
    write_terrain(file("terrain.tif"));
    ASSERT_EQ(ws({"import", file("terrain.tif"), "--region"}).status, 0);
    const std::string fresh = file("fresh");  // made anew by each run that makes it
    // The cell of row 20, column 25, in UTM 33N and in degrees.
    const std::string observer = "coordinates=501020,3999385";
    const std::string lonlat = "coordinates=15.0113372,36.1391729";
    struct Case {
        std::vector<std::string> args;
        bool describes;                        // on stdout
        bool warns;                            // a warning, which --quiet keeps
        const char *verbose_only;              // in the messages only --verbose adds, or null
        std::vector<std::string> before = {};  // run first, every time
    };
    // Commands that print a description say nothing else, while the others report their work on
    // stderr. The render and run cases write the same file again in each round, which must not
    // count as a mistake.
    const Case cases[] = {
        {{"list"}, true, false, nullptr},
        {{"info", "terrain"}, true, false, nullptr},
        {{"region"}, true, false, nullptr},
        {{"region", "map=terrain"}, true, false, nullptr},
        {{"init", fresh, "--from", file("terrain.tif")}, false, false, nullptr},
        // Cells that are not the region's.
        {{"import", file("terrain.tif"), "name=coarse", "res=80", "--overwrite"},
         false,
         true,
         nullptr},
        {{"export", "terrain", file("out.tif")}, false, false, nullptr},
        {{"mapset", "fresh"}, false, false, nullptr},
        {{"remove", "gone"}, false, false, nullptr, {"import", file("terrain.tif"), "name=gone"}},
        {{"render", "terrain", file("terrain.png")}, false, false, nullptr},
        {{"run", file("terrain.tif"), file("view.tif"), observer}, false, false, nullptr},
        {{"run", file("terrain.tif"), file("view.tif"), "-l", lonlat},
         false,
         false,
         "Longitude and latitude"},
    };
    for (const Case &c : cases) {
        std::string text;
        for (const std::string &arg : c.args) text += arg + " ";
        SCOPED_TRACE(text);
        std::map<std::string, RunResult> runs;
        // Each run finds the workspace as the first did.
        auto run_after_before = [&](const std::vector<std::string> &flags) {
            // The init case makes fresh as a workspace and the mapset case makes it as a mapset in
            // the current one, so both are cleared. remove_all does not mind a path that is not
            // there.
            fs::remove_all(fresh);
            fs::remove_all(ws_dir_ + "/fresh");
            // remove uses its map up, so the map has to be imported again before each run.
            if (!c.before.empty()) {
                EXPECT_EQ(ws(c.before).status, 0);
            }
            std::vector<std::string> args = c.args;
            args.insert(args.end(), flags.begin(), flags.end());
            return ws(args);
        };
        for (const char *level : {"", "--quiet", "--verbose"}) {
            // The empty level stands for no flag at all; passing it on as an empty argument would
            // be a different command line.
            runs[level] = run_after_before(*level ? std::vector<std::string>{level}
                                                  : std::vector<std::string>{});
            ASSERT_EQ(runs[level].status, 0) << level << ":\n" << runs[level].err;
        }
        // Standard output must not depend on the level, and the three texts of stderr are compared
        // with one another, so no message has to be spelled out here.
        const RunResult &plain = runs[""], &quiet = runs["--quiet"], &verbose = runs["--verbose"];
        EXPECT_EQ(!plain.out.empty(), c.describes) << plain.out;
        EXPECT_EQ(quiet.out, plain.out);
        EXPECT_EQ(verbose.out, plain.out);
        EXPECT_EQ(!warnings_in(plain.err).empty(), c.warns) << plain.err;
        // Equality works both ways: --quiet drops the progress and adds or loses no warning.
        EXPECT_EQ(quiet.err, warnings_in(plain.err));
        // A command that describes nothing must at least report something, otherwise the check of
        // --quiet above would prove nothing.
        if (!c.describes) {
            EXPECT_NE(plain.err, warnings_in(plain.err)) << "no messages to quiet";
        }
        if (c.verbose_only) {
            EXPECT_EQ(plain.err.find(c.verbose_only), std::string::npos) << plain.err;
            EXPECT_NE(verbose.err.find(c.verbose_only), std::string::npos) << verbose.err;
            // Apart from the lines that hold the expected words, --verbose may add nothing.
            EXPECT_EQ(without_lines_of(verbose.err, c.verbose_only), plain.err);
        } else {
            EXPECT_EQ(verbose.err, plain.err);
        }

        // The commands are good in themselves, so the pair of flags is the only reason to refuse
        // them. The checks on fresh show that the refusal came before any directory was made.
        const RunResult refused = run_after_before({"--quiet", "--verbose"});
        EXPECT_TRUE(fails_in_one_line(refused));
        EXPECT_NE(refused.err.find("--quiet and --verbose cannot be given together"),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(ws_dir_ + "/fresh"));
    }
    // The remove case imported gone again just before its refused run, so the map must still be
    // there.
    EXPECT_TRUE(fs::exists(ws_dir_ + "/base/maps/gone.tif")) << "the refused remove removed";

    // Errors stay, alone, whether before any work or after its progress.
    write_terrain(file("big.tif"), 300, 300);
    ASSERT_EQ(ws({"import", file("big.tif")}).status, 0);
    // info, the init of a workspace that is already full and the run with an observer far off the
    // terrain fail for their arguments, the export when its file reaches 20000 bytes. With --quiet
    // no progress goes before the error, so the stricter one-line check fits here.
    for (const RunResult &failed : {
             ws({"info", "missing", "--quiet"}),
             ws({"init", ws_dir_, "--quiet"}),
             ws({"run", file("terrain.tif"), file("view.tif"), "coordinates=1,2", "--quiet"}),
             ws_on_full_disk({"export", "big", file("big_out.tif"), "--quiet"}, 20000),
         })
        EXPECT_TRUE(fails_in_one_line(failed));
}

// The first child process of pid, or -1.
pid_t first_child(pid_t pid) {
    // Linux lists the children of a thread in this file, separated by blanks; the task with the
    // same number as the process is its main thread.
    std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::ifstream in(path);
    long child = -1;
    in >> child;
    // An empty list and a file that could not be opened both leave the stream failed, which is
    // taken as no child yet.
    return in ? static_cast<pid_t>(child) : -1;
}

TEST_F(WorkspaceTool, RunWritesTheLineOfSightOnTheInputsGrid) {
    // There is no init here: run works without a workspace of the user's, in one it makes for
    // itself.
    write_terrain(file("terrain.tif"));
    // The observer in the cell of row 20, column 25.
    const std::string observer = "coordinates=" + std::to_string(500000 + 25 * 40 + 20) + "," +
                                 std::to_string(4000000 - 20 * 30 - 15);
    const std::string out = file("view.tif");
    RunResult run = ws({"run", file("terrain.tif"), out, observer, "obs_elev=10"});
    ASSERT_EQ(run.status, 0) << run.err;

    RasterFile input = read_raster(file("terrain.tif"));
    RasterFile view = read_raster(out);
    ASSERT_EQ(view.rows, 40);
    ASSERT_EQ(view.cols, 50);
    // The six numbers of the transform give the origin, the cell size and the rotation, so
    // equality puts the result on the very same grid.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(view.transform[i], input.transform[i]) << i;
    OGRSpatialReference in_srs, out_srs;
    in_srs.importFromWkt(input.wkt.c_str());
    ASSERT_EQ(out_srs.importFromWkt(view.wkt.c_str()), OGRERR_NONE) << view.wkt;
    // The systems are compared by meaning, as the two WKT texts need not be spelled alike.
    EXPECT_TRUE(out_srs.IsSame(&in_srs));
    EXPECT_TRUE(view.nodata.has_value());
    // Cells are stored row by row, 50 to a row, so this is the observer's own cell, which holds
    // 180.
    EXPECT_EQ(view.cells[20 * 50 + 25], 180.0);
    int visible = 0, hidden = 0;
    // Hidden cells are null and read as NaN. The terrain must give both kinds, or a result that is
    // all null or all visible would pass.
    for (double cell : view.cells) (std::isnan(cell) ? hidden : visible)++;
    EXPECT_GT(visible, 1);
    EXPECT_GT(hidden, 0);

    std::unique_ptr<GDALDataset> ds(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
    const char *title = ds->GetMetadataItem("TITLE");
    ASSERT_NE(title, nullptr);
    // The title gives obs_elev with two decimals, which shows that the option reached the module.
    EXPECT_EQ(std::string(title).rfind("Line of sight 10.00m above", 0), 0u) << title;

    // The throw-away workspace is gone.
    EXPECT_TRUE(fs::is_empty(run_tmp_));
}

// run writes OUT as the rows are made: when the disk fills up meanwhile it
// ends in one error that names OUT, and leaves neither OUT nor its scratch.
TEST_F(WorkspaceTool, RunOnAFullDiskLeavesNoResult) {
    write_terrain(file("big.tif"), 300, 300);
    const std::string out = file("view.tif");
    // The middle of the cell in row 150, column 150, at 506020, 3995485, which is in the centre of
    // the 300 by 300 terrain.
    const std::string observer = "coordinates=" + std::to_string(500000 + 150 * 40 + 20) + "," +
                                 std::to_string(4000000 - 150 * 30 - 15);
    const RunResult run =
        ws_on_full_disk({"run", file("big.tif"), out, observer, "--quiet"}, 20000);
    EXPECT_TRUE(fails_in_one_line(run));
    EXPECT_NE(run.err.find("Cannot write " + out + ": "), std::string::npos) << run.err;
    // The result is prepared beside OUT under a hidden name that begins with .view.tif, so a
    // leftover would be found here and not in run_tmp_.
    for (const auto &entry : fs::directory_iterator(tmp_.path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".view.tif", 0), std::string::npos)
            << entry.path();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::is_empty(run_tmp_));
}

TEST_F(WorkspaceTool, RunPassesOnTheModulesFailureAndCleansUp) {
    write_terrain(file("terrain.tif"));
    const std::string out = file("view.tif");
    // The first fails on where the observer stands, the second on the text of an option and the
    // third on an option that is absent, so the failures come from different checks.
    const std::vector<std::vector<std::string>> failures = {
        {"coordinates=100,100"},                       // outside the region
        {"coordinates=500500,3999500", "obs_elev=x"},  // not a number
        {},                                            // no observer
    };
    for (const auto &options : failures) {
        std::vector<std::string> args = {"run", file("terrain.tif"), out};
        args.insert(args.end(), options.begin(), options.end());
        RunResult run = ws(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("ERROR: "), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
        // The throw-away workspace has to go on the way out of a failure too.
        EXPECT_TRUE(fs::is_empty(run_tmp_));
    }
}

TEST_F(WorkspaceTool, RunInterruptedWhileTheEngineWorksRemovesEverything) {
    // Big enough that the reference engine is still at work when the signal
    // comes, however soon the run starts and however busy the machine (it
    // takes some seconds here, and is cut short).
    write_terrain(file("terrain.tif"), 801, 801);
    const std::string out = file("view.tif");
    const std::string observer = "coordinates=" + std::to_string(500000 + 400 * 40 + 20) + "," +
                                 std::to_string(4000000 - 400 * 30 - 15);
    // Started by hand because the test needs the pid, both to find the worker and to send the
    // signal.
    pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
        setenv("LOOKOUT_ENGINE", "reference", 1);
        setenv("TMPDIR", run_tmp_.c_str(), 1);
        unsetenv("LOOKOUT_MAPSET");
        // A signal that is ignored stays ignored across exec, so the default is restored in case
        // the test runner ignores SIGTERM.
        signal(SIGTERM, SIG_DFL);
        execl(lookout_ws_bin(), "lookout-ws", "run", file("terrain.tif").c_str(), out.c_str(),
              observer.c_str(), "max_dist=100000", "--quiet", static_cast<char *>(nullptr));
        // Reached only if exec failed; 127 is what a shell gives for a command it cannot find.
        _exit(127);
    }
    // lookout-ws does the work in a child of its own, which writes the
    // result beside OUT, in a hidden directory, while the module's engine
    // works.
    const auto writing = [&] {
        for (const auto &entry : fs::directory_iterator(fs::path(out).parent_path()))
            if (entry.path().filename().string().rfind(".view.tif.", 0) == 0) return true;
        return false;
    };
    pid_t worker = -1;
    // Waits until the worker is known and the result has been begun, for at most 2000 rounds of 5
    // ms, about ten seconds. A signal sent earlier would find nothing to clean up.
    for (int i = 0; i < 2000 && (worker < 0 || !writing()); ++i) {
        if (worker < 0) worker = first_child(tool);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(worker, 0) << "the worker never started";
    ASSERT_TRUE(writing()) << "the result was never begun";
    // The signal goes to lookout-ws alone, which has to stop its worker itself.
    kill(tool, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    ASSERT_TRUE(WIFEXITED(status));
    // The tool exits normally with 128 + 15 = 143, the status a shell reports for SIGTERM, and is
    // not killed outright, as it could then remove nothing.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    // Signal 0 delivers nothing and just asks whether the process exists. A child that had ended
    // but was not reaped would still count as existing.
    EXPECT_NE(kill(worker, 0), 0) << "the worker outlived lookout-ws";
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(writing()) << "the result's scratch directory is still there";
    EXPECT_TRUE(fs::is_empty(run_tmp_));
}

// An export replaces a file only with a complete one: on a full disk the
// earlier file stays as it was and nothing else is left beside it.  A link
// at the target is followed, and a format of several files gets them all.
TEST_F(WorkspaceTool, ExportReplacesAFileOnlyWhenComplete) {
    init_utm33();
    write_terrain(file("terrain.tif"), 300, 300);
    ASSERT_EQ(ws({"import", file("terrain.tif")}).status, 0);
    const std::string out_dir = file("out");
    // The output gets a directory of its own, so that the listings below show exactly what export
    // leaves.
    fs::create_directory(out_dir);
    const std::string out = out_dir + "/view.tif";
    std::ofstream(out) << "an earlier file\n";

    RunResult full = ws_on_full_disk({"export", "terrain", out}, 20000);
    EXPECT_TRUE(ends_in_one_error(full));
    EXPECT_EQ(bytes_of(out), "an earlier file\n");
    // The unfinished export must not stay behind under another name.
    EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"view.tif"});

    // The link is relative and resolves inside out_dir, to view.tif.
    fs::create_symlink("view.tif", out_dir + "/link.tif");
    ASSERT_EQ(ws({"export", "terrain", out_dir + "/link.tif"}).status, 0);
    // The link has to survive and the file behind it to receive the cells; replacing the link by a
    // new file would leave view.tif with its old text.
    EXPECT_TRUE(fs::is_symlink(out_dir + "/link.tif"));
    EXPECT_EQ(read_raster(out).cells, read_raster(file("terrain.tif")).cells);

    ASSERT_EQ(ws({"export", "terrain", out_dir + "/view.img", "format=ENVI"}).status, 0);
    // ENVI keeps its header and its metadata in files of their own, and these must reach the
    // target directory together with the data. The two earlier names are still there.
    EXPECT_EQ(names_in(out_dir), (std::vector<std::string>{"link.tif", "view.hdr", "view.img",
                                                           "view.img.aux.xml", "view.tif"}));
    EXPECT_EQ(read_raster(out_dir + "/view.img").cells, read_raster(file("terrain.tif")).cells);
}

// run never writes over what it reads, whatever the name given, neither the
// result nor its picture.
TEST_F(WorkspaceTool, RunRefusesToWriteOverItsInput) {
    write_terrain(file("terrain.tif"));
    // The mask has the grid size of the terrain, 40 by 50 cells, and is an input as well when it
    // is given as patt_map.
    write_raster(file("mask.tif"), GDT_Int16, 40, 50, std::vector<double>(2000, 1.0), std::nullopt);
    // A comparison of path texts would miss both: the soft link has to be resolved, and the hard
    // link is a second name of the same file.
    fs::create_symlink(file("terrain.tif"), file("soft.tif"));
    fs::create_hard_link(file("terrain.tif"), file("hard.tif"));
    const std::string terrain = bytes_of(file("terrain.tif"));
    const std::string observer = "coordinates=501020,3999385";
    fs::create_symlink(file("terrain.tif"), file("picture.png"));
    // The first element is OUT, an optional second one a further argument. In the last case OUT is
    // a new file and the picture is what would land on the terrain.
    const std::vector<std::vector<std::string>> outputs = {
        {file("terrain.tif")},
        {file("soft.tif")},
        {file("hard.tif")},
        {file("mask.tif")},
        {file("new.tif"), "render=" + file("picture.png")}};
    for (const auto &out : outputs) {
        SCOPED_TRACE(out.back());
        std::vector<std::string> args = {"run", file("terrain.tif"), out[0], observer,
                                         "patt_map=" + file("mask.tif")};
        if (out.size() > 1) args.push_back(out[1]);
        RunResult run = ws(args);
        EXPECT_TRUE(fails_in_one_line(run));
        // The same wording is expected for the terrain, the mask and the picture.
        EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(run_tmp_));
    }
    // The bytes and not just the cells are compared, so a rewrite with equal values would show as
    // well.
    EXPECT_EQ(bytes_of(file("terrain.tif")), terrain);
    EXPECT_EQ(read_raster(file("mask.tif")).cells, std::vector<double>(2000, 1.0));
}

// Imports of one name at the same time: without --overwrite one of them
// makes the map and the other fails; with it, the map is one file's whole.
TEST_F(WorkspaceTool, ConcurrentImportsOfOneName) {
    init_utm33();
    const std::string sources[] = {file("a.tif"), file("b.tif")};
    // Both sources are 600 by 600, so a map mixed from the two would still have a valid shape, and
    // the cells alone would give it away.
    write_terrain(sources[0], 600, 600);
    write_raster(sources[1], GDT_Float32, 600, 600, std::vector<double>(360000, 7.0), std::nullopt);
    const std::vector<double> cells[] = {read_raster(sources[0]).cells,
                                         read_raster(sources[1]).cells};
    for (int pair = 0; pair < 6; pair++) {
        // The even rounds use new names m0, m2 and m4, so that the map does not exist beforehand.
        // The odd ones share "both", which is new in the first of them and replaced in the others.
        const bool overwrite = pair % 2 == 1;
        const std::string name = overwrite ? "both" : "m" + std::to_string(pair);
        SCOPED_TRACE(name);
        std::vector<std::unique_ptr<lookout_test::StartedProgram>> imports;
        for (const std::string &source : sources) {
            std::vector<std::string> args = {"import", source, "name=" + name};
            if (overwrite) args.push_back("--overwrite");
            // Both programs are started before either is waited for, since otherwise the imports
            // would run one after the other.
            imports.push_back(
                std::make_unique<lookout_test::StartedProgram>(lookout_test::ProgramRun{
                    lookout_ws_bin(), args, {{"LOOKOUT_WORKSPACE", ws_dir_}}}));
        }
        RunResult a = imports[0]->wait(), b = imports[1]->wait();
        if (overwrite) {
            // Neither import may fail, so both statuses have to be 0.
            EXPECT_EQ(a.status + b.status, 0) << a.err << b.err;
        } else {
            // A sum of 1 means that one import succeeded and the other ended with status 1.
            EXPECT_EQ(a.status + b.status, 1) << a.err << b.err;
            EXPECT_TRUE(ends_in_one_error(a.status ? a : b));
        }
        // The history says which file the map came from; its cells must agree.
        const int from =
            ws({"info", name}).out.find("imported from " + sources[1]) != std::string::npos;
        EXPECT_EQ(read_raster(ws_dir_ + "/base/maps/" + name + ".tif").cells, cells[from]);
    }
}

// Maps that were damaged since they were made say so, naming the file;
// an import that cannot fit the disk is refused before any cell is copied.
TEST_F(WorkspaceTool, DamagedMapsAndImportsTooLargeForTheDisk) {
    init_utm33();
    write_terrain(file("terrain.tif"), 300, 300);
    ASSERT_EQ(ws({"import", file("terrain.tif"), "--region"}).status, 0);
    const std::string map = ws_dir_ + "/base/maps/terrain.tif";
    // The intact bytes are kept to repair the map after each round.
    const std::string whole = bytes_of(map);
    // The first size cuts the file near its beginning, the second leaves half of it in place, so
    // the damage is met at different depths.
    for (size_t size : {size_t{1000}, whole.size() / 2}) {
        SCOPED_TRACE(size);
        fs::resize_file(map, size);
        // Here the module is run directly on the maps of the workspace; its region was set by
        // --region at the import.
        RunResult run = lookout_test::run_program(
            lookout_bin(), {"input=terrain", "output=view", "coordinates=501020,3999385"},
            {{"LOOKOUT_WORKSPACE", ws_dir_}});
        EXPECT_TRUE(ends_in_one_error(run));
        EXPECT_NE(run.err.find(map + " is damaged or truncated"), std::string::npos) << run.err;
        // The stream is a temporary that closes the file at the end of the statement, so the next
        // round starts from a whole map.
        std::ofstream(map, std::ios::binary) << whole;
    }

    // A few lines of text that claim 10^14 cells without a source for them, so the test itself
    // needs hardly any disk space.
    std::ofstream(file("huge.vrt"))
        << "<VRTDataset rasterXSize=\"10000000\" rasterYSize=\"10000000\">\n"
           "  <SRS>EPSG:32633</SRS>\n"
           "  <GeoTransform>500000, 1, 0, 4000000, 0, -1</GeoTransform>\n"
           "  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n"
           "</VRTDataset>\n";
    RunResult huge = ws({"import", file("huge.vrt")});
    EXPECT_TRUE(fails_in_one_line(huge));
    // At four bytes a cell, 10^14 cells are 4 * 10^14 bytes, and divided by 2^40 that is 363.8
    // TiB.
    EXPECT_NE(
        huge.err.find("has 10000000 x 10000000 cells, which as a map may take up to 363.8 TiB"),
        std::string::npos)
        << huge.err;
    EXPECT_EQ(ws({"list"}).out, "terrain@base\n");
    // The refusal has to come before a scratch file is left, and the map imported earlier is still
    // the only one listed.
    EXPECT_TRUE(fs::is_empty(ws_dir_ + "/base/.scratch"));
}

}  // namespace
