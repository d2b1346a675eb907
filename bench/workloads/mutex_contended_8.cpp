// 8 thread(s) contending for one mutex; one operation is one critical
// section of the group.
#include "contention.h"

const bench_workload workload = {"mutex_contended_8", "critical section (8 threads)",
                                 contention<8>::setup, contention<8>::run, contention<8>::teardown};
