// The five objects as a program that links them in with the test host sees
// them: their set-up functions, and one call that loads them all.
#pragma once

#include "testhost.h"

extern "C" {
void quadacc_setup(void);
void quadwin_setup(void);
void slopeacc_setup(void);
void slopewin_setup(void);
void ringkeep_setup(void);
}

inline void load_all()
{
    testhost::load(quadacc_setup);
    testhost::load(quadwin_setup);
    testhost::load(slopeacc_setup);
    testhost::load(slopewin_setup);
    testhost::load(ringkeep_setup);
}
