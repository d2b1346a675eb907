// 4 threads contending for one mutex whose guarded counter lies on a cache
// line of its own; one operation is one critical section of the group.
#include "contention.h"

const bench_workload workload = {"mutex_contended_4_apart", "critical section (4 threads, apart)",
                                 contention<4, true>::setup, contention<4, true>::run,
                                 contention<4, true>::teardown};
