#include "durable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "alloc.h"
#include "reason.h"

static DURABLE_STEP_HOOK *step_hook;

void durable_set_step_hook(DURABLE_STEP_HOOK *hook) { step_hook = hook; }

void durable_step(const char *step) {
    if (step_hook) step_hook(step);
}

bool durable_folder_of(const char *path, char *out, size_t size) {
    const char *slash = strrchr(path, '/');
    if (slash && slash[1] == 0) return false;
    int n;
    if (!slash)
        n = snprintf(out, size, ".");
    else if (slash == path)
        n = snprintf(out, size, "/");
    else
        n = snprintf(out, size, "%.*s", (int)(slash - path), path);
    return n >= 0 && (size_t)n < size;
}

int durable_sync_folder(const char *folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int ok = fsync(fd) == 0 || errno == EINVAL;
    int error = errno;
    close(fd);
    errno = error;
    return ok;
}

// ---- Writing ------------------------------------------------------------------

namespace {

int write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

// A tag no other writer guesses, so that no one can plant a link under the
// name the file is written as (and the exclusive creation would refuse one
// anyway). Never the C library's generator, which deals the same sequence
// in every process.
unsigned fresh_tag(void) {
    static unsigned counter;
    unsigned tag;
    if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) == (ssize_t)sizeof tag) return tag;
    return (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr) ^ (++counter * 40503u);
}

// The name the file is published under, and the folder it is written in.
int resolve_target(DURABLE *d, const char *path, int flags, char *why, size_t why_size) {
    const char *name = path;
    char resolved[PATH_MAX];
    struct stat st;
    if ((flags & DURABLE_FOLLOW) && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (!realpath(path, resolved))
            return fail_with(why, why_size, "cannot follow the link %s: %s", path, strerror(errno));
        name = resolved;
    }
    int n = snprintf(d->target, sizeof d->target, "%s", name);
    if (n < 0 || (size_t)n >= sizeof d->target) {
        errno = ENAMETOOLONG;
        return fail_with(why, why_size, "the name %.1000s is too long", name);
    }
    if (!durable_folder_of(d->target, d->folder, sizeof d->folder)) {
        errno = EISDIR;
        return fail_with(why, why_size, "%s names a folder, not a file", path);
    }
    return 1;
}

}  // namespace

int durable_begin(DURABLE *d, const char *path, mode_t mode, int flags, char *why, size_t why_size) {
    d->fd = -1;
    d->stream = nullptr;
    d->failed = d->error = 0;
    d->sealed = d->published = 0;
    d->mode = 0;
    d->folder[0] = d->target[0] = d->temp[0] = 0;
    if (!resolve_target(d, path, flags, why, why_size)) return 0;

    // A file that is replaced keeps its permissions, but never set-user or
    // set-group: a program someone saves over must not come back running
    // as its old owner.
    struct stat old;
    if (lstat(d->target, &old) == 0 && S_ISREG(old.st_mode))
        d->mode = old.st_mode & 07777 & ~(S_ISUID | S_ISGID);
    const char *slash = strrchr(d->target, '/');
    const char *base = slash ? slash + 1 : d->target;
    for (int attempt = 0; attempt < 100; attempt++) {
        // The base is cut so that the hidden name stays within a folder
        // entry's length.
        int n = snprintf(d->temp, sizeof d->temp, "%s/.%.200s.%08x.part", d->folder, base, fresh_tag());
        if (n < 0 || (size_t)n >= sizeof d->temp) {
            d->temp[0] = 0;
            errno = ENAMETOOLONG;
            return fail_with(why, why_size, "the name %.1000s is too long", d->target);
        }
        d->fd = open(d->temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, d->mode ? 0600 : mode);
        if (d->fd >= 0) return 1;
        if (errno != EEXIST) break;
    }
    d->temp[0] = 0;
    // Named by the file, since its folder may well be ".".
    return fail_with(why, why_size, "cannot create a file beside %s: %s", d->target, strerror(errno));
}

int durable_write(DURABLE *d, const void *data, size_t size, char *why, size_t why_size) {
    if (d->fd < 0 || d->sealed) {
        errno = EBADF;
        return fail_with(why, why_size, "cannot write %s: it is not open", d->target);
    }
    int ok =
        d->stream ? fwrite(data, 1, size, d->stream) == size : write_all(d->fd, (const char *)data, size);
    if (ok) return 1;
    if (!d->failed) {
        d->failed = 1;
        d->error = errno ? errno : EIO;
    }
    return fail_with(why, why_size, "cannot write %s: %s", d->temp, strerror(d->error));
}

