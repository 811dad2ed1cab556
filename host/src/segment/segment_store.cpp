/*
 * The segment store: a matrix of fixed-size values in a file, cut into tiles
 * of which a few stay in memory.
 *
 * File layout: a 64-byte header (magic, rows, cols, tile rows, tile cols,
 * value length), then every tile in row-major tile order, each a full
 * srows x scols block even where it hangs over the grid's south or east edge.
 * Formatting sizes the file with ftruncate, so the tiles start as a hole that
 * costs no disk and no time; a tile that is still a hole is zero-filled in
 * memory instead of being read.
 *
 * Since the file grows as tiles are written, formatting and opening check
 * that the disk has room for every store of the process to fill up, and
 * opening that memory can hold the tiles, so that a region too large fails
 * at once, with the sizes, instead of far into the work.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "gis/free_space.h"
#include "gis/host_messages.h"
#include "lookout/gis.h"
#include "lookout/segment.h"

using lookout::host_text;
using lookout::size_text;

namespace {

constexpr char kMagic[8] = {'L', 'K', 'S', 'E', 'G', '0', '1', '\n'};
constexpr off_t kHeaderBytes = 64;

struct Header {
    char magic[8];
    int64_t nrows;
    int64_t ncols;
    int32_t srows;
    int32_t scols;
    int32_t len;
    char pad[kHeaderBytes - 8 - 2 * 8 - 3 * 4];
};
static_assert(sizeof(Header) == kHeaderBytes, "the header is 64 bytes on disk");

/* Reads or writes exactly n bytes at off, retrying after signals and partial
 * transfers; anything short of n bytes ends the process. */
void read_fully(int fd, void *buf, size_t n, off_t off, const char *what) {
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, off);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            G_fatal_error(lookout::host_text("Segment store: cannot read %s: %s"), what,
                          strerror(errno));
        if (got == 0)
            G_fatal_error(
                lookout::host_text("Segment store: cannot read %s: unexpected end of file"), what);
        p += got;
        n -= static_cast<size_t>(got);
        off += got;
    }
}

void write_fully(int fd, const void *buf, size_t n, off_t off, const char *what) {
    auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        ssize_t put = pwrite(fd, p, n, off);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0)
            G_fatal_error(lookout::host_text("Segment store: cannot write %s: %s"), what,
                          strerror(errno));
        if (put == 0)
            G_fatal_error(lookout::host_text("Segment store: cannot write %s: no space written"),
                          what);
        p += put;
        n -= static_cast<size_t>(put);
        off += put;
    }
}

int64_t div_up(int64_t a, int64_t b) { return (a + b - 1) / b; }

/* Bytes of one tile and of the whole file of a store of that shape; false
 * when they do not fit in a file offset. */
bool store_bytes(int64_t nrows, int64_t ncols, int64_t srows, int64_t scols, int64_t len,
                 int64_t &tile_bytes, int64_t &file_bytes) {
    int64_t ntiles;
    return !__builtin_mul_overflow(srows, scols, &tile_bytes) &&
           !__builtin_mul_overflow(tile_bytes, len, &tile_bytes) &&
           !__builtin_mul_overflow(div_up(nrows, srows), div_up(ncols, scols), &ntiles) &&
           !__builtin_mul_overflow(ntiles, tile_bytes, &file_bytes) &&
           !__builtin_add_overflow(file_bytes, int64_t{kHeaderBytes}, &file_bytes) &&
           static_cast<uint64_t>(tile_bytes) <= std::numeric_limits<size_t>::max();
}

/* A file system's free space against bytes that are still to be written to
 * it; fatal error naming both when they do not fit. */
void check_disk(int fd, uint64_t needed, const std::string &what) {
    std::optional<uint64_t> free = lookout::free_disk_bytes(fd);
    if (!free || needed <= *free) return;
    std::string dir = lookout::directory_of(fd);
    G_fatal_error(host_text("Segment store: %s needs %s of disk, but only %s is free in %s"),
                  what.c_str(), size_text(needed).c_str(), size_text(*free).c_str(),
                  dir.empty() ? host_text("its file system") : dir.c_str());
}

}  // namespace

struct SegmentStore {
    SegmentStore();
    ~SegmentStore();
    SegmentStore(const SegmentStore &) = delete;
    SegmentStore &operator=(const SegmentStore &) = delete;

    struct Slot {
        int64_t tile = -1; /* tile held, -1 for none */
        bool dirty = false;
        uint64_t used = 0; /* LRU stamp: larger is more recent */
        unsigned char *data = nullptr;
    };

