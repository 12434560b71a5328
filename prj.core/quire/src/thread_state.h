// The C++ runtime's per-thread state, made before a thread's work.
#ifndef QUIRE_THREAD_STATE_H
#define QUIRE_THREAD_STATE_H

// Makes the calling thread's exception state of the C++ runtime now, if it
// is not made yet. A program that loads this library with dlopen (a C
// program, a script through its foreign-function module) brings the C++
// runtime in with it; the loader then allocates the runtime's thread-local
// data on its first use in each thread, which is the thread's first thrown
// exception, and ends the process when it cannot. That first exception is
// often a std::bad_alloc, thrown just when memory has run out: so the state
// is made at the start of every interface call and of each job thread's
// work, while memory is there. Never throws.
void MakeThreadExceptionState() noexcept;

#endif  // QUIRE_THREAD_STATE_H