FILE *durable_begin_stream(DURABLE *d, const char *path, mode_t mode, int flags, char *why, size_t why_size) {
    if (!durable_begin(d, path, mode, flags, why, why_size)) return nullptr;
    d->stream = fdopen(d->fd, "w");
    if (!d->stream) fail_with(why, why_size, "cannot write %s: %s", d->temp, strerror(errno));
    return d->stream;
}

int durable_seal(DURABLE *d, char *why, size_t why_size) {
    if (d->sealed) return 1;
    if (d->fd < 0) {
        errno = EBADF;
        return fail_with(why, why_size, "cannot write %s: it is not open", d->target);
    }
    if (d->stream && (fflush(d->stream) != 0 || ferror(d->stream)) && !d->failed) {
        d->failed = 1;
        d->error = errno ? errno : EIO;
    }
    int ok = 0;
    if (d->failed) {
        errno = d->error;
        fail_with(why, why_size, "cannot write %s: %s", d->temp, strerror(errno));
    } else if (d->mode && fchmod(d->fd, d->mode) != 0) {
        fail_with(why, why_size, "cannot give %s the old file's permissions: %s", d->temp, strerror(errno));
    } else if (fsync(d->fd) != 0) {
        fail_with(why, why_size, "cannot flush %s to the disk: %s", d->temp, strerror(errno));
    } else {
        ok = 1;
    }
    int error = errno;
    int closed = d->stream ? fclose(d->stream) : close(d->fd);
    d->stream = nullptr;
    d->fd = -1;
    if (closed != 0 && ok)
        ok = fail_with(why, why_size, "cannot write %s: %s", d->temp, strerror(errno));
    else
        errno = error;
    if (!ok) return 0;
    d->sealed = 1;
    durable_step("sealed");
    return 1;
}

namespace {

// rename without replacing: in one step where the file system can, else a
// second name for the file that then loses its first.
int rename_no_replace(const char *from, const char *to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return 0;
    if (link(from, to) != 0) return 0;
    unlink(from);
    return 1;
}

// Flushes the folders of both names (once when they share one).
int sync_folders(const char *from, const char *to) {
    char a[4096], b[4096];
    if (!durable_folder_of(to, b, sizeof b)) return 0;
    if (!durable_sync_folder(b)) return 0;
    if (!durable_folder_of(from, a, sizeof a)) return 0;
    return strcmp(a, b) == 0 || durable_sync_folder(a);
}

// Whether the file at path is one its owner made read-only: no one may
// write it (which holds for the superuser too, who may write anything), or
// this process may not. Such a file is never replaced; a link or a folder
// is left to the rename to judge.
bool read_only(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 0222) == 0) return true;
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// The hidden name durable_begin gives a file while it is written: a dot,
// the name, a dot, eight hexadecimal digits and ".part".
bool is_part_name(const char *name) {
    static const char SUFFIX[] = ".part";
    const size_t suffix = sizeof SUFFIX - 1, tag = 8;
    size_t n = strlen(name);
    // ".", at least one character of the name, ".", the tag, the suffix
    if (n < 1 + 1 + 1 + tag + suffix || name[0] != '.') return false;
    if (strcmp(name + n - suffix, SUFFIX) != 0) return false;
    const char *digits = name + n - suffix - tag;
    for (size_t i = 0; i < tag; i++)
        if (!((digits[i] >= '0' && digits[i] <= '9') || (digits[i] >= 'a' && digits[i] <= 'f'))) return false;
    return digits[-1] == '.';
}

// A crash between a file's creation and its publication leaves its hidden
// name behind, which no one else ever removes. One unchanged for a minute
// is no write under way any more: a writer's next bytes would have touched
// it since.
const long STALE_PART_SECONDS = 60;

void remove_stale_parts(const char *folder) {
    int error = errno;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        if (fd >= 0) close(fd);
        errno = error;
        return;
    }
    time_t now = time(nullptr);
    while (struct dirent *e = readdir(dir)) {
        if (!is_part_name(e->d_name)) continue;
        struct stat st;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtim.tv_sec >= STALE_PART_SECONDS) unlinkat(fd, e->d_name, 0);
    }
    closedir(dir);
    errno = error;
}

}  // namespace

