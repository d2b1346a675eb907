// 1 thread(s) contending for one mutex; one operation is one critical
// section of the group.
#include "contention.h"

const bench_workload workload = {"mutex_contended_1", "critical section (1 threads)",
                                 contention<1>::setup, contention<1>::run, contention<1>::teardown};
