// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_DRAW_SUITE_H
#define NERIVO_OFX_DRAW_SUITE_H
/* The drawing suite of overlay interacts (OpenFX 1.5); only its name is needed here. */
#define kOfxDrawSuite "OfxDrawSuite"
#endif
