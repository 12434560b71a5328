// Text, path and file-name helpers of the conversion library.
#ifndef QUIRE_UTILITIES_H
#define QUIRE_UTILITIES_H

#include <string>

// Conversions between UTF-8 (every text at the interface) and the code page
// the file functions take. The file system here takes UTF-8, so both give
// the text up to its first NUL unchanged.
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);

// The folder of the module holding this library, ending in "/"; the working
// directory when the module cannot be found.
std::string GetModuleDirectory();
// GetModuleDirectory followed by "./../config/", not normalised.
std::string GetConfigDirectory();

std::string ToForwardSlashes(const std::string& path);
// The part after the last "/" or backslash; the whole path when it has neither.
std::string GetFileName(const std::string& path);

// A new, unique temporary file named "quire..." in folder (the system's
// temporary folder, TMPDIR or else /tmp, when folder is empty or not an
// absolute path of a folder), with "/" separators. The name always begins
// with "/": it is a plain file to the image library, whatever TMPDIR says.
// The file is created empty (mode 0600) so that the name cannot be taken by
// anyone else; the caller writes over it and removes it. Empty text when no
// file could be made.
std::string MakeTempFileName(const std::string& folder);

// Why a file that gave no image cannot be read: the system's reason when it
// cannot be opened (error holds it: ENOMEM is memory running out), else
// otherwise, with error 0. The open does not block, so that a FIFO put in
// the file's place does not hold the job.
std::string UnreadableReason(const std::string& path, const char* otherwise, int* error);

#endif  // QUIRE_UTILITIES_H
