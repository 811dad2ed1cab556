/* A plan run by the fast engine (run_fast.h). */
#include "run_fast.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <vector>

#include "eye.h"
#include "fast/engine.h"
#include "mode_table.h"
#include "result_values.h"
#include "text.h"
#include "window_rows.h"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

struct RunMemory::Grids {
    fast::GridBuffer<float> elev;
    fast::GridBuffer<uint8_t> excluded;
    std::vector<int32_t> pattern;
    fast::StateGrid state;
    fast::GridBuffer<uint32_t> needed;
    fast::GridBuffer<float> codes;
    fast::GridBuffer<unsigned char> values;
    Window box;
    const float *box_cells = nullptr;

    /* The start of window w's cells in the box, or null where the box does
     * not hold them. */
    const float *in_box(const Window &w) const {
        if (!box_cells || w.first_row < box.first_row || w.first_col < box.first_col ||
            w.first_row + w.rows > box.first_row + box.rows ||
            w.first_col + w.cols > box.first_col + box.cols)
            return nullptr;
        return box_cells + static_cast<size_t>(w.first_row - box.first_row) * box.cols +
               static_cast<size_t>(w.first_col - box.first_col);
    }
};

RunMemory::RunMemory() : grids_(std::make_unique<Grids>()) {}
RunMemory::~RunMemory() = default;

void RunMemory::use_box(const Window &box, const float *cells) {
    grids_->box = box;
    grids_->box_cells = cells;
}