    int fd = -1;
    int64_t nrows = 0, ncols = 0;
    int64_t srows = 0, scols = 0;
    int64_t len = 0;
    int64_t tiles_across = 0;
    int64_t ntiles = 0;
    size_t tile_bytes = 0;

    std::vector<unsigned char> memory; /* all slots' tiles, back to back */
    std::vector<Slot> slots;
    std::vector<int32_t> slot_of_tile; /* -1 when the tile is not in memory */
    std::vector<bool> on_disk;         /* false: the tile is still a hole */
    uint64_t clock = 0;

    /* The tile of the last access, so that a run of accesses within one tile
     * costs two compares.  Its origin starts far outside any grid, so the
     * first access always misses. */
    int64_t cur_r0 = std::numeric_limits<int64_t>::min() / 2;
    int64_t cur_c0 = std::numeric_limits<int64_t>::min() / 2;
    Slot *cur = nullptr;

    off_t tile_offset(int64_t tile) const {
        return kHeaderBytes + static_cast<off_t>(tile) * static_cast<off_t>(tile_bytes);
    }

    void write_back(Slot &s) {
        write_fully(fd, s.data, tile_bytes, tile_offset(s.tile), lookout::host_text("a tile"));
        on_disk[static_cast<size_t>(s.tile)] = true;
        s.dirty = false;
    }

    /* Makes the tile at tile row tr, tile col tc the current one, reading it
     * in if needed and evicting the least recently used tile. */
    Slot &load(int64_t tr, int64_t tc) {
        int64_t tile = tr * tiles_across + tc;
        int32_t idx = slot_of_tile[static_cast<size_t>(tile)];
        Slot *s;
        if (idx >= 0) {
            s = &slots[static_cast<size_t>(idx)];
        } else {
            /* nseg is small, so a linear scan for the oldest slot beats any
             * bookkeeping structure. */
            s = &slots[0];
            for (Slot &c : slots)
                if (c.used < s->used) s = &c;
            if (s->tile >= 0) {
                if (s->dirty) write_back(*s);
                slot_of_tile[static_cast<size_t>(s->tile)] = -1;
            }
            if (on_disk[static_cast<size_t>(tile)])
                read_fully(fd, s->data, tile_bytes, tile_offset(tile),
                           lookout::host_text("a tile"));
            else
                std::memset(s->data, 0, tile_bytes);
            s->tile = tile;
            s->dirty = false;
            slot_of_tile[static_cast<size_t>(tile)] = static_cast<int32_t>(s - slots.data());
        }
        s->used = ++clock;
        cur = s;
        cur_r0 = tr * srows;
        cur_c0 = tc * scols;
        return *s;
    }

    /* Address of cell (row, col) in memory, loading its tile when it is not
     * the current one. */
    unsigned char *cell(off_t row, off_t col) {
        /* Unsigned compares test both bounds of the current tile at once. */
        uint64_t dr = static_cast<uint64_t>(row - cur_r0);
        uint64_t dc = static_cast<uint64_t>(col - cur_c0);
        if (dr >= static_cast<uint64_t>(srows) || dc >= static_cast<uint64_t>(scols)) {
            if (row < 0 || row >= nrows || col < 0 || col >= ncols)
                G_fatal_error(
                    lookout::host_text(
                        "Segment store: cell (%lld, %lld) is outside the %lld x %lld store"),
                    static_cast<long long>(row), static_cast<long long>(col),
                    static_cast<long long>(nrows), static_cast<long long>(ncols));
            load(row / srows, col / scols);
            dr = static_cast<uint64_t>(row - cur_r0);
            dc = static_cast<uint64_t>(col - cur_c0);
        }
        return cur->data + (dr * static_cast<uint64_t>(scols) + dc) * static_cast<uint64_t>(len);
    }

    void check_row(off_t row) const {
        if (row < 0 || row >= nrows)
            G_fatal_error(
                lookout::host_text("Segment store: row %lld is outside the %lld rows of the store"),
                static_cast<long long>(row), static_cast<long long>(nrows));
    }

    /* Marks which tiles hold data in the file, walking its data extents; a
     * file system that cannot tell reports everything as data, which only
     * costs reads. */
    void find_written_tiles() {
        off_t end = tile_offset(ntiles);
        off_t off = kHeaderBytes;
        while (off < end) {
            off_t data = lseek(fd, off, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) return; /* only a hole from off on */
                std::fill(on_disk.begin(), on_disk.end(), true);
                return;
            }
            if (data >= end) return;
            off_t hole = lseek(fd, data, SEEK_HOLE);
            if (hole < 0 || hole > end) hole = end;
            int64_t first = (data - kHeaderBytes) / static_cast<off_t>(tile_bytes);
            int64_t last = div_up(hole - kHeaderBytes, static_cast<off_t>(tile_bytes));
            for (int64_t t = first; t < last && t < ntiles; t++)
                on_disk[static_cast<size_t>(t)] = true;
            off = hole;
        }
    }
};

