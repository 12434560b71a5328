// The conversion library's C interface: a caller initialises the library once,
// builds a job text in its own buffer with QuireSetOption and
// QuireAppendOptionListItem, runs it with QuireProcessCallback while messages
// and progress come back through its callback, and terminates the library when
// it shuts down. All text is UTF-8 and NUL-terminated.
//
// Results: 0 success, -1 cancelled by the caller, -2 internal failure, -3 not
// initialised, -5 bad input or no output possible, -6 the caller's buffer is
// too small.
#ifndef QUIRE_H
#define QUIRE_H

#if defined(__GNUC__)
#define QUIRE_API __attribute__((visibility("default")))
#else
#define QUIRE_API
#endif

#ifdef __cplusplus
// Results of the interface functions; the library throws these values inside
// a job and returns them at the interface.
enum class QuireErrorCode : int {
  Success = 0,
  Cancelled = -1,
  Internal = -2,
  NotInitialized = -3,
  BadInput = -5,
  BufferTooSmall = -6
};

// The first argument of the callback.
enum class QuireMessageType : int { Info = 0, Warning = 1, Error = 2, Progress = 3 };

extern "C" {
#endif

// The caller's function: message type (0 info, 1 warning, 2 error, 3 progress),
// percentage of the job done (0 to 100), UTF-8 text (null for progress), the
// user pointer given to QuireProcessCallback, and the cancel byte, which the
// caller sets to 1 to stop the job. It is called from the job's worker
// threads, one at a time, and must not call back into the library.
typedef void (*QuireCallback)(int type, int percent, const char* text, void* user, unsigned char* cancel);

// Starts the PDF/A writer and the splitter. params (may be null) is a JSON text
// whose "multithread" and "numThreads" become the defaults of every job.
// 0, or -2 when the PDF/A writer cannot be started or memory ran out (the
// library is then not started, and a later call tries again). A second call
// does nothing.
QUIRE_API int QuireInitialize(const char* params);

// Stops the child libraries; always 0.
QUIRE_API int QuireTerminate(void);

// Runs the job text on the calling thread; 0, -1, -2, -3 or -5. A text that
// is not one JSON object (text after the object, values nested too deeply)
// is refused with -5 and the reason as an error message. Memory that runs
// out anywhere in the job gives -2 with an error message that says so, and
// leaves the files at the output paths as they were.
QUIRE_API int QuireProcessCallback(const char* job, QuireCallback callback, void* user);

// Stores value as text at the "/"-separated key path of the job text in
// options (optionsSize bytes). The updated text and its NUL must fit, else -6
// and the buffer is left unchanged; the rest of the buffer is zero-filled. A
// buffer that holds something other than a JSON object (an empty one counts
// as an empty object) is left unchanged too, with -5, as it is for a key
// path nested deeper than a job text is read back (more than 999 names; 998
// for QuireAppendOptionListItem), and when memory runs out, with -2. The
// updated text is read back as a job text before it is stored: one that
// would be refused (a list wrapped around a member already nested as deeply
// as a job text is read) leaves the buffer unchanged, with -5. Comments in
// the buffer are not written back.
QUIRE_API int QuireSetOption(const char* key, const char* value, char* options, int optionsSize);

// As QuireSetOption, but appends value to the list at the key path.
QUIRE_API int QuireAppendOptionListItem(const char* key, const char* value, char* options, int optionsSize);

// Lets a job name the caller's image (a BixImg) and its resolution record (an
// ImgFileInfo, may be null) by a "biximg://%p.%p." path, as a page to read or
// as the target of the page images. Only registered images are used: any
// other address in a job text is refused ("Cannot load image"). The caller
// keeps both alive until it unregisters the image. 0, or -5 when image is
// null (register) or was not registered (unregister), or -2 when memory ran
// out (the image is then not registered).
QUIRE_API int QuireRegisterImage(const void* image, const void* info);
QUIRE_API int QuireUnregisterImage(const void* image);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QUIRE_H