int durable_publish(DURABLE *d, const char *name, int how, char *why, size_t why_size) {
    if (d->published) {
        errno = EINVAL;
        return fail_with(why, why_size, "%s is published already", d->target);
    }
    if (!durable_seal(d, why, why_size)) return 0;
    const char *to = name ? name : d->target;
    if (how == DURABLE_REPLACE && read_only(to)) {
        errno = EACCES;
        return fail_with(why, why_size, "cannot replace %s: it is read-only", to);
    }
    if (how == DURABLE_NEW) {
        if (!rename_no_replace(d->temp, to)) {
            if (errno == EEXIST) return fail_with(why, why_size, "%s is there already", to);
            return fail_with(why, why_size, "cannot create %s: %s", to, strerror(errno));
        }
    } else if (rename(d->temp, to) != 0) {
        return fail_with(why, why_size, "cannot replace %s: %s", to, strerror(errno));
    }
    d->published = 1;
    remove_stale_parts(d->folder);
    if (!durable_sync_folder(d->folder))
        return fail_with(why, why_size, "saved %s, but cannot flush its folder to the disk: %s", to,
                         strerror(errno));
    durable_step("published");
    return 1;
}

void durable_end(DURABLE *d) {
    int error = errno;
    if (d->stream)
        fclose(d->stream);
    else if (d->fd >= 0)
        close(d->fd);
    d->stream = nullptr;
    d->fd = -1;
    if (!d->published && d->temp[0]) unlink(d->temp);
    d->temp[0] = 0;
    errno = error;
}

int durable_save(const char *path, const void *data, size_t size, mode_t mode, int flags, int how, char *why,
                 size_t why_size) {
    DURABLE d;
    int ok = durable_begin(&d, path, mode, flags, why, why_size) &&
             durable_write(&d, data, size, why, why_size) && durable_publish(&d, nullptr, how, why, why_size);
    durable_end(&d);
    return ok;
}

int durable_rename_new(const char *from, const char *to, char *why, size_t why_size) {
    if (!rename_no_replace(from, to)) {
        if (errno == EEXIST)
            return fail_with(why, why_size, "cannot rename %s to %s: it is there already", from, to);
        return fail_with(why, why_size, "cannot rename %s to %s: %s", from, to, strerror(errno));
    }
    if (!sync_folders(from, to))
        return fail_with(why, why_size, "renamed %s to %s, but cannot flush the folder to the disk: %s", from,
                         to, strerror(errno));
    return 1;
}

int durable_link_new(const char *from, const char *to, char *why, size_t why_size) {
    if (link(from, to) != 0) {
        if (errno == EEXIST)
            return fail_with(why, why_size, "cannot link %s to %s: it is there already", to, from);
        return fail_with(why, why_size, "cannot link %s to %s: %s", to, from, strerror(errno));
    }
    if (!sync_folders(from, to))
        return fail_with(why, why_size, "linked %s to %s, but cannot flush the folder to the disk: %s", to,
                         from, strerror(errno));
    return 1;
}

int durable_keep_aside(const char *path, bool also_in_place, char *kept, size_t kept_size) {
    for (int n = 1; n <= 999; n++) {
        int len = n == 1 ? snprintf(kept, kept_size, "%s.damaged", path)
                         : snprintf(kept, kept_size, "%s.damaged-%d", path, n);
        if (len < 0 || (size_t)len >= kept_size) {
            errno = ENAMETOOLONG;
            return 0;
        }
        if (also_in_place ? durable_link_new(path, kept, nullptr, 0) : durable_rename_new(path, kept, nullptr, 0))
            return 1;
        if (errno != EEXIST) return 0;
    }
    errno = EEXIST;
    return 0;
}

int durable_rename(const char *from, const char *to, char *why, size_t why_size) {
    if (rename(from, to) != 0)
        return fail_with(why, why_size, "cannot rename %s to %s: %s", from, to, strerror(errno));
    if (!sync_folders(from, to))
        return fail_with(why, why_size, "renamed %s to %s, but cannot flush the folder to the disk: %s", from,
                         to, strerror(errno));
    return 1;
}

int durable_remove(const char *path, char *why, size_t why_size) {
    if (unlink(path) != 0 && errno != ENOENT)
        return fail_with(why, why_size, "cannot remove %s: %s", path, strerror(errno));
    char folder[4096];
    if (!durable_folder_of(path, folder, sizeof folder) || !durable_sync_folder(folder))
        return fail_with(why, why_size, "removed %s, but cannot flush its folder to the disk: %s", path,
                         strerror(errno));
    return 1;
}

