// Read access to the interface's process-wide job defaults.
#ifndef QUIRE_INTERFACE_STATE_H
#define QUIRE_INTERFACE_STATE_H

// The defaults of "multithread" and "numThreads" that QuireInitialize took.
void GetDefaultThreadSettings(bool* multithread, int* threadCount);

#endif  // QUIRE_INTERFACE_STATE_H
