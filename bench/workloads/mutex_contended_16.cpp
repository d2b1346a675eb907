// 16 thread(s) contending for one mutex; one operation is one critical
// section of the group.
#include "contention.h"

const bench_workload workload = {"mutex_contended_16", "critical section (16 threads)",
                                 contention<16>::setup, contention<16>::run,
                                 contention<16>::teardown};
