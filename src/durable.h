// Files on disk: the one way the game and its tools write a file that a
// person or another program can reach, the one way they read a file whole,
// and the one way they make a change to a folder last.
//
// A file is written under a fresh name of its own in its folder (created
// exclusively, never through a link, so that nothing planted under a name
// can be written through), flushed to the disk, and only then published
// under its real name, in one of two ways: replacing what was there (a
// saved level set, the progress record), or never replacing anything (a
// recording, a proof), which fails instead when the name is taken. Then the
// folder itself is flushed, so that the name lasts through a crash too. No
// one ever sees a half-written file under the real name, and a crash leaves
// at most a hidden ".NAME.XXXXXXXX.part" behind, which the next file
// published into that folder removes once it is a minute old.
//
// Failures come back as 0 with errno set and the reason in why (reason.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

enum DURABLE_PUBLISH {
    // Takes the place of any file under the name, keeping its permissions
    // but for set-user and set-group; never of a read-only file (one no
    // one may write, or this process may not): EACCES.
    DURABLE_REPLACE,
    DURABLE_NEW,  // only where no file is: EEXIST when the name is taken
};

enum {
    // A name that is a link stands for the file it links to: that file is
    // written, and the link stays a link. Without it, a link under the name
    // is replaced (DURABLE_REPLACE) or counts as taken (DURABLE_NEW), and
    // is never written through.
    DURABLE_FOLLOW = 1,
};

// A file being written. Private to the module but for the names: `temp` is
// where the file is while it is written (it can be read back there once
// sealed), `target` the name it will be published under.
struct DURABLE {
    int fd;        // -1 once sealed
    FILE *stream;  // the stream over fd, once asked for
    int failed;    // a write failed: errno in error
    int error;
    int sealed, published;
    mode_t mode;  // the permissions it is given, or 0: those the creation gave
    char folder[4096];
    char target[4096];
    char temp[4096];
};

// Starts a file to be published as path, in path's folder. A new file gets
// mode (less the umask); one that will replace a file keeps that file's
// permission bits, less set-user and set-group. Non-zero on success; whatever the result, durable_end
// must follow.
int durable_begin(DURABLE *d, const char *path, mode_t mode, int flags, char *why, size_t why_size);

// Appends bytes to the file.
int durable_write(DURABLE *d, const void *data, size_t size, char *why, size_t why_size);

// durable_begin, with a stream for formatted writing over the file: the
// stream, whose errors come out when the file is sealed, or null (errno and
// why tell why; durable_end must follow all the same).
FILE *durable_begin_stream(DURABLE *d, const char *path, mode_t mode, int flags, char *why, size_t why_size);

// Flushes everything written to the disk and closes the file; from then on
// it can be read under d->temp. durable_publish seals a file not yet sealed.
int durable_seal(DURABLE *d, char *why, size_t why_size);

// Publishes the file under name, or the target given to durable_begin when
// name is null (name must be in the same folder), and flushes the folder.
// DURABLE_NEW on a name that is taken fails with errno EEXIST and keeps the
// file, so that another name can be tried; DURABLE_REPLACE of a read-only
// file fails with EACCES and keeps both. When only flushing the folder
// failed, the file is published all the same (d->published is set) and why
// begins with "saved ".
int durable_publish(DURABLE *d, const char *name, int how, char *why, size_t why_size);

// Closes and removes the file unless it was published. Always call it, also
// after a failed durable_begin.
void durable_end(DURABLE *d);

// The whole round in one call: size bytes of data become the file path.
int durable_save(const char *path, const void *data, size_t size, mode_t mode, int flags, int how, char *why,
                 size_t why_size);

// Renames from to to in one folder, never replacing a file at to (EEXIST),
// then flushes the folder.
int durable_rename_new(const char *from, const char *to, char *why, size_t why_size);

// Gives the file from the second name to, never replacing a file there
// (EEXIST), then flushes the folder.
int durable_link_new(const char *from, const char *to, char *why, size_t why_size);

