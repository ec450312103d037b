// SPDX-License-Identifier: BSD-3-Clause
// Built into the command only under AddressSanitizer: leaks inside Debian 12's OpenImageIO 2.4
// that no caller can avoid. Its PNG reader leaves its error message behind when libpng jumps out
// of a read callback on a truncated file; the command reports the file as malformed and exits.

extern "C" const char*
__lsan_default_suppressions()
{
    return "leak:PNGInput::PngReadCallback\n"
           "leak:OpenImageIO_v2_4::CineonInput::open\n";
}
