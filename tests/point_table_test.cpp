// Point tables and the pairs as lines: how read_point_file finds a table's
// coordinates (by their usual names, by the columns named, in the
// coordinate system given or implied), maps its attributes and names the
// columns it leaves unread; what lookout-many says of a point outside the
// region; and the pairs layers of every format read back with OGR, each
// line from one observer to the other with the CSV table's row.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include "crs_wkt.h"
#include "fractal_terrain.h"
#include "paths.h"
#include "point_file.h"
#include "temp_dir.h"
#include "test_workspace.h"

using namespace lookout_test;

namespace {

// The region is 33 columns by 31 rows of 10 m, so x runs from 500000 to 500330 and y from 4099690
// to 4100000. The messages expected for a point outside the region spell out these numbers, so
// they must change together with these constants.
constexpr int kRows = 31, kCols = 33;
constexpr double kNorth = 4100000.0, kWest = 500000.0, kRes = 10.0;

// The half cell moves from the cell's west edge to its middle: column 7 gives 500075.
double centre_x(int col) { return kWest + (col + 0.5) * kRes; }
// Rows count southwards from the north edge, so y falls as the row grows: row 11 gives 4099885.
double centre_y(int row) { return kNorth - (row + 0.5) * kRes; }

// Twelve significant digits leave about ten decimals on a longitude near -87 degrees, an error of
// some hundredth of a millimetre on the ground. That is well inside the 1e-4 m the tests allow
// after the text is read back and moved.
std::string number_text(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", v);
    return text;
}

// A place of the grid as longitude and latitude, moved by OGR itself.
struct LonLat {
    double lon, lat;
};

// Transform works in place on the by-value parameters, so x and y go in as easting and northing
// and come out as longitude and latitude. A failure is recorded but doesn't stop the test, which
// then goes on with whatever x and y hold.
LonLat lonlat_of(double x, double y) {
    OGRSpatialReference utm, wgs84;
    utm.importFromEPSG(32616);
    wgs84.SetWellKnownGeogCS("WGS84");
    // Without the traditional order on both systems, OGR would follow the authority's axis order
    // and hand WGS 84 back as latitude first, which would swap the two members of the result.
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> t(OGRCreateCoordinateTransformation(&utm, &wgs84));
    EXPECT_TRUE(t && t->Transform(1, &x, &y));
    return {x, y};
}

const std::string &utm_wkt() {
    // Built on the first call and kept, so the returned reference stays good for the whole run.
    static const std::string wkt = crs_wkt("EPSG:32616");
    return wkt;
}

// The coordinate columns a table can have, and the point they hold.
class PointTables : public testing::Test {
protected:
    std::string table(const std::string &name, const std::string &text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a reader opens the path. A file of the same name is replaced, which lets a loop
        // of cases use one name.
        std::ofstream(tmp.file(name)) << text;
        return tmp.file(name);
    }

    // The workspace's system is the same UTM zone in each call, so a point that needs no move
    // keeps the numbers in its table. The returned text is the reason for refusal, and is empty
    // when the table was read.
    std::string read(const std::string &path, const many::PointFields &fields,
                     std::vector<many::ObserverPoint> &points, many::PointNotes &notes) {
        return many::read_point_file(path, utm_wkt(), fields, points, notes);
    }

    // A table of one row read with fields: false when it is refused, with a
    // reason that holds `problem`; else its one point, as a test expects.
    bool read_row(const std::string &name, const std::string &header, const std::string &row,
                  const many::PointFields &fields, const std::string &problem,
                  many::ObserverPoint &point, many::PointNotes &notes) {
        const std::string path = table(name, header + "\n" + row + "\n");
        std::vector<many::ObserverPoint> points;
        const std::string why = read(path, fields, points, notes);
        if (!problem.empty()) {
            // A table that is read although it should be refused fails here too: its reason is
            // empty, and a non-empty problem can't be found in it.
            EXPECT_NE(why.find(problem), std::string::npos) << why;
            return false;
        }
        EXPECT_EQ(why, "");
        EXPECT_EQ(points.size(), 1u);
        // The EXPECT above records a wrong count but lets the code run on, so this keeps points[0]
        // from being read out of an empty vector.
        if (points.size() != 1) return false;
        point = points[0];
        return true;
    }

