# The debugger view of TARNWELL's threads, for gdb.
#
#   source <prefix>/share/tarnwell/gdb/tarnwell.py
#   tarnwell threads
#
# lists every thread the library knows, live ones first and then those that
# have ended, from the library's own registry: its TARNWELL id, the kernel
# thread (LWP) it runs on, its state, what it waits on and where it went into
# that state, its priority, whether it is suspended, its blocked and pending
# signals, and for a thread waiting for a mutex, the thread that holds it.
# AT is the application's own place: the first frame of the thread's stack
# outside TARNWELL and the system's libraries, when the program has debugging
# information for it; otherwise the library's module and line of the last
# state change (wait_file:wait_line for the handle and socket waits,
# state_file:state_line otherwise).  ROLE marks the library's own helper
# threads: the alarm timer, and the short-lived thread that polls for a
# select, which has no TARNWELL record and is listed by its platform id.
#
# It reads the records through two layout tables that the libraries carry
# in their symbol tables (tarnwell_debug_layout, tarnwell_platform_debug_layout),
# not through debugging information, so it works on a Release build, on a
# live process and on a core file alike.

import struct

import gdb

SIGNAL_NAMES = {
    1: "SIGHUP", 2: "SIGINT", 3: "SIGQUIT", 4: "SIGILL", 5: "SIGTRAP",
    6: "SIGABRT", 7: "SIGEMT", 8: "SIGFPE", 9: "SIGKILL", 10: "SIGBUS",
    11: "SIGSEGV", 12: "SIGSYS", 13: "SIGPIPE", 14: "SIGALRM", 15: "SIGTERM",
    16: "SIGUSR1", 17: "SIGUSR2", 18: "SIGCHLD", 21: "SIGBREAK",
}

STATE_NAMES = {
    0: "running", 2: "mutex-wait", 3: "cond-wait", 4: "read-lock-wait",
    5: "write-lock-wait", 6: "input-wait", 7: "output-wait",
    8: "select-wait", 9: "sleep-wait", 11: "signal-wait", 12: "join-wait",
    13: "suspended", 14: "dead",
}

MUTEX_WAIT = 2
DEAD = 14
SUSPENSION_STOPPED = 1

THREAD_FIELDS = ("thread_list", "dead_thread_list", "tid", "next", "state",
                 "wait_object", "wait_line", "wait_file", "priority",
                 "blocked", "pending", "suspension", "mutex_owner", "state_line",
                 "state_file")
PLATFORM_FIELDS = ("every_thread", "tid", "host_lwp", "next")

# A cycle in a list (memory of a process gone wrong) must not hang gdb.
LIST_LIMIT = 1 << 20

