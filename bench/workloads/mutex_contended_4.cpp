// 4 thread(s) contending for one mutex; one operation is one critical
// section of the group.
#include "contention.h"

const bench_workload workload = {"mutex_contended_4", "critical section (4 threads)",
                                 contention<4>::setup, contention<4>::run, contention<4>::teardown};
