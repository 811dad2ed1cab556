/* How many cores this process may run on. */
#pragma once

namespace lookout {

/* The cores this process may run on (taskset, cpusets), not all the
 * machine has: more threads than those only take turns. */
int usable_cores();

}  // namespace lookout
