// SPDX-License-Identifier: BSD-3-Clause
#ifndef NERIVO_OFX_KEYSYMS_H
#define NERIVO_OFX_KEYSYMS_H

/* Key symbols belong to interacts, which this layer does not support; the header exists so
 * that code including it builds. */

#endif
