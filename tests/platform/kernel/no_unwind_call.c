/* A frame of C code built without unwind information, as a C library's
   callback runs under it: no exception passes it. */
volatile int no_unwind_calls;

void no_unwind_call(void (*fn)(void))
{
    fn();
    ++no_unwind_calls; /* keeps the frame: no tail call */
}
