// Names shared by the translation services: the roster of decoders a caller may pass.
#ifndef _TRANSLATION_DEFS_H
#define _TRANSLATION_DEFS_H

#include <SupportDefs.h>

// The set of decoders to ask. Ours is always the one built into the layer, so callers only
// ever pass null (the default); the name exists so that calls written for a roster compile.
class BTranslatorRoster;

#endif
