// Heap housekeeping between files.
#pragma once

// Gives heap memory that is free back to the operating system (the drivers
// call it between files and members), all but 1 MiB at the top of the heap
// kept for the next file; less than 4 MiB free is kept whole. Has no effect
// where the C library offers no way to do so.
void releaseFreeMemory();
