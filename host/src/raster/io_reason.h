/*
 * The system's reason for a write that failed, where the library that
 * failed (the TIFF library, GDAL) names only the step it was at ("Write
 * error at scanline ...", "IO error writing tag data"): a full disk says
 * so.
 */
#pragma once

#include <cpl_error.h>

#include <string>

namespace lookout {

/* Whether err is the system's failure to store data: no room left, a quota
 * or a file size limit reached, a device error, a read-only file system. */
bool is_io_errno(int err);

/* strerror(err) when is_io_errno(err), else fallback. */
std::string io_reason(int err, const std::string &fallback);

/* While it lives, notes the errno of the first failure GDAL reports on this
 * thread when it is the system's (GDAL reports right after the call that
 * failed); GDAL's last error is kept as ever. */
class GdalIoFailure {
public:
    GdalIoFailure();
    ~GdalIoFailure();
    GdalIoFailure(const GdalIoFailure &) = delete;
    GdalIoFailure &operator=(const GdalIoFailure &) = delete;

    /* The system's reason for the failure: the one noted, or no room left
     * on the file system that holds path; else fallback. */
    std::string reason(const std::string &path, const std::string &fallback) const;

private:
    static void note(CPLErr level, CPLErrorNum number, const char *msg);
    int error_ = 0;
};

}  // namespace lookout