// Keeps a file the program will not trust under the first free name of
// PATH.damaged, PATH.damaged-2, ... PATH.damaged-999, never replacing
// anything: by a second name, so that it is also still at path, when
// also_in_place, or else moved there. Non-zero when kept, with the name in
// kept; 0 with errno (EEXIST when every name is taken).
int durable_keep_aside(const char *path, bool also_in_place, char *kept, size_t kept_size);

// Renames from to to, replacing any file at to, then flushes the folder.
int durable_rename(const char *from, const char *to, char *why, size_t why_size);

// Removes a file and flushes its folder; a file that is not there is no
// failure.
int durable_remove(const char *path, char *why, size_t why_size);

// Flushes a folder's entries to the disk, so that files created, renamed or
// removed in it stay so after a crash. A file system that cannot flush a
// folder (it says EINVAL) is no failure.
int durable_sync_folder(const char *folder);

// The folder of path ("." for a bare name) into out; false when it does not
// fit or path ends in a slash.
bool durable_folder_of(const char *path, char *out, size_t size);

// Takes an advisory lock (flock) for the whole of an update on the file
// lock_path, which is made when missing and never through a link; waits for
// the lock. Its descriptor, for durable_unlock, or -1 with errno.
int durable_lock(const char *lock_path);
void durable_unlock(int fd);

// ---- Noticing changes -----------------------------------------------------------

// What tells one version of a file (or folder) on the disk from another: a
// write through this module always publishes a new file, and adding,
// renaming or removing a file changes its folder's times.
struct FILE_MARK {
    int exists;
    dev_t dev;
    ino_t ino;
    off_t size;
    long long mtime_s, mtime_ns, ctime_s, ctime_ns;
};

// The mark of what is at path now (exists 0 when nothing is).
void file_mark(const char *path, FILE_MARK *mark);
// Whether two marks are of the same version.
bool file_mark_same(const FILE_MARK *a, const FILE_MARK *b);

// ---- Reading ------------------------------------------------------------------

enum FILE_READ_FAULT {
    FILE_READ_OK,
    FILE_READ_OPEN,    // it cannot be opened
    FILE_READ_READ,    // it cannot be read to its end
    FILE_READ_MEMORY,  // memory ran out
    FILE_READ_LIMIT,   // it holds more than the limit (errno EFBIG)
    FILE_READ_TYPE,    // it is not a regular file: a folder, a pipe, a device (errno EINVAL)
};

// Every file a person can name is read through here or checked by
// file_open_regular first, so that none of them can hang the game: a pipe
// with no writer would block the open for ever, and a device such as
// /dev/zero never ends. Only a regular file is taken, opened without waiting
// (a pipe or a device is never opened at all, as far as the type can be told
// beforehand) and held to a size limit.

// A descriptor (read only, close-on-exec) of the regular file at path of at
// most limit bytes, or -1 with the fault in *fault and errno set.
int file_open_regular(const char *path, size_t limit, int *fault);

// The whole regular file at path in one malloc'd block, followed by one
// zero byte that *size does not count; at most limit bytes. Null with the
// fault in *fault and errno set.
char *read_whole_file(const char *path, size_t limit, size_t *size, int *fault);

// The words every reader puts after the file's name when a file is refused:
// "not a regular file", "larger than N MiB" (or "N bytes", a limit of no whole MiB), "out of
// memory", or the system's reason for error (as errno was at the refusal).
// Written into out; returns out.
const char *file_read_words(int fault, size_t limit, int error, char *out, size_t out_size);

// ---- Crash tests --------------------------------------------------------------

// Called with the name of every step of a write or a journaled change just
// after the step is on the disk ("sealed", "published", and the steps the
// callers name), so that a test can stop the process there as a crash
// would. Null (the default) calls nothing.
typedef void DURABLE_STEP_HOOK(const char *step);
void durable_set_step_hook(DURABLE_STEP_HOOK *hook);
// Reports a step to the hook.
void durable_step(const char *step);
