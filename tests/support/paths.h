// Where the programs under test and the bundled data are.
#pragma once

const char *lookout_bin();
const char *lookout_many_bin();
const char *lookout_ws_bin();
const char *lookout_data_dir();
