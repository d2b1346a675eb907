// The C runtime's signal, handler, mask and error names, under names that
// the host's macros cannot reach (gtest brings in <signal.h> and <cerrno>,
// whose SIGUSR1, SIG_DFL and EINVAL differ from the C runtime's).  Include
// it right after platform_support.h, before any host header.
#pragma once

#include <platform/crt.h>

namespace crt_names {

constexpr int signal_count = crt::SIGNAL_COUNT;
constexpr int sighup = crt::SIGHUP, sigint = crt::SIGINT, sigquit = crt::SIGQUIT,
              sigill = crt::SIGILL, sigtrap = crt::SIGTRAP, sigemt = crt::SIGEMT,
              sigfpe = crt::SIGFPE, sigkill = crt::SIGKILL, sigsegv = crt::SIGSEGV,
              sigsys = crt::SIGSYS, sigpipe = crt::SIGPIPE, sigalrm = crt::SIGALRM,
              sigterm = crt::SIGTERM, sigusr1 = crt::SIGUSR1, sigusr2 = crt::SIGUSR2,
              sigchld = crt::SIGCHLD, sigbreak = crt::SIGBREAK;

inline const crt::signal_handler sig_dfl = crt::SIG_DFL;
inline const crt::signal_handler sig_ign = crt::SIG_IGN;
inline const crt::signal_handler sig_ack = crt::SIG_ACK;
inline const crt::signal_handler sig_err = crt::SIG_ERR;

constexpr int sig_block = crt::SIG_BLOCK, sig_unblock = crt::SIG_UNBLOCK,
              sig_setmask = crt::SIG_SETMASK;

constexpr int einval = crt::EINVAL;

}  // namespace crt_names
