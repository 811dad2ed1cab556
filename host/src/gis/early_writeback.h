/*
 * Starting the write-out of a file to disk while it is still being written,
 * so that the sync that makes it durable at the end waits only for the last
 * part of it instead of the whole.
 */
#pragma once

#include <string>

namespace lookout {

class EarlyWriteback {
public:
    /* For the file at path; does nothing when the file cannot be opened. */
    explicit EarlyWriteback(const std::string &path);
    ~EarlyWriteback();
    EarlyWriteback(const EarlyWriteback &) = delete;
    EarlyWriteback &operator=(const EarlyWriteback &) = delete;

    /* Begins writing what the file has so far to disk and returns without
     * waiting for it; a hint, whose failure a later sync reports. */
    void start() const;

private:
    int fd_ = -1;
};

}  // namespace lookout