namespace {

double seconds_since(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

/* The window's elevations (and pattern exclusions) from the sources, or
 * from grids' box where it holds them (unless t.elev borrows them there
 * already, in_place), the pattern's cells read into grids. */
void read_terrain(fast::Terrain &t, ElevationSource &elevation, PatternSource *pattern,
                  RunMemory::Grids &grids, bool in_place) {
    const fast::Window &w = t.window;
    if (!in_place) {
        t.elev.allocate(w.cells());
        if (const float *from = grids.in_box(w))
            for (int r = 0; r < w.rows; ++r)
                std::memcpy(&t.elev[static_cast<size_t>(r) * w.cols],
                            from + static_cast<size_t>(r) * grids.box.cols, sizeof(float) * w.cols);
        else
            elevation.read(w, t.elev.data());
    }
    const int threads = fast::engine_threads(t.run);
    std::atomic<bool> has_nan{false};
    fast::parallel_for(w.rows, threads, [&](int i) {
        const float *row = &t.elev[static_cast<size_t>(i) * w.cols];
        if (std::any_of(row, row + w.cols, [](float v) { return std::isnan(v); })) has_nan = true;
    });
    t.has_nan = has_nan;

    if (!pattern) {
        t.excluded.clear();
        return;
    }
    std::vector<int32_t> &cells = grids.pattern;
    cells.resize(w.cells());
    pattern->read(w, cells.data());
    t.excluded.allocate(w.cells());
    fast::parallel_for(w.rows, threads, [&](int i) {
        const size_t from = static_cast<size_t>(i) * w.cols;
        for (size_t k = from; k < from + w.cols; ++k)
            t.excluded[k] = cells[k] == 0 || cells[k] == INT32_MIN;
    });
}

/* The caller's feedback, remembering the share last reported, which the
 * writer repeats at its ticks. */
class TrackedFeedback : public Feedback {
public:
    explicit TrackedFeedback(Feedback &feedback) : feedback_(feedback) {}
    bool progress(double fraction) override {
        last_ = fraction;
        return feedback_.progress(fraction);
    }
    void message(const std::string &text) override { feedback_.message(text); }
    void debug(int level, const std::string &text) override { feedback_.debug(level, text); }
    double last() const { return last_; }

private:
    Feedback &feedback_;
    double last_ = 0.0;
};

/* The rows of the region into the sink, in order, in one or more goes:
 * the window's rows from their states, a band at a time on worker threads
 * that keep ahead of the calling thread, which hands them over in order;
 * the rows around the window, and the columns beside it, are null.  The
 * feedback is asked every tick; once it says stop, no more rows are made
 * or handed over, and cancelled() says so. */
class ResultWriter {
public:
    /* The band's cells in grids' codes and values; with release, the rows'
     * memory goes back to the system as they are written. */
    ResultWriter(const fast::Terrain &t, const fast::GridBuffer<uint32_t> *needed,
                 RunMemory::Grids &grids, bool release, RowSink &sink, TrackedFeedback &feedback)
        : t_(t),
          needed_(needed),
          sink_(sink),
          feedback_(feedback),
          codes_(grids.codes),
          values_(grids.values),
          release_(release),
          keep_codes_(sink.wants_codes()),
          plain_(!result_needs_cells(t.run) && !keep_codes_),
          last_tick_(Clock::now()) {
        const fast::Window &w = t.window;
        /* Bands small enough that the first is soon ready, that every
         * worker has a few of them and that all in hand fit in a few
         * megabytes, large enough that handing them over costs little; in
         * hand, one for each worker, the one being written, and one to
         * spare.  Their cells are written before they are read. */
        const int threads = fast::engine_threads(t.run);
        band_ = std::max(1, std::min((w.rows + 4 * threads - 1) / (4 * threads),
                                     (1 << 16) / std::max(w.cols, 1)));
        slots_ = std::max(1, std::min((w.rows + band_ - 1) / band_, threads + 2));
        band_cells_ = static_cast<size_t>(band_) * w.cols;
        codes_.allocate(slots_ * band_cells_);
        if (!plain_) values_.allocate(slots_ * band_cells_ * cell_bytes);
        rows_.resize(static_cast<size_t>(slots_) * band_);
    }

    /* The rows before region row end, the window's made on `threads`
     * workers from state; with while_deciding, only as many as are written
     * before every cell of state is decided, the rest left for the next
     * call. */
    void write_rows(const fast::StateGrid &state, int end, int threads,
                    bool while_deciding = false) {
        const fast::Window &w = t_.window;
        for (; next_ < std::min(end, w.first_row) && !cancelled(); ++next_) put_null(next_);
        const int first = next_, last = std::min(end, w.first_row + w.rows);
        const int bands = last > first ? (last - first + band_ - 1) / band_ : 0;
        const int written = fast::parallel_in_order(
            bands, threads, slots_,
            [&](int b, int slot) {
                if (cancelled()) return;
                const int from = first + b * band_, count = std::min(band_, last - from);
                for (int i = 0; i < count; ++i) {
                    const size_t cell =
                        static_cast<size_t>(slot) * band_cells_ + static_cast<size_t>(i) * w.cols;
                    rows_[static_cast<size_t>(slot) * band_ + i] = window_row(
                        t_, state, from + i, &codes_[cell],
                        plain_ ? nullptr : &values_[cell * cell_bytes], needed_, keep_codes_);
                }
            },
            [&](int b, int slot) {
                tick();
                if (cancelled()) return;
                const int from = first + b * band_, count = std::min(band_, last - from);
                for (int i = 0; i < count; ++i) {
                    const size_t k = static_cast<size_t>(slot) * band_ + i;
                    ResultRow row{from + i, w.first_col, w.cols, rows_[k], nullptr};
                    if (keep_codes_)
                        row.codes = &codes_[static_cast<size_t>(slot) * band_cells_ +
                                            static_cast<size_t>(i) * w.cols];
                    sink_.put(row);
                }
                release_before(from + count, state);
            },
            [&] { return while_deciding && state.decided(); });
        if (written < bands) {
            next_ = first + written * band_;
            return;
        }
        next_ = std::max(next_, last);
        for (; next_ < end && !cancelled(); ++next_) put_null(next_);
    }

    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    /* The region rows written so far. */
    int rows_written() const { return next_; }

private:
    void put_null(int row) { sink_.put({row, 0, 0, nullptr, nullptr}); }

    /* Asks the feedback whether to go on, once a tick. */
    void tick() {
        const Clock::time_point now = Clock::now();
        if (now - last_tick_ < std::chrono::milliseconds(Feedback::tick_ms)) return;
        last_tick_ = now;
        if (!feedback_.progress(feedback_.last())) cancelled_ = true;
    }

    /* A row once written is never read again: the rows north of the
     * observer are written once the sectors north of it are decided, and
     * the sectors south of it read none of them.  Their cells go back to
     * the system as they go out, so that the rows written meanwhile cost
     * no memory beside the southern sectors'. */
    void release_before(int row, const fast::StateGrid &state) {
        if (!release_) return;
        const size_t end = static_cast<size_t>(row - t_.window.first_row) * t_.window.cols;
        if (releases_.empty()) {
            releases_.emplace_back(t_.elev);
            releases_.push_back(state.release());
            if (needed_) releases_.emplace_back(*needed_);
            if (!t_.excluded.empty()) releases_.emplace_back(t_.excluded);
        }
        for (fast::GridRelease &r : releases_) r.before(end);
    }

    const fast::Terrain &t_;
    const fast::GridBuffer<uint32_t> *needed_;
    RowSink &sink_;
    TrackedFeedback &feedback_;
    fast::GridBuffer<float> &codes_;
    fast::GridBuffer<unsigned char> &values_;
    bool release_;
    bool keep_codes_;
    bool plain_;
    int band_ = 1, slots_ = 1;
    size_t band_cells_ = 0;
    std::vector<const void *> rows_;
    std::vector<fast::GridRelease> releases_;
    int next_ = 0; /* the next region row to write */
    std::atomic<bool> cancelled_{false};
    Clock::time_point last_tick_;
};

/* Decides the terrain's sectors and writes its rows (the eye set), in
 * grids' state, needed heights and bands. */
Outcome decide_and_write(const fast::Terrain &terrain, RunMemory::Grids &grids, bool release,
                         RowSink &sink, Feedback &caller, int threads) {
    TrackedFeedback feedback(caller);
    auto start = Clock::now();
    /* Modes that need heights keep, beside the states, what each hidden
     * cell's target needs. */
    fast::GridBuffer<uint32_t> &needed = grids.needed;
    const bool heights = mode_info(terrain.run.mode).needs_heights;
    ResultWriter writer(terrain, heights ? &needed : nullptr, grids, release, sink, feedback);
    /* The rows north of the observer are written while the southern
     * sectors are decided, on as many threads again as the sectors have:
     * the two share the cores, and what is left of the rows when the last
     * sector is done goes faster on all of them (at 4001 x 4001, in
     * alternating runs, 0.157 against 0.160 s with a quarter as many,
     * 0.153 against 0.156 s with half).  The rows not yet written when the
     * last sector is done are left for the writing after it, which has the
     * sweep's threads too, so that the sweep does not wait for them.  (All
     * the rows written after the sweep, it took 5 to 8 % less time, at
     * 4001 x 4001 and 8001 x 8001, 30 and 200 m above the ground, and the
     * whole run 2 to 4 % more.)  On one thread that would only take turns
     * with the sectors, and cost more for it. */
    std::function<void(const fast::StateGrid &)> north;
    if (threads > 1)
        north = [&](const fast::StateGrid &decided) {
            writer.write_rows(decided, terrain.run.row_viewpt, threads, true);
        };
    const fast::StateGrid &state = grids.state;
    fast::decide(terrain, grids.state, feedback, heights ? &needed : nullptr, north);
    if (writer.cancelled()) return cancelled_problem();
    feedback.debug(
        1, format_text("fast engine: sectors decided in %.3f s on %d threads%s",
                       seconds_since(start), threads,
                       threads > 1 ? ", the rows north of the observer written meanwhile" : ""));
    if (threads > 1)
        feedback.debug(2,
                       format_text("fast engine: %d of the %d rows north of the observer written "
                                   "while the sectors were decided",
                                   writer.rows_written(), terrain.run.row_viewpt));

    start = Clock::now();
    writer.write_rows(state, terrain.run.nrows, threads);
    if (writer.cancelled()) return cancelled_problem();
    feedback.debug(1, format_text("fast engine: result written in %.3f s", seconds_since(start)));
    return std::nullopt;
}

}  // namespace

Problem cancelled_problem() {
    return {Problem::Kind::cancelled, _("The line of sight was cancelled")};
}

std::string distance_message(const Plan &plan) {
    return format_text(_("Using maximum distance from the viewing point (meters): %f"),
                       plan.options.max_dist);
}

Outcome run_fast(const Plan &plan, ElevationSource &elevation, PatternSource *pattern,
                 RowSink &sink, Feedback &feedback, int threads, RunMemory *kept) {
    feedback.message(distance_message(plan));
    if (Outcome memory = memory_problem(plan)) return memory;
    SightRun run = plan.run;
    run.threads = threads;
    RunMemory own;
    RunMemory::Grids &grids = (kept ? *kept : own).grids();
    try {
        auto start = Clock::now();
        fast::Terrain terrain(run, plan.window);
        /* The terrain's grids are the kept ones, lent for the run, but for
         * elevations read in place in the box. */
        const float *in_box = grids.in_box(plan.window);
        const bool in_place = in_box && plan.window.cols == grids.box.cols;
        struct Lent {
            fast::Terrain &terrain;
            RunMemory::Grids &grids;
            bool elevations;
            ~Lent() {
                if (elevations) grids.elev = std::move(terrain.elev);
                grids.excluded = std::move(terrain.excluded);
            }
        } lent{terrain, grids, !in_place};
        if (in_place)
            terrain.elev.borrow(in_box, plan.window.cells());
        else
            terrain.elev = std::move(grids.elev);
        terrain.excluded = std::move(grids.excluded);
        read_terrain(terrain, elevation, plan.options.pattern ? pattern : nullptr, grids, in_place);
        feedback.debug(1, format_text("fast engine: window of %d x %d cells read in %.3f s",
                                      plan.window.rows, plan.window.cols, seconds_since(start)));

        if (std::string why = set_eye(run, terrain.elevation(0, 0), plan.options.obs_elev);
            !why.empty())
            return invalid(why);
        if (eye_is_cut(run)) feedback.message(eye_cut_message(run));
        terrain.set_eye(run);
        terrain.angles_read = run.mode == Mode::angle || run.vertical_limited || sink.wants_codes();
        return decide_and_write(terrain, grids, kept == nullptr, sink, feedback,
                                fast::engine_threads(run));
    } catch (const fast::Cancelled &) {
        return cancelled_problem();
    } catch (const fast::ThreadShortage &e) {
        return Problem{Problem::Kind::failed,
                       format_text(_("Cannot start %d threads for the fast engine (%s); set "
                                     "LOOKOUT_THREADS to fewer"),
                                   e.threads, e.what())};
    } catch (const std::system_error &e) {
        return Problem{Problem::Kind::failed,
                       format_text(_("Cannot start %d threads for the fast engine (%s); set "
                                     "LOOKOUT_THREADS to fewer"),
                                   fast::engine_threads(run), e.what())};
    } catch (const std::bad_alloc &) {
        return Problem{Problem::Kind::memory,
                       format_text(_("The line of sight ran out of memory for its %d x %d cells"),
                                   plan.window.rows, plan.window.cols)};
    }
}

}  // namespace core