namespace {

/* The stores open in this process, whose files may still grow. */
std::mutex open_stores_lock;
std::vector<const SegmentStore *> open_stores;

/* Bytes that the open stores on the file system of fd have still to write
 * before their files are whole. */
uint64_t bytes_still_to_write(int fd, int &stores) {
    struct stat here {};
    if (fstat(fd, &here) != 0) return 0;
    uint64_t bytes = 0;
    stores = 0;
    std::lock_guard<std::mutex> guard(open_stores_lock);
    for (const SegmentStore *s : open_stores) {
        struct stat st {};
        if (fstat(s->fd, &st) != 0 || st.st_dev != here.st_dev) continue;
        ++stores;
        int64_t allocated = static_cast<int64_t>(st.st_blocks) * 512;
        if (st.st_size > allocated) bytes += static_cast<uint64_t>(st.st_size - allocated);
    }
    return bytes;
}

}  // namespace

SegmentStore::SegmentStore() {
    std::lock_guard<std::mutex> guard(open_stores_lock);
    open_stores.push_back(this);
}

SegmentStore::~SegmentStore() {
    std::lock_guard<std::mutex> guard(open_stores_lock);
    open_stores.erase(std::find(open_stores.begin(), open_stores.end(), this));
}

SEGMENT::SEGMENT() = default;
SEGMENT::~SEGMENT() = default;

int Segment_format(int fd, off_t nrows, off_t ncols, int srows, int scols, int len) {
    if (nrows <= 0 || ncols <= 0 || srows <= 0 || scols <= 0 || len <= 0)
        G_fatal_error(
            lookout::host_text(
                "Segment store: illegal shape %lld x %lld, tiles %d x %d, value length %d"),
            static_cast<long long>(nrows), static_cast<long long>(ncols), srows, scols, len);
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.nrows = nrows;
    h.ncols = ncols;
    h.srows = srows;
    h.scols = scols;
    h.len = len;
    int64_t tile_bytes, size;
    if (!store_bytes(nrows, ncols, srows, scols, len, tile_bytes, size))
        G_fatal_error(host_text("Segment store: %lld x %lld values of %d bytes are more than a "
                                "file can hold"),
                      static_cast<long long>(nrows), static_cast<long long>(ncols), len);
    check_disk(fd, static_cast<uint64_t>(size),
               lookout::format(host_text("a store of %lld x %lld values of %d bytes"),
                               static_cast<long long>(nrows), static_cast<long long>(ncols), len));
    write_fully(fd, &h, sizeof h, 0, lookout::host_text("the store's header"));

    while (ftruncate(fd, size) != 0) {
        if (errno == EINTR) continue;
        G_fatal_error(lookout::host_text("Segment store: cannot size the file to %lld bytes: %s"),
                      static_cast<long long>(size), strerror(errno));
    }
    return 1;
}

