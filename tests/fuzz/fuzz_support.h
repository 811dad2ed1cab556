// What the fuzz targets share: a workspace made once per process in a
// private temporary directory and current from then on, and a way to run
// host code on an input that the host may refuse.
#pragma once

#include <functional>
#include <string>

namespace lookout_fuzz {

// The workspace's directory (unreferenced: it takes a grid of any
// coordinate system), made on the first call.
const std::string &workspace();

// Runs work with fatal errors thrown instead of ending the process: an input
// the host refuses is no finding; a crash, a sanitizer report, a hang or a
// broken promise (abort()) is.
void refused_or_done(const std::function<void()> &work);

// Ends the process as a finding, with why, when a promise does not hold.
void require(bool promise, const char *why);

// Writes data to the file at path, replacing what is there.
void write_file(const std::string &path, const unsigned char *data, size_t size);

}  // namespace lookout_fuzz