    TempDir tmp;
};

many::PointFields fields_of(const std::string &x, const std::string &y, const std::string &crs) {
    // The members not set here keep their defaults, so the attribute columns are still looked up
    // by their usual names.
    many::PointFields f;
    f.x = x;
    f.y = y;
    f.crs = crs;
    return f;
}

TEST_F(PointTables, CoordinatesAreFoundByTheirNamesOrNamedAndTakenInTheirSystem) {
    const double x = centre_x(7), y = centre_y(11);
    const LonLat ll = lonlat_of(x, y);
    // Both pairs describe the same cell centre, so each case that is read must end at the same x
    // and y whichever pair its columns hold.
    const std::string xy = number_text(x) + "," + number_text(y);
    const std::string lonlat = number_text(ll.lon) + "," + number_text(ll.lat);
    // The row of each case holds the utm place in columns 1 and 2 where
    // projected is set, else its longitude and latitude; extra columns
    // hold the other pair.
    struct Case {
        std::string header, row;
        many::PointFields fields;
        bool moved;           // read as WGS 84
        std::string problem;  // empty: read
    };
    // Names no coordinate column and no system, so the reader has to choose both from the header
    // alone.
    const many::PointFields found;
    // A system that is given wins over the one the column names imply: x and y holding degrees are
    // moved under EPSG:4326, and lon and lat holding metres stay put under EPSG:32616. Naming a
    // pair settles a table that has two of them, and X matches a column x. In the refusals, a row
    // without a name column is called point 1, while a row with one goes by its name, mast.
    const Case cases[] = {
        {"x,y", xy, found, false, ""},
        {"X,Y", xy, found, false, ""},
        {"Easting,Northing", xy, found, false, ""},
        {"EAST,north", xy, found, false, ""},
        {"lon,lat", lonlat, found, true, ""},
        {"Long,Lat", lonlat, found, true, ""},
        {"LNG,lat", lonlat, found, true, ""},
        {"longitude,LATITUDE", lonlat, found, true, ""},
        {"a,b", xy, fields_of("a", "b", ""), false, ""},
        {"x,y,lon,lat", xy + "," + lonlat, fields_of("X", "y", ""), false, ""},
        {"x,y,lon,lat", lonlat + "," + xy, fields_of("x", "y", "EPSG:4326"), true, ""},
        {"x,y,lon,lat", xy + "," + lonlat, fields_of("lon", "lat", ""), true, ""},
        {"lon,lat", xy, fields_of("", "", "EPSG:32616"), false, ""},
        {"x,y,lon,lat", xy + "," + lonlat, found, false,
         "more than one pair of columns that could hold its coordinates (x/y, lon/lat)"},
        {"lon,y,name", xy + ",a", found, false,
         "has no coordinates: no geometry, and no pair of columns named x/y, easting/northing, "
         "lon/lat or longitude/latitude; its columns are lon, y, name"},
        {"a,b", xy, fields_of("a", "", ""), false, "give both"},
        {"x,y", xy, fields_of("x", "nope", ""), false,
         "has no column nope (y_field=); its columns are x, y"},
        {"x,y", xy, fields_of("", "", "no such system"), false,
         "points_crs=no such system is not a coordinate system GDAL reads"},
        {"x,y", "abc," + number_text(y), found, false, "Point <point 1>: x=abc is not a number"},
        {"x,y,name", "," + number_text(y) + ",mast", found, false,
         "Point <mast> of " + tmp.file("t.csv") + " has no coordinates"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header + " / " + c.fields.x + "," + c.fields.y + " " + c.fields.crs);
        many::ObserverPoint point;
        many::PointNotes notes;
        // Refused cases end here, as their point was not filled in.
        if (!read_row("t.csv", c.header, c.row, c.fields, c.problem, point, notes)) continue;
        EXPECT_NEAR(point.x, x, 1e-4);
        EXPECT_NEAR(point.y, y, 1e-4);
        // A point that was not moved leaves given_crs empty, so the system's name also tells
        // whether given_x and given_y are to be compared.
        EXPECT_EQ(point.given_crs, c.moved ? "WGS 84" : "");
        if (c.moved) {
            // Exact equality holds because the expected value goes through the same twelve digits
            // as the table. Comparing with ll.lon itself would fail on the digits the text
            // dropped.
            EXPECT_EQ(point.given_x, std::stod(number_text(ll.lon)));
            EXPECT_EQ(point.given_y, std::stod(number_text(ll.lat)));
        }
        EXPECT_NE(notes.read_as.find(c.moved ? "WGS 84, moved into the workspace's"
                                             : "in the workspace's coordinate system"),
                  std::string::npos)
            << notes.read_as;
    }
}

TEST_F(PointTables, AttributesComeFromTheColumnsNamedAndTheOthersAreNamedUnread) {
    const std::string place = number_text(centre_x(3)) + "," + number_text(centre_y(4));
    // Sets the four attribute columns and leaves the coordinate columns to be found by their
    // names.
    auto named = [](const std::string &name, const std::string &obs, const std::string &tgt,
                    const std::string &dist) {
        many::PointFields f;
        f.name = name;
        f.obs_elev = obs;
        f.tgt_elev = tgt;
        f.max_dist = dist;
        return f;
    };
    const many::PointFields defaults;
    struct Case {
        std::string header, row;
        many::PointFields fields;
        std::string name;
        // An empty optional stands for a value the table doesn't give, either because the column
        // is missing or because its cell is empty. That keeps it apart from a height of 0.
        std::optional<double> obs_elev, tgt_elev, max_dist;
        std::string unread;   // the columns the warning names; empty: no warning
        std::string problem;  // empty: read
    };
    // The third case maps the observer's height to the column height, so the table's own obs_elev
    // column goes unused and is the one named in the warning. The fourth shows that tgt_elev and
    // max_dist may be missing from the table and that an empty height gives no value, whereas the
    // misspelt hieght in the fifth is refused. A cell with text that is no number is refused as
    // well, not taken as empty.
    const Case cases[] = {
        {"x,y,name,obs_elev,tgt_elev,max_dist", place + ",mast,30,2,900", defaults, "mast", 30.0,
         2.0, 900.0, "", ""},
        {"NAME,x,y,Obs_Elev,height,owner", "mast," + place + ",30,12,me", defaults, "mast", 30.0,
         std::nullopt, std::nullopt, "height, owner", ""},
        {"site,x,y,height,target,reach,obs_elev", "mast," + place + ",30,2,900,5",
         named("site", "height", "target", "reach"), "mast", 30.0, 2.0, 900.0, "obs_elev", ""},
        {"x,y,height", place + ",", named("name", "height", "tgt_elev", "max_dist"), "point 1",
         std::nullopt, std::nullopt, std::nullopt, "", ""},
        {"x,y,height",
         place + ",30",
         named("name", "hieght", "tgt_elev", "max_dist"),
         "",
         {},
         {},
         {},
         "",
         "has no column hieght (obs_elev_field=); its columns are x, y, height"},
        {"x,y,height",
         place + ",tall",
         named("name", "height", "tgt_elev", "max_dist"),
         "",
         {},
         {},
         {},
         "",
         "Point <point 1>: height=tall is not a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        many::ObserverPoint point;
        many::PointNotes notes;
        if (!read_row("a.csv", c.header, c.row, c.fields, c.problem, point, notes)) continue;
        EXPECT_EQ(point.name, c.name);
        EXPECT_EQ(point.obs_elev, c.obs_elev);
        EXPECT_EQ(point.tgt_elev, c.tgt_elev);
        EXPECT_EQ(point.max_dist, c.max_dist);
        if (c.unread.empty()) {
            // The streamed text is evaluated only when the check fails, and then there is a
            // warning, so front() isn't called on an empty vector.
            EXPECT_TRUE(notes.warnings.empty()) << notes.warnings.front();
        } else {
            // Unread columns share one warning, with their names joined by commas in table order,
            // as in "height, owner". The ASSERT also guards the index below.
            ASSERT_EQ(notes.warnings.size(), 1u);
            EXPECT_NE(notes.warnings[0].find("Columns of " + tmp.file("a.csv") +
                                             " not read: " + c.unread + " ("),
                      std::string::npos)
                << notes.warnings[0];
        }
    }
}

// GeoJSON coordinates are in WGS 84, so the layer brings its own system. Giving nothing or the
// matching EPSG:4326 reads the point, while the differing EPSG:32616 is refused instead of
// overriding the layer.
TEST_F(PointTables, ALayersOwnCoordinateSystemStandsAndPointsCrsIsForATableWithoutOne) {
    const LonLat ll = lonlat_of(centre_x(5), centre_y(6));
    const std::string path =
        table("p.geojson",
              "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\","
              "\"properties\":{\"name\":\"mast\",\"height\":3},\"geometry\":{\"type\":"
              "\"Point\",\"coordinates\":[" +
                  number_text(ll.lon) + "," + number_text(ll.lat) + "]}}]}");
    // The list holds character pointers, and each is turned into a std::string here, so the
    // comparison with EPSG:32616 below compares text and not addresses.
    for (const std::string crs : {"", "EPSG:4326", "EPSG:32616"}) {
        SCOPED_TRACE(crs);
        std::vector<many::ObserverPoint> points;
        many::PointNotes notes;
        const std::string problem = read(path, fields_of("", "", crs), points, notes);
        if (crs == "EPSG:32616") {
            EXPECT_NE(problem.find("has a coordinate system of its own (WGS 84); points_crs= is "
                                   "for a table without one"),
                      std::string::npos)
                << problem;
            continue;
        }
        ASSERT_EQ(problem, "");
        ASSERT_EQ(points.size(), 1u);
        EXPECT_NEAR(points[0].x, centre_x(5), 1e-4);
        EXPECT_NEAR(points[0].y, centre_y(6), 1e-4);
        EXPECT_NE(notes.read_as.find("the points of its geometry, in WGS 84, moved"),
                  std::string::npos)
            << notes.read_as;
        // The height property isn't one of the usual attribute names, so it is reported unread
        // just like a table's column.
        ASSERT_EQ(notes.warnings.size(), 1u);
        EXPECT_NE(notes.warnings[0].find("not read: height ("), std::string::npos);
    }
}

// lookout-many over a small generated grid.
class ManyPoints : public testing::Test {
protected:
    // Each test gets a workspace of its own in the UTM zone the tables use, holding one elevation
    // map, dem, that covers the whole region.
    ManyPoints() : ws(utm_wkt()) {
        std::vector<float> dem = lookout::fractal_terrain(kRows, kCols, 17, 0.7, 40.0);
        for (float &z : dem) z += 200.0f;
        ws.add_fcell_map("dem", {kRows, kCols, kNorth, kWest, kRes, kRes}, dem, true);
    }

    RunResult many(const std::string &points, const std::vector<std::string> &options) {
        // The --overwrite lets one test run the program again onto the same output map and pairs
        // files. A test of what happens to files that already exist can't use this helper.
        std::vector<std::string> args = {"input=dem", "points=" + points, "output=many",
                                         "mode=observers", "--overwrite"};
        args.insert(args.end(), options.begin(), options.end());
        return run_program(lookout_many_bin(), args);
    }

    std::string table(const std::string &name, const std::string &text) {
        std::ofstream(tmp.file(name)) << text;
        return tmp.file(name);
    }

    TempDir tmp;
    TestWorkspace ws;
};

TEST_F(ManyPoints, LonLatColumnsRunAsTheirPlacesAndAPointOutsideIsToldInBothSystems) {
    // Each entry is row, then column, while the coordinates are written x first, so rc[1] goes to
    // centre_x and rc[0] to centre_y. The row also makes the name: r3, r20 and r15.
    const int cells[][2] = {{3, 4}, {20, 25}, {15, 9}};
    // The height column is in the second table only, to bring out the warning about columns not
    // read.
    std::string xy = "name,x,y\n", lonlat = "name,lon,lat,height\n";
    for (const auto &rc : cells) {
        const std::string name = "r" + std::to_string(rc[0]);
        const LonLat ll = lonlat_of(centre_x(rc[1]), centre_y(rc[0]));
        xy += name + "," + number_text(centre_x(rc[1])) + "," + number_text(centre_y(rc[0])) + "\n";
        lonlat += name + "," + number_text(ll.lon) + "," + number_text(ll.lat) + ",7\n";
    }
    // The point far, at 1, 2, is hundreds of kilometres off. It must be skipped with a warning
    // while the run still succeeds for the other three.
    RunResult run = many(table("xy.csv", xy + "far,1,2\n"), {});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("WARNING: Point <far> at 1, 2 lies outside the region (x 500000 to "
                           "500330, y 4099690 to 4100000); it is skipped"),
              std::string::npos)
        << run.err;
    // Read before the next run, which overwrites the same map.
    const std::vector<int> from_xy = ws.read_cell_map("many");

    run = many(table("ll.csv", lonlat + "far,-80.5,36.25,7\n"), {});
    ASSERT_EQ(run.status, 0) << run.err;
    // The maps must match cell for cell, which holds only if each longitude and latitude lands in
    // the same cell as its x and y, and if the skipped point leaves no trace in either run.
    EXPECT_EQ(from_xy, ws.read_cell_map("many"));
    EXPECT_NE(run.err.find(tmp.file("ll.csv") + ": the points of columns lon and lat, in WGS 84, "
                                                "moved into the workspace's coordinate system"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("WARNING: Columns of " + tmp.file("ll.csv") + " not read: height ("),
              std::string::npos)
        << run.err;
    // Goes in as longitude and latitude and comes out as easting and northing, the reverse of
    // lonlat_of. The place named in the warning is thus checked against OGR and not against a
    // number written down here.
    double x = -80.5, y = 36.25;
    {
        OGRSpatialReference utm, wgs84;
        utm.importFromEPSG(32616);
        wgs84.SetWellKnownGeogCS("WGS84");
        utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        std::unique_ptr<OGRCoordinateTransformation> t(
            OGRCreateCoordinateTransformation(&wgs84, &utm));
        ASSERT_TRUE(t && t->Transform(1, &x, &y));
    }
    char where[160];
    // The digits must agree with the program's message, since the text is searched for as it
    // stands; another precision here would miss it.
    std::snprintf(where, sizeof where, "it is at %.10g, %.10g in the workspace's", x, y);
    EXPECT_NE(run.err.find("WARNING: Point <far> at -80.5, 36.25 (WGS 84) lies outside the "
                           "region: " +
                           std::string(where) +
                           " coordinate system, and the region spans x 500000 to 500330, y "
                           "4099690 to 4100000; it is skipped"),
              std::string::npos)
        << run.err;
}

// A layer read back with OGR: its features' fields as text and its lines.
struct Feature {
    // A field that is unset or null is held as an empty text, the same as an empty cell of a CSV,
    // so rows of different formats can be compared directly.
    std::vector<std::string> fields;
    // The vertices as x, y in file order; empty when the feature has no line, as in the CSV table.
    std::vector<std::pair<double, double>> line;
};

struct Layer {
    std::vector<std::string> names;
    std::vector<Feature> features;
    std::unique_ptr<OGRSpatialReference> srs;
};

// Copies everything it needs out of the first layer, because the dataset and its layers are closed
// on return. A file that can't be opened is recorded as a failure and gives an empty layer, which
// the callers' size checks then stop on.
Layer read_layer(const std::string &path) {
    Layer out;
    GDALAllRegister();
    std::unique_ptr<GDALDataset> ds(
        GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    EXPECT_TRUE(ds) << path;
    if (!ds) return out;
    EXPECT_EQ(ds->GetLayerCount(), 1);
    OGRLayer *layer = ds->GetLayer(0);
    // The layer owns its spatial reference, so a copy is taken that outlives the dataset. A layer
    // without one leaves srs null.
    if (layer->GetSpatialRef())
        out.srs = std::make_unique<OGRSpatialReference>(*layer->GetSpatialRef());
    OGRFeatureDefn *defn = layer->GetLayerDefn();
    for (int i = 0; i < defn->GetFieldCount(); ++i)
        out.names.push_back(defn->GetFieldDefn(i)->GetNameRef());
    for (auto &f : *layer) {
        Feature feature;
        for (int i = 0; i < defn->GetFieldCount(); ++i)
            feature.fields.push_back(f->IsFieldSetAndNotNull(i) ? f->GetFieldAsString(i) : "");
        // Flattening the type drops any Z or M from it, so a line with heights would still count
        // as a line.
        if (const OGRGeometry *g = f->GetGeometryRef();
            g && wkbFlatten(g->getGeometryType()) == wkbLineString)
            for (const OGRPoint &p : *g->toLineString())
                feature.line.push_back({p.getX(), p.getY()});
        out.features.push_back(feature);
    }
    return out;
}

// An empty text becomes NAN, which equals nothing, so a value missing from a layer fails its
// comparison. std::stod would throw on it and end the test.
double number_of(const std::string &text) { return text.empty() ? NAN : std::stod(text); }

TEST_F(ManyPoints, PairsAsLinesHoldTheTablesRowsFromObserverToObserver) {
    struct Place {
        std::string name;
        double x, y;
    };
    // Given off their cells' centres, and a name a CSV quotes.
    const std::vector<Place> places = {
        {"north \"mast\", old", centre_x(4) + 2.5, centre_y(3) - 1.25},
        {"south", centre_x(25), centre_y(27)},
        {"beside", centre_x(5), centre_y(3)},
        {"west", centre_x(1) - 4.0, centre_y(16)}};
    std::string csv = "name,x,y,obs_elev\n";
    // Inside a quoted CSV field a quote is written twice, so the first name is spelled out again
    // with doubled quotes, and its comma needs the quoting too. What the program writes must come
    // back as the plain name in places.
    for (const Place &p : places)
        csv += "\"" + std::string(p.name == places[0].name ? "north \"\"mast\"\", old" : p.name) +
               "\"," + number_text(p.x) + "," + number_text(p.y) + ",6\n";
    const std::string points = table("masts.csv", csv);
    RunResult run = many(points, {"freq=900", "pairs=" + tmp.file("pairs.csv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Layer table = read_layer(tmp.file("pairs.csv"));
    // Each pair stands once, not once per direction: four places give 4 * 3 / 2 = 6 rows.
    ASSERT_EQ(table.features.size(), places.size() * (places.size() - 1) / 2);
    const std::vector<std::string> columns = {"observer_a",   "observer_b", "a_sees_b",
                                              "b_sees_a",     "distance",   "least_clearance",
                                              "fresnel_share"};
    // Fatal on purpose, since the code below picks fields by position and relies on these seven
    // columns in this order.
    ASSERT_EQ(table.names, columns);
    // Checks that the terrain gives the table at least one empty clearance, one pair in sight and
    // one hidden. Without all three, the comparison with the other formats could pass without
    // testing how an empty or a 0 is written.
    bool unknown_clearance = false, seen = false, hidden = false;
    for (const Feature &f : table.features) {
        unknown_clearance |= f.fields[5].empty();
        seen |= f.fields[2] == "1";
        hidden |= f.fields[2] == "0";
    }
    EXPECT_TRUE(unknown_clearance && seen && hidden);

    struct Format {
        std::string file;
        std::vector<std::string> files;  // beside it
        // A shapefile's dBASE table holds field names of at most ten characters, so
        // least_clearance and fresnel_share need shorter ones there. The other five names, such as
        // observer_a with exactly ten, fit as they are.
        std::string clearance, share;    // the two columns' names
    };
    const Format formats[] = {
        {"pairs.gpkg", {}, "least_clearance", "fresnel_share"},
        {"pairs.geojson", {}, "least_clearance", "fresnel_share"},
        {"Pairs.JSON", {}, "least_clearance", "fresnel_share"},
        {"pairs.shp", {"pairs.shx", "pairs.dbf", "pairs.prj"}, "clearance", "fresnel_sh"},
    };
    for (const Format &format : formats) {
        SCOPED_TRACE(format.file);
        const std::string path = tmp.file(format.file);
        // The points and options are those of the CSV run, so each row of that table is the
        // expected value for the line at the same index.
        run = many(points, {"freq=900", "pairs=" + path});
        ASSERT_EQ(run.status, 0) << run.err;
        for (const std::string &beside : format.files)
            EXPECT_TRUE(std::filesystem::exists(tmp.file(beside))) << beside;
        const Layer lines = read_layer(path);
        std::vector<std::string> names = columns;
        names[5] = format.clearance;
        names[6] = format.share;
        EXPECT_EQ(lines.names, names);
        // Must stop the test when the layer has no system, as the pointer is used just below.
        ASSERT_TRUE(lines.srs);
        OGRSpatialReference utm;
        utm.importFromEPSG(32616);
        EXPECT_TRUE(lines.srs->IsSame(&utm));
        ASSERT_EQ(lines.features.size(), table.features.size());
        // Counts through the pairs in the order they are written: 0-1, 0-2, 0-3, 1-2, 1-3, 2-3 for
        // k from 0 to 5. The sizes checked above keep k within both layers.
        size_t k = 0;
        for (size_t a = 0; a < places.size(); ++a)
            for (size_t b = a + 1; b < places.size(); ++b, ++k) {
                SCOPED_TRACE(places[a].name + " to " + places[b].name);
                const Feature &line = lines.features[k], &row = table.features[k];
                EXPECT_EQ(line.fields[0], places[a].name);
                EXPECT_EQ(line.fields[1], places[b].name);
                EXPECT_EQ(line.fields[0], row.fields[0]);
                EXPECT_EQ(line.fields[1], row.fields[1]);
                // The two sight columns are compared as text, since 0 and 1 read the same in each
                // format.
                for (int i = 2; i < 4; ++i) EXPECT_EQ(line.fields[i], row.fields[i]);
                // Distance, clearance and share are compared as numbers, because formats may print
                // the same value with different digits. An empty cell must stay empty in the layer
                // and not turn into 0.
                for (int i = 4; i < 7; ++i) {
                    if (row.fields[i].empty())
                        EXPECT_EQ(line.fields[i], "");
                    else
                        EXPECT_DOUBLE_EQ(number_of(line.fields[i]), number_of(row.fields[i]));
                }
                ASSERT_EQ(line.line.size(), 2u);
                // The ends must be the very coordinates given, not the centres of their cells: the
                // first mast stands at 500047.5, 4099963.75 in a cell centred on 500045, 4099965.
                // Exact comparison works because these values survive the twelve-digit text
                // unchanged.
                EXPECT_EQ(line.line[0], std::make_pair(places[a].x, places[a].y));
                EXPECT_EQ(line.line[1], std::make_pair(places[b].x, places[b].y));
            }
    }
    // Only the targets are left: no files being built beside them.
    for (const auto &entry : std::filesystem::directory_iterator(tmp.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// The order of the program's checks matters here: a bad pairs target has to be found before the
// output map is made, so that a refused run leaves nothing behind.
TEST_F(ManyPoints, APairsFileThatCannotBeWrittenIsRefusedBeforeAMap) {
    const std::string points = table(
        "one.csv", "x,y\n" + number_text(centre_x(3)) + "," + number_text(centre_y(3)) + "\n" +
                       number_text(centre_x(9)) + "," + number_text(centre_y(9)) + "\n");
    // A shapefile is several files. Here old.shp itself is absent but its attribute table exists,
    // which must be enough to refuse the run.
    std::ofstream(tmp.file("old.dbf")) << "keep me";
    struct Case {
        std::string pairs, message;
    };
    const Case cases[] = {
        {tmp.file("pairs.xyz"), "no vector format GDAL writes makes files ending in .xyz"},
        {tmp.file("old.shp"), tmp.file("old.dbf") + " already exists; give --overwrite"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pairs);
        // Called directly and not through many(), whose --overwrite would permit replacing old.dbf
        // and so remove the refusal being tested.
        RunResult run = run_program(lookout_many_bin(), {"input=dem", "points=" + points,
                                                         "output=many", "pairs=" + c.pairs});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(ws.map_file("many")));
        EXPECT_FALSE(std::filesystem::exists(c.pairs));
    }
    // Reads the old file back after both runs, since a refusal that had already emptied or
    // replaced it would still give the expected message.
    std::ifstream kept(tmp.file("old.dbf"));
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

}  // namespace
