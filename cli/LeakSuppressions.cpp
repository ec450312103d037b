// SPDX-License-Identifier: BSD-3-Clause
// Built into the command (and the programs that read files in process) only under
// AddressSanitizer: the exit status of a report, and leaks inside Debian 12's OpenImageIO 2.4
// that no caller can avoid. Its PNG reader leaves its error message behind when libpng jumps out
// of the read callback on a truncated file, and its Cineon reader keeps a few bytes of every file
// it opens.
//
// libpng and OpenImageIO are built without frame pointers, so the fast unwinder stops at the
// string's allocation and never reaches them; the slow one finds the frames the suppressions name.
// The sanitizer run time looks these up by name at start-up, so they must be visible.

#define NERIVO_SANITIZER_HOOK extern "C" __attribute__((visibility("default"))) const char*

// A report ends the run with a status of its own (3, as a reader's report does), not with the
// 1 of an ordinary refusal.
NERIVO_SANITIZER_HOOK
__asan_default_options()
{
    return "fast_unwind_on_malloc=0:exitcode=3";
}

NERIVO_SANITIZER_HOOK
__ubsan_default_options()
{
    return "exitcode=3";
}

NERIVO_SANITIZER_HOOK
__lsan_default_suppressions()
{
    return "leak:libpng16.so\n"
           "leak:CineonInput::open\n";
}

// The command's stderr is its one error line: no report of the suppressions used.
NERIVO_SANITIZER_HOOK
__lsan_default_options()
{
    return "print_suppressions=0";
}
