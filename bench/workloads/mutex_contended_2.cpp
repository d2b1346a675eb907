// 2 thread(s) contending for one mutex; one operation is one critical
// section of the group.
#include "contention.h"

const bench_workload workload = {"mutex_contended_2", "critical section (2 threads)",
                                 contention<2>::setup, contention<2>::run, contention<2>::teardown};
