# gdb settings for programs built on TARNWELL.
#
#   source <prefix>/share/tarnwell/gdb/tarnwell.gdb
#
# The platform under the library uses the host's first eight real-time
# signals (SIG34 to SIG41 in gdb's names) for its own mechanics: stopping
# and ending threads for suspension and critical sections, carrying the C
# runtime's SIGEMT and SIGBREAK, and cutting blocked calls short.  gdb
# would stop the program at every one of them; these lines let them pass
# to the program without a word, as they would outside the debugger.
handle SIG34 nostop noprint pass
handle SIG35 nostop noprint pass
handle SIG36 nostop noprint pass
handle SIG37 nostop noprint pass
handle SIG38 nostop noprint pass
handle SIG39 nostop noprint pass
handle SIG40 nostop noprint pass
handle SIG41 nostop noprint pass
