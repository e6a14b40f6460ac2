// Heap housekeeping between files.
#pragma once

// Gives heap memory that is free back to the operating system (the drivers
// call it between files and members). Has no effect where the C library
// offers no way to do so.
void releaseFreeMemory();