int durable_lock(const char *lock_path) {
    int fd = open(lock_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    // A lock file someone made read-only still takes a lock.
    if (fd < 0 && (errno == EACCES || errno == EROFS))
        fd = open(lock_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void durable_unlock(int fd) {
    if (fd < 0) return;
    int error = errno;
    flock(fd, LOCK_UN);
    close(fd);
    errno = error;
}

// ---- Reading ------------------------------------------------------------------

int file_open_regular(const char *path, size_t limit, int *fault) {
    // Looked at before it is opened, since opening a device can do things
    // (a tape rewinds) and a list of many files should not open a huge one;
    // then what was opened is what counts.
    struct stat st;
    if (stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *fault = FILE_READ_TYPE;
            errno = EINVAL;
            return -1;
        }
        if ((unsigned long long)st.st_size > limit) {
            *fault = FILE_READ_LIMIT;
            errno = EFBIG;
            return -1;
        }
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *fault = FILE_READ_OPEN;
        return -1;
    }
    *fault = FILE_READ_OK;
    if (fstat(fd, &st) != 0) {
        *fault = FILE_READ_READ;
    } else if (!S_ISREG(st.st_mode)) {
        *fault = FILE_READ_TYPE;
        errno = EINVAL;
    } else if ((unsigned long long)st.st_size > limit) {
        *fault = FILE_READ_LIMIT;
        errno = EFBIG;
    }
    if (*fault != FILE_READ_OK) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // A regular file never makes a read wait; the flag goes all the same,
    // for whoever reads the descriptor through a stream.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

char *read_whole_file(const char *path, size_t limit, size_t *size, int *fault) {
    int fd = file_open_regular(path, limit, fault);
    if (fd < 0) return nullptr;
    // The file tells its size, so one block is enough unless it grows while
    // it is read. The spare byte lets a read meet the end of the file and
    // then holds the zero.
    struct stat st;
    size_t capacity = 4096;
    if (fstat(fd, &st) == 0) capacity = (size_t)st.st_size + 1;
    char *text = (char *)hm_malloc(capacity);
    size_t used = 0;
    *fault = FILE_READ_OK;
    while (text) {
        ssize_t n = read(fd, text + used, capacity - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            *fault = FILE_READ_READ;
            break;
        }
        used += (size_t)n;
        if (used > limit) {
            *fault = FILE_READ_LIMIT;
            errno = EFBIG;
            break;
        }
        if (n == 0) break;
        if (used < capacity) continue;
        char *larger = (char *)hm_malloc(capacity * 2);
        if (larger) memcpy(larger, text, used);
        free(text);
        text = larger;
        capacity *= 2;
    }
    int error = errno;
    close(fd);
    if (!text) {
        *fault = FILE_READ_MEMORY;
        errno = ENOMEM;
        return nullptr;
    }
    if (*fault != FILE_READ_OK) {
        free(text);
        errno = error;
        return nullptr;
    }
    text[used] = 0;
    *size = used;
    return text;
}

const char *file_read_words(int fault, size_t limit, int error, char *out, size_t out_size) {
    const size_t MIB = (size_t)1 << 20;
    switch (fault) {
    case FILE_READ_TYPE: fail_with(out, out_size, "not a regular file"); break;
    case FILE_READ_LIMIT:
        if (limit % MIB == 0)
            fail_with(out, out_size, "larger than %llu MiB", (unsigned long long)(limit / MIB));
        else
            fail_with(out, out_size, "larger than %llu bytes", (unsigned long long)limit);
        break;
    case FILE_READ_MEMORY: fail_with(out, out_size, "out of memory"); break;
    default: fail_with(out, out_size, "%s", strerror(error)); break;
    }
    return out;
}

void file_mark(const char *path, FILE_MARK *mark) {
    memset(mark, 0, sizeof *mark);
    struct stat st;
    if (stat(path, &st) != 0) return;
    mark->exists = 1;
    mark->dev = st.st_dev;
    mark->ino = st.st_ino;
    mark->size = st.st_size;
    mark->mtime_s = (long long)st.st_mtim.tv_sec;
    mark->mtime_ns = (long long)st.st_mtim.tv_nsec;
    mark->ctime_s = (long long)st.st_ctim.tv_sec;
    mark->ctime_ns = (long long)st.st_ctim.tv_nsec;
}

bool file_mark_same(const FILE_MARK *a, const FILE_MARK *b) {
    if (a->exists != b->exists) return false;
    if (!a->exists) return true;
    return a->dev == b->dev && a->ino == b->ino && a->size == b->size && a->mtime_s == b->mtime_s &&
           a->mtime_ns == b->mtime_ns && a->ctime_s == b->ctime_s && a->ctime_ns == b->ctime_ns;
}
