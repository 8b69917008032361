/*
 * Translates effect codes to names by table position. Inserting or moving an entry therefore
 * changes the codes of its neighbours, and the constants in the header must follow.
 */
#include "display/EffectCodes.h"

const char* const g_EffectNames[EFFECT_NAME_COUNT] = {
    "INS", "BLA", "CSC", "VLT", "VRT", "VUP", "VDN", "RLT", "RRT", "RUP",
    "RDN", "SLT", "SRT", "SUP", "SDN", "WLT", "WRT", "WUP", "WDN", "WIN",
    "WOT", "WCL", "WOP", "ULT", "URT", "UUP", "UDN", "UIN", "UOT", "UCL",
    "UOP", "ZOT", "ZOC", "ZOB", "ZIT", "ZIC", "ZIB", "PBL", "PBR", "PTL",
    "PTR", "SVN", "SVW", "SLM", "RAD", "KLD", "KSD", "KSP", "KZZ", "KDI",
    "WDO", "WDI", "GRA", "FAD", "SHN", "SHW", "RC1", "RC2", "RL1", "RL2",
    "RR1", "RR2", "RDM", "TLR", "TRL", "TTB", "TBT", "GRD", "GRL", "GRR",
    "WV1", "HST", "HTW", "HF1", "HF2", "HF3", "HB1", "HB2", "HB3", "HB4",
    "RMB", "RDM",
};

const char* GetEffectName(unsigned code)
{
    // Code 71 gives "HST"; 82 and above give null, which callers have to check.
    return code < EFFECT_NAME_COUNT ? g_EffectNames[code] : nullptr;
}