# The library's helper threads, known by the function they run.
HELPERS = (("select_poll_thread", "select-poller"), ("alarm_thread_main", "alarm-timer"))
# Frames in these shared objects are not the application's place.
LIBRARY_OBJECTS = ("libtarnwell.so", "libtarnwell_platform.so", "libSO32DLL.so")
SYSTEM_OBJECTS = ("libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "ld-linux", "libpthread.so")
FRAME_LIMIT = 64


class Memory:
    def __init__(self):
        self.inferior = gdb.selected_inferior()
        # The program's own address width: a 32-bit program's records hold
        # 4-byte addresses (the layout tables hold 8-byte words either way).
        self.address_size = gdb.lookup_type("void").pointer().sizeof

    def address(self, address):
        return self.u64(address) if self.address_size == 8 else self.u32(address)

    def read(self, address, size):
        return bytes(self.inferior.read_memory(address, size))

    def u64(self, address):
        return struct.unpack("<Q", self.read(address, 8))[0]

    def u32(self, address):
        return struct.unpack("<I", self.read(address, 4))[0]

    def i32(self, address):
        return struct.unpack("<i", self.read(address, 4))[0]

    def i8(self, address):
        return struct.unpack("<b", self.read(address, 1))[0]

    def text(self, address, limit=256):
        if address == 0:
            return None
        raw = self.read(address, limit)
        return raw.split(b"\0", 1)[0].decode("latin-1")


def symbol_address(name):
    try:
        return int(gdb.parse_and_eval("(unsigned long)&%s" % name))
    except gdb.error:
        return None


def read_layout(memory, name, magic, fields):
    address = symbol_address(name)
    if address is None:
        raise gdb.GdbError("%s not found: is libtarnwell loaded, and its symbol "
                           "table kept?" % name)
    if memory.read(address, 8).rstrip(b"\0") != magic:
        raise gdb.GdbError("%s does not describe this library version" % name)
    if memory.u64(address + 8) != 1:
        raise gdb.GdbError("%s has a layout version this script does not know" % name)
    words = struct.unpack("<%dQ" % len(fields), memory.read(address + 16, 8 * len(fields)))
    return dict(zip(fields, words))


def walk(memory, head_address, next_offset):
    record = memory.address(head_address)
    seen = 0
    while record != 0 and seen < LIST_LIMIT:
        yield record
        record = memory.address(record + next_offset)
        seen += 1


def signal_names(bits):
    names = [SIGNAL_NAMES.get(n, "SIG%d" % n) for n in range(1, 33) if bits & (1 << (n - 1))]
    return ",".join(names) if names else "-"


def host_threads(memory):
    """TARNWELL thread id -> kernel thread id, from the platform's records."""
    layout = read_layout(memory, "tarnwell_platform_debug_layout", b"TWPLAT", PLATFORM_FIELDS)
    lwps = {}
    for record in walk(memory, layout["every_thread"], layout["next"]):
        lwps[memory.u32(record + layout["tid"])] = memory.i32(record + layout["host_lwp"])
    return lwps


def object_of(pc):
    name = gdb.solib_name(pc)
    return name.rsplit("/", 1)[-1] if name else None


def is_outside_library(pc):
    name = object_of(pc)
    if name is None:
        return True
    return not any(name.startswith(prefix) for prefix in LIBRARY_OBJECTS + SYSTEM_OBJECTS)


class Stack:
    """What a thread's stack says: the helper it is, and the application's place."""

    def __init__(self, frame):
        self.role = None
        self.app_place = None
        self.library_function = None
        depth = 0
        while frame is not None and depth < FRAME_LIMIT:
            self.look_at(frame)
            try:
                frame = frame.older()
            except gdb.error:
                break
            depth += 1

    def look_at(self, frame):
        name = frame.name() or ""
        pc = frame.pc()
        for function, role in HELPERS:
            if function in name:
                self.role = role
        if self.library_function is None and object_of(pc) in ("libtarnwell.so.1",):
            self.library_function = name.split("(", 1)[0].rsplit("::", 1)[-1] or None
        if self.app_place is None and is_outside_library(pc):
            place = frame.find_sal()
            if place.symtab is not None and place.line > 0:
                self.app_place = "%s:%d" % (place.symtab.filename.rsplit("/", 1)[-1], place.line)


def stacks_by_lwp():
    """Kernel thread id -> Stack, for every thread of the inferior."""
    stacks = {}
    selected = gdb.selected_thread()
    try:
        for thread in gdb.selected_inferior().threads():
            try:
                thread.switch()
                stacks[thread.ptid[1]] = Stack(gdb.newest_frame())
            except gdb.error:
                continue
    finally:
        if selected is not None and selected.is_valid():
            selected.switch()
    return stacks


def describe(memory, layout, record, lwps, stacks):
    tid = memory.u32(record + layout["tid"])
    state = memory.u32(record + layout["state"])
    wait_object = memory.address(record + layout["wait_object"])
    # Where the thread went into its state: the handle and socket waits
    # record their own place, the other state changes theirs.
    wait_file = memory.text(memory.address(record + layout["wait_file"]))
    wait_line = memory.i32(record + layout["wait_line"])
    if not wait_file:
        wait_file = memory.text(memory.address(record + layout["state_file"]))
        wait_line = memory.i32(record + layout["state_line"])
    holder = "-"
    if state == MUTEX_WAIT and wait_object != 0:
        # The wait object of a mutex wait is the application's mutex word,
        # which holds the address of the mutex record.
        mutex = memory.address(wait_object)
        owner = memory.address(mutex + layout["mutex_owner"]) if mutex else 0
        holder = str(memory.u32(owner + layout["tid"])) if owner else "none"
    suspended = memory.u32(record + layout["suspension"]) & SUSPENSION_STOPPED
    lwp = lwps.get(tid)
    stack = stacks.get(lwp) if state != DEAD else None
    at = "%s:%d" % (wait_file, wait_line) if wait_file else "-"
    if stack is not None and stack.app_place is not None:
        at = stack.app_place
    return {
        "tid": str(tid),
        "lwp": str(lwp if lwp is not None else "?"),
        "state": STATE_NAMES.get(state, "state-%d" % state),
        "wait": "0x%x" % wait_object if wait_object else "-",
        "at": at,
        "prio": str(memory.i8(record + layout["priority"])),
        "susp": "yes" if suspended else "no",
        "blocked": signal_names(memory.u32(record + layout["blocked"])),
        "pending": signal_names(memory.u32(record + layout["pending"])),
        "holder": holder,
        "role": stack.role if stack is not None and stack.role else "-",
    }


def describe_bare_helper(tid, lwp, stack):
    """A helper thread that runs without a TARNWELL record (the select poller)."""
    row = {key: "-" for key, _ in COLUMNS}
    row.update({"tid": str(tid), "lwp": str(lwp), "state": "helper", "role": stack.role,
                "at": stack.library_function or "-"})
    return row


COLUMNS = (("tid", "ID"), ("lwp", "LWP"), ("state", "STATE"), ("wait", "WAITS ON"),
           ("at", "AT"), ("prio", "PRIO"), ("susp", "SUSP"), ("blocked", "BLOCKED"),
           ("pending", "PENDING"), ("holder", "HOLDER"), ("role", "ROLE"))


def print_table(title, rows):
    gdb.write("%s\n" % title)
    if not rows:
        gdb.write("  (none)\n")
        return
    widths = {key: max(len(label), *(len(row[key]) for row in rows)) for key, label in COLUMNS}
    gdb.write("  " + "  ".join(label.ljust(widths[key]) for key, label in COLUMNS).rstrip() + "\n")
    for row in rows:
        gdb.write("  " + "  ".join(row[key].ljust(widths[key]) for key, _ in COLUMNS).rstrip() + "\n")


class TarnwellPrefix(gdb.Command):
    """Commands for programs built on TARNWELL."""

    def __init__(self):
        super().__init__("tarnwell", gdb.COMMAND_STATUS, gdb.COMPLETE_COMMAND, True)


class TarnwellThreads(gdb.Command):
    """List the threads TARNWELL knows: live ones, then those that ended."""

    def __init__(self):
        super().__init__("tarnwell threads", gdb.COMMAND_STATUS)

    def invoke(self, argument, from_tty):
        memory = Memory()
        layout = read_layout(memory, "tarnwell_debug_layout", b"TWTHRD", THREAD_FIELDS)
        lwps = host_threads(memory)
        stacks = stacks_by_lwp()
        for title, head in (("live threads:", layout["thread_list"]),
                            ("ended threads:", layout["dead_thread_list"])):
            rows = [describe(memory, layout, record, lwps, stacks)
                    for record in walk(memory, head, layout["next"])]
            if title == "live threads:":
                known = set(int(row["tid"]) for row in rows)
                rows += [describe_bare_helper(tid, lwp, stacks[lwp])
                         for tid, lwp in sorted(lwps.items())
                         if tid not in known and lwp in stacks and stacks[lwp].role]
            print_table(title, rows)


TarnwellPrefix()
TarnwellThreads()
