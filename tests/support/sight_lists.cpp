// Sector lists of sight points for the engine tests.
#include "sight_lists.h"

#include "reference/local_proto.h"

namespace lookout_test {

std::vector<Offset> offsets(const point *head) {
    std::vector<Offset> cells;
    for (const point *pt = head; pt != nullptr; pt = pt->next) cells.emplace_back(pt->x, pt->y);
    return cells;
}

// before starts as null, so the head's own previous must be null too; an empty list counts as
// consistent.
bool links_consistent(const point *head) {
    const point *before = nullptr;
    for (const point *pt = head; pt != nullptr; pt = pt->next) {
        if (pt->previous != before) return false;
        before = pt;
    }
    return true;
}

// Feeds the cells to make_list one at a time, carrying the head it returns into the next call.
point *build_list(const std::vector<Offset> &cells, SEGMENT *seg_in, int viewpt_elev, int quadrant,
                  int row_viewpt, int col_viewpt) {
    point *head = nullptr;
    // An Offset is (x, y) but make_list is given y first, hence second before first.
    for (const Offset &cell : cells)
        head = make_list(head, cell.second, cell.first, seg_in, viewpt_elev, quadrant, row_viewpt,
                         col_viewpt, 0, 0.0);
    // The loop reads pt->next at once, so an empty list has to be kept out; it stops at the last
    // point, which has no successor to link back.
    if (head != nullptr) {
        head->previous = nullptr;
        for (point *pt = head; pt->next != nullptr; pt = pt->next) pt->next->previous = pt;
    }
    return head;
}

}  // namespace lookout_test
