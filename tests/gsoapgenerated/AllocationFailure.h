// Allocation failure for the document tests: a program linked with --wrap for
// malloc and the nothrow forms of operator new (the runtime library and the
// binding allocate through them) makes the n-th allocation after arming fail.
#ifndef TESTS_GSOAPGENERATED_ALLOCATIONFAILURE_H
#define TESTS_GSOAPGENERATED_ALLOCATIONFAILURE_H

// The n-th allocation from now fails; 0 disarms.
void ArmAllocationFailure(int n);
// Allocations counted since the last arming.
int AllocationsSinceArmed();

#endif
