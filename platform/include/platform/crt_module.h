// The C runtime's side of a module's start-up and end: what the module's
// init/term routine hands over besides _CRT_init (crt.h).
#pragma once

// The platform library is built with hidden visibility; its interface is
// what it exports.
#pragma GCC visibility push(default)

namespace crt {

// A module's constructor or destructor list: its routines in the order they
// run, ended by a null entry.
using list_routine = void (*)();

// Registers a module's exception-frame list (__eh_frame_init).  frames may
// be null: a module whose unwind tables the host's loader registers itself
// has nothing to hand over.
void eh_frame_init(const void* frames);
// Runs a constructor list (__ctordtorInit1), then a destructor list
// (__ctordtorTerm1), each from its first routine to its null.
void ctordtor_init(const list_routine* constructors);
void ctordtor_term(const list_routine* destructors);

// Keeps the module whose image holds address loaded until the process ends,
// however often its users unload it: once a module's code is installed as a
// signal handler or runs on threads, unloading it would leave them pointing
// at nothing.  The program's own image is left as it is.
void keep_module_loaded(const void* address);

}  // namespace crt

#pragma GCC visibility pop
