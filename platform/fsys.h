#pragma once
// The few file-system calls the engine needs beyond stdio: directories, the
// working directory, readability, exclusive creation of log files, moving
// standard error onto a file, and reading a memory block as a FILE.
#include <cstddef>
#include <cstdio>
#include <string>

// Creates one directory (mode 0777, the umask applies). An existing entry
// counts as success. On failure returns false with the errno value stored in
// *error when given (and left in errno).
bool makeDirectory(const char* path, int* error = nullptr);

// The working directory, of any length; "?" when it cannot be read.
std::string currentDirectory();

// True when the file can be opened for reading.
bool fileReadable(const char* path);

// Opens path for reading ("rb") only when it is a regular file (after
// links): a directory, a device or a pipe gives null with errno set, and
// opening it never blocks.
FILE* openRegularFile(const char* path);

// The next byte of a stream opened for reading, left unread; EOF at its end.
// Cheap when the byte is already buffered.
int peekByte(FILE* stream);

// True when the stream is a terminal.
bool isTerminal(FILE* stream);

// True when path names the file that is open as file (the same device and
// inode, so also through another spelling of the path or a link).
bool namesOpenFile(const char* path, FILE* file);

// Creates a new file for writing; fails with errno EEXIST when anything
// (even a dangling link) has that name already. Null with errno on failure.
FILE* createExclusive(const char* path);

// Makes file descriptor 2 refer to the file's open description, so standard
// error writes there (append mode is kept). False, and nothing changed, on
// failure. The caller may close the FILE afterwards.
bool redirectStandardError(FILE* file);

// A read-only FILE over size bytes at data (NUL bytes included); the bytes
// must outlive the FILE. Null when size is 0 or on failure.
FILE* openMemoryFile(const void* data, size_t size);

// A new temporary file for reading and writing that has no name left on
// disk: created in $TMPDIR (else /tmp) with a unique name, unlinked at once,
// gone when closed or when the process ends. Null with errno on failure.
FILE* openAnonymousTempFile();
