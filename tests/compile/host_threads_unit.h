/*
 * Declares a host random value and a host thread counting check.
 */
#pragma once
long host_random_first_value();
bool host_threads_count_to(int total);