int Segment_init(SEGMENT *seg, int fd, int nseg) {
    if (nseg <= 0)
        G_fatal_error(
            lookout::host_text("Segment store: %d tiles in memory is not a positive number"), nseg);
    Header h{};
    read_fully(fd, &h, sizeof h, 0, lookout::host_text("the store's header"));
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.nrows <= 0 || h.ncols <= 0 ||
        h.srows <= 0 || h.scols <= 0 || h.len <= 0)
        G_fatal_error("%s", host_text("Segment store: the file is not a segment store"));

    int64_t tile_bytes, file_bytes;
    if (!store_bytes(h.nrows, h.ncols, h.srows, h.scols, h.len, tile_bytes, file_bytes))
        G_fatal_error("%s", host_text("Segment store: the file is not a segment store"));

    auto s = std::make_unique<SegmentStore>();
    s->fd = fd;
    s->nrows = h.nrows;
    s->ncols = h.ncols;
    s->srows = h.srows;
    s->scols = h.scols;
    s->len = h.len;
    s->tiles_across = div_up(h.ncols, h.scols);
    s->ntiles = div_up(h.nrows, h.srows) * s->tiles_across;
    s->tile_bytes = static_cast<size_t>(tile_bytes);

    struct stat st {};
    if (fstat(fd, &st) != 0)
        G_fatal_error(lookout::host_text("Segment store: cannot examine the file: %s"),
                      strerror(errno));
    if (st.st_size < s->tile_offset(s->ntiles))
        G_fatal_error("%s", host_text("Segment store: the file is shorter than its shape needs "
                                      "(truncated?)"));

    int stores = 0;
    uint64_t to_write = bytes_still_to_write(fd, stores);
    check_disk(fd, to_write,
               stores > 1 ? lookout::format(host_text("filling the %d stores open at once"), stores)
                          : std::string(host_text("filling the store")));

    size_t n = static_cast<size_t>(std::min<int64_t>(nseg, s->ntiles));
    size_t memory_bytes;
    if (__builtin_mul_overflow(n, s->tile_bytes, &memory_bytes))
        memory_bytes = std::numeric_limits<size_t>::max();
    std::optional<uint64_t> available = lookout::available_memory_bytes();
    if (available && memory_bytes > *available)
        G_fatal_error(host_text("Segment store: keeping %zu of its tiles of %s in memory needs %s, "
                                "but only %s is available"),
                      n, size_text(s->tile_bytes).c_str(), size_text(memory_bytes).c_str(),
                      size_text(*available).c_str());
    try {
        s->memory.resize(memory_bytes);
    } catch (const std::exception &) { /* std::bad_alloc or std::length_error */
        G_fatal_error(host_text("Segment store: out of memory for %zu tiles of %s (%s in all)"), n,
                      size_text(s->tile_bytes).c_str(), size_text(memory_bytes).c_str());
    }
    s->slots.resize(n);
    for (size_t i = 0; i < n; i++) s->slots[i].data = s->memory.data() + i * s->tile_bytes;
    s->slot_of_tile.assign(static_cast<size_t>(s->ntiles), -1);
    s->on_disk.assign(static_cast<size_t>(s->ntiles), false);
    s->find_written_tiles();
    seg->store = std::move(s);
    return 1;
}

int Segment_get(SEGMENT *seg, void *buf, off_t row, off_t col) {
    SegmentStore &s = *seg->store;
    const unsigned char *p = s.cell(row, col);
    if (s.len == 4)
        std::memcpy(buf, p, 4); /* the usual case, a fixed-size move */
    else
        std::memcpy(buf, p, static_cast<size_t>(s.len));
    return 1;
}

int Segment_put(SEGMENT *seg, const void *buf, off_t row, off_t col) {
    SegmentStore &s = *seg->store;
    unsigned char *p = s.cell(row, col);
    if (s.len == 4)
        std::memcpy(p, buf, 4);
    else
        std::memcpy(p, buf, static_cast<size_t>(s.len));
    s.cur->dirty = true;
    return 1;
}

int Segment_get_row(SEGMENT *seg, void *buf, off_t row) {
    SegmentStore &s = *seg->store;
    s.check_row(row);
    auto *out = static_cast<unsigned char *>(buf);
    int64_t tr = row / s.srows;
    size_t in_tile = static_cast<size_t>((row - tr * s.srows) * s.scols * s.len);
    for (int64_t tc = 0; tc < s.tiles_across; tc++) {
        SegmentStore::Slot &t = s.load(tr, tc);
        int64_t run = std::min(s.scols, s.ncols - tc * s.scols);
        size_t bytes = static_cast<size_t>(run * s.len);
        std::memcpy(out, t.data + in_tile, bytes);
        out += bytes;
    }
    return 1;
}

int Segment_put_row(SEGMENT *seg, const void *buf, off_t row) {
    SegmentStore &s = *seg->store;
    s.check_row(row);
    auto *in = static_cast<const unsigned char *>(buf);
    int64_t tr = row / s.srows;
    size_t in_tile = static_cast<size_t>((row - tr * s.srows) * s.scols * s.len);
    for (int64_t tc = 0; tc < s.tiles_across; tc++) {
        SegmentStore::Slot &t = s.load(tr, tc);
        int64_t run = std::min(s.scols, s.ncols - tc * s.scols);
        size_t bytes = static_cast<size_t>(run * s.len);
        std::memcpy(t.data + in_tile, in, bytes);
        t.dirty = true;
        in += bytes;
    }
    return 1;
}

int Segment_flush(SEGMENT *seg) {
    SegmentStore &s = *seg->store;
    for (SegmentStore::Slot &t : s.slots)
        if (t.tile >= 0 && t.dirty) s.write_back(t);
    return 1;
}

int Segment_release(SEGMENT *seg) {
    seg->store.reset();
    return 1;
}
