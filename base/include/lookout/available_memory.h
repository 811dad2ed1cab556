/* How much memory a run can still count on, to refuse one that cannot fit
 * before it reads a cell. */
#pragma once

namespace lookout {

/* What /proc/meminfo calls available, within the address-space limit, in
 * bytes; 0 when unknown. */
double available_memory();

}  // namespace lookout
