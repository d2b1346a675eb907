// What each signal number does by default and after its action has been
// taken.  A constant table: every thread and every call sees the same rows.
#include "signal/signal_state.h"

namespace tarnwell {

namespace {
constexpr std::uint8_t NO = 0;
constexpr std::uint8_t YES = 1;
// Default actions 0 and 1 both end the process; the table keeps the value
// each signal has always had.
constexpr std::int32_t DEFAULT_ENDS = DEFAULT_TERMINATES;
constexpr std::int32_t DEFAULT_ENDS_TOO = 1;
// After actions 1 and 2 both let delivery return.
constexpr std::int32_t AFTER_RETURNS = 2;
constexpr std::int32_t AFTER_RETURNS_TOO = 1;
}  // namespace

constinit const signal_table_row signal_table[SIGNAL_LIMIT + 1] = {
    {NO, "SIG0", DEFAULT_ENDS, AFTER_TERMINATES},
    {YES, "SIGHUP", DEFAULT_ENDS, AFTER_RETURNS},
    {YES, "SIGINT", DEFAULT_ENDS, AFTER_RETURNS},
    {YES, "SIGQUIT", DEFAULT_ENDS, AFTER_RETURNS},
    {YES, "SIGILL", DEFAULT_ENDS_TOO, AFTER_RETURNS_TOO},
    {YES, "SIGTRAP", DEFAULT_ENDS_TOO, AFTER_RETURNS_TOO},
    {YES, "SIGABRT", DEFAULT_ENDS, AFTER_TERMINATES},
    {YES, "SIGEMT", DEFAULT_ENDS, AFTER_TERMINATES},
    {YES, "SIGFPE", DEFAULT_ENDS_TOO, AFTER_RETURNS_TOO},
    {YES, "SIGKILL", DEFAULT_ENDS, AFTER_TERMINATES},
    {YES, "SIGBUS", DEFAULT_ENDS, AFTER_TERMINATES},
    {YES, "SIGSEGV", DEFAULT_ENDS_TOO, AFTER_RETURNS_TOO},
    {YES, "SIGSYS", DEFAULT_ENDS, AFTER_TERMINATES},
    {YES, "SIGPIPE", DEFAULT_ENDS, AFTER_RETURNS},
    {YES, "SIGALRM", DEFAULT_ENDS, AFTER_RETURNS},
    {YES, "SIGTERM", DEFAULT_ENDS_TOO, AFTER_RETURNS},
    {YES, "SIGUSR1", DEFAULT_IGNORES, AFTER_RETURNS},
    {YES, "SIGUSR2", DEFAULT_IGNORES, AFTER_RETURNS},
    {YES, "SIGCLD", DEFAULT_IGNORES, AFTER_RETURNS},
    {NO, "SIG19", DEFAULT_ENDS, AFTER_TERMINATES},
    {NO, "SIG20", DEFAULT_ENDS, AFTER_TERMINATES},
    {YES, "SIGBREAK", DEFAULT_ENDS, AFTER_RETURNS},
    {NO, nullptr, DEFAULT_ENDS, AFTER_TERMINATES},
    {NO, nullptr, DEFAULT_ENDS, AFTER_TERMINATES},
    {NO, nullptr, DEFAULT_ENDS, AFTER_TERMINATES},
    {NO, nullptr, DEFAULT_ENDS, AFTER_TERMINATES},
    {NO, nullptr, DEFAULT_ENDS, AFTER_TERMINATES},
    {NO, nullptr, DEFAULT_ENDS, AFTER_TERMINATES},
    {NO, nullptr, DEFAULT_ENDS, AFTER_TERMINATES},
};

}  // namespace tarnwell
