// The start's line of progress dots on the console ("Executing KT4806215"
// and a dot for each step).  A line printed while the dots run starts on a
// line of its own, and the dots go on below it.
#ifndef SYSTEM_CBOOTDOTS_H
#define SYSTEM_CBOOTDOTS_H

class CBootDots
{
  public:
    // One more dot.
    void Dot();
    // Before a line of its own: ends the dots' line when a dot stands last
    // on it (nothing otherwise, also outside the start).
    void Break();
    // The dots are done: their line is ended.
    void End();

  private:
    bool m_bOpen = false; // a dot stands last on the console's line
};

extern CBootDots g_BootDots;

#endif
