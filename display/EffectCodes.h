// Effect codes: the index in the table of effect names is the code stored in
// the message model's effect fields.  Codes 1 to 80 each select a transition;
// entry 81 repeats the name of 62 (RDM).
#ifndef DISPLAY_EFFECTCODES_H
#define DISPLAY_EFFECTCODES_H

enum {
    EFFECT_INS = 0,        // enter or leave at once (entry and exit default)
    EFFECT_TRL = 64,       // hold codes 64 to 66 make a window's text travel
    EFFECT_TTB = 65,
    EFFECT_TBT = 66,
    EFFECT_HST = 71,       // the frame stands still (hold default)
    EFFECT_NAME_COUNT = 82
};

// The three-letter names of codes 0 to 81.
extern const char* const g_EffectNames[EFFECT_NAME_COUNT];

// The name of `code`, or null past the table.
const char* GetEffectName(unsigned code);

#endif
