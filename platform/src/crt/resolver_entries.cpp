// The resolver's enumeration calls, which the C runtime's TCP/IP side has
// and the thread library only forwards: each is passed on to the host's
// resolver library as it stands.  They walk one process-wide database
// cursor, as the originals do.
#include <netdb.h>
#include <resolv.h>

#include "crt/entries.h"

CRT_ENTRY(void, sethostent, (int stay_open)) { ::sethostent(stay_open); }
CRT_ENTRY(struct hostent*, gethostent, (void)) { return ::gethostent(); }
CRT_ENTRY(void, endhostent, (void)) { ::endhostent(); }
CRT_ENTRY(void, setnetent, (int stay_open)) { ::setnetent(stay_open); }
CRT_ENTRY(struct netent*, getnetent, (void)) { return ::getnetent(); }
CRT_ENTRY(void, endnetent, (void)) { ::endnetent(); }
CRT_ENTRY(void, setprotoent, (int stay_open)) { ::setprotoent(stay_open); }
CRT_ENTRY(struct protoent*, getprotoent, (void)) { return ::getprotoent(); }
CRT_ENTRY(void, endprotoent, (void)) { ::endprotoent(); }
CRT_ENTRY(void, setservent, (int stay_open)) { ::setservent(stay_open); }
CRT_ENTRY(struct servent*, getservent, (void)) { return ::getservent(); }
CRT_ENTRY(void, endservent, (void)) { ::endservent(); }
CRT_ENTRY(int, res_init, (void)) { return ::res_init(); }
