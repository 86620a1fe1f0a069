// The one way files are written and read whole: a file appears under its
// name only whole, a name that must not be replaced never is, what is
// replaced keeps its permissions (but a read-only file is never replaced,
// and set-user and set-group bits never carried), links are written through
// only when asked to, stale files of crashed writes are cleaned up, and the
// reader keeps to its limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "durable.h"
#include "support.h"
#include "support_crash.h"
#include "support_replay.h"

namespace {

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(Durable, PublishesANewFileOnlyWhereNoneIs) {
    ScratchDir dir;
    const std::string taken = dir.path + "/taken", link = dir.path + "/link", fresh = dir.path + "/fresh";
    write_text(taken, "old\n");
    ASSERT_EQ(symlink((dir.path + "/nowhere").c_str(), link.c_str()), 0);
    DURABLE d;
    char why[512] = "";
    ASSERT_TRUE(durable_begin(&d, taken.c_str(), 0666, 0, why, sizeof why)) << why;
    ASSERT_TRUE(durable_write(&d, "new\n", 4, why, sizeof why)) << why;
    // Not under any name but its own until published.
    EXPECT_EQ(visible_entries(dir.path), (std::vector<std::string>{"link", "taken"}));
    for (const std::string &name : {taken, link}) {
        errno = 0;
        EXPECT_FALSE(durable_publish(&d, name.c_str(), DURABLE_NEW, why, sizeof why)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    ASSERT_TRUE(durable_publish(&d, fresh.c_str(), DURABLE_NEW, why, sizeof why)) << why;
    durable_end(&d);
    EXPECT_EQ(read_file_text(taken), "old\n");
    EXPECT_EQ(read_file_text(fresh), "new\n");
    EXPECT_NE(access((dir.path + "/nowhere").c_str(), F_OK), 0) << "written through the link";
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"fresh", "link", "taken"}));
}

// A mark tells the version of a file read from any later one: a save of the
// same bytes, a file appearing or going.
TEST(Durable, AMarkTellsAnyWriteApart) {
    ScratchDir dir;
    const std::string file = dir.path + "/set.hmr";
    write_text(file, "same\n");
    FILE_MARK read, now;
    file_mark(file.c_str(), &read);
    EXPECT_TRUE(read.exists);
    file_mark(file.c_str(), &now);
    EXPECT_TRUE(file_mark_same(&read, &now));
    char why[512] = "";
    ASSERT_TRUE(durable_save(file.c_str(), "same\n", 5, 0666, 0, DURABLE_REPLACE, why, sizeof why)) << why;
    file_mark(file.c_str(), &now);
    EXPECT_FALSE(file_mark_same(&read, &now)) << "the same bytes saved again";
    ASSERT_EQ(unlink(file.c_str()), 0);
    file_mark(file.c_str(), &read);
    EXPECT_FALSE(read.exists);
    EXPECT_FALSE(file_mark_same(&read, &now));
    file_mark(file.c_str(), &now);
    EXPECT_TRUE(file_mark_same(&read, &now)) << "nothing, twice";
}

TEST(Durable, ReplacesKeepingPermissionsAndFollowsLinksOnlyWhenAsked) {
    ScratchDir dir;
    const std::string file = dir.path + "/file", link = dir.path + "/link", victim = dir.path + "/victim";
    char why[512] = "";
    mode_t mask = umask(0);
    umask(mask);
    ASSERT_TRUE(durable_save(file.c_str(), "one", 3, 0640, 0, DURABLE_REPLACE, why, sizeof why)) << why;
    EXPECT_EQ(mode_of(file), 0640 & ~mask);
    ASSERT_EQ(chmod(file.c_str(), 0604), 0);
    ASSERT_TRUE(durable_save(file.c_str(), "two", 3, 0644, 0, DURABLE_REPLACE, why, sizeof why)) << why;
    EXPECT_EQ(read_file_text(file), "two");
    EXPECT_EQ(mode_of(file), 0604u);

    // Not following: the link itself is replaced, its target untouched.
    write_text(victim, "precious");
    ASSERT_EQ(symlink("victim", link.c_str()), 0);
    ASSERT_TRUE(durable_save(link.c_str(), "three", 5, 0644, 0, DURABLE_REPLACE, why, sizeof why)) << why;
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file_text(victim), "precious");
    // Following: the target is written, the link stays.
    unlink(link.c_str());
    ASSERT_EQ(symlink("victim", link.c_str()), 0);
    ASSERT_TRUE(durable_save(link.c_str(), "four", 4, 0644, DURABLE_FOLLOW, DURABLE_REPLACE, why, sizeof why))
        << why;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file_text(victim), "four");
    EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"file", "link", "victim"}));
}

// A file its owner made read-only is never replaced, not even by the
// superuser, whether named or reached through a link: the save fails,
// saying so, and leaves nothing beside it. What replaces a set-user or
// set-group file never runs as its owner or group.
TEST(Durable, ReplacesNoReadOnlyFileAndCarriesNoSetIdBits) {
    const struct {
        mode_t old;
        int flags;
        bool replaced;
        mode_t now;
    } cases[] = {
        {0444, 0, false, 0444},
        {0400, 0, false, 0400},
        {0000, 0, false, 0000},
        {0444, DURABLE_FOLLOW, false, 0444},
        {04755, 0, true, 0755},
        {02775, 0, true, 0775},
        {06644, DURABLE_FOLLOW, true, 0644},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.old << (c.flags ? " through a link" : ""));
        ScratchDir dir;
        const std::string file = dir.path + "/file", link = dir.path + "/link";
        write_text(file, "old");
        ASSERT_EQ(chmod(file.c_str(), c.old), 0);
        ASSERT_EQ(mode_of(file), c.old);
        ASSERT_EQ(symlink("file", link.c_str()), 0);
        const std::string &name = c.flags & DURABLE_FOLLOW ? link : file;
        char why[512] = "";
        errno = 0;
        int saved = durable_save(name.c_str(), "new", 3, 0644, c.flags, DURABLE_REPLACE, why, sizeof why);
        EXPECT_EQ(saved != 0, c.replaced) << why;
        if (!c.replaced) {
            EXPECT_EQ(errno, EACCES);
            EXPECT_NE(strstr(why, "read-only"), nullptr) << why;
        }
        EXPECT_EQ(read_file_text(file), c.replaced ? "new" : "old");
        EXPECT_EQ(mode_of(file), c.now);
        EXPECT_EQ(folder_entries(dir.path), (std::vector<std::string>{"file", "link"}));
    }
}

// What a crash left of a write in the game's own pattern goes when a file
// is next published into its folder, once a minute old; a write that may
// still be under way, anything of another pattern and anything not a plain
// file stay.
TEST(Durable, PublishingRemovesStalePartFilesOfItsFolder) {
    ScratchDir dir;
    const std::vector<std::string> stale = {".levels.hmr.0123abcd.part", ".progress.txt.ffffffff.part",
                                            ".a.00000000.part"};
    const std::vector<std::string> kept_files = {
        "levels.hmr.0123abcd.part",    // not hidden
        ".levels.hmr.0123ABCD.part",   // not a tag the game makes
        ".levels.hmr.0123abc.part",    // seven digits
        ".levels.hmr-0123abcd.part",   // no dot before the tag
        ".levels.hmr.0123abcd.part~",  // something else's copy of one
        ".0123abcd.part",              // no name
    };
    const std::string fresh = ".levels.hmr.89abcdef.part";
    struct timespec old_times[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
    auto make_old = [&](const std::string &name) {
        ASSERT_EQ(utimensat(AT_FDCWD, (dir.path + "/" + name).c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0)
            << name;
    };
    for (const std::string &name : stale) write_text(dir.path + "/" + name, "half");
    for (const std::string &name : kept_files) write_text(dir.path + "/" + name, "other");
    write_text(dir.path + "/" + fresh, "being written");
    const std::string link = ".link.hmr.01234567.part", folder = ".dir.hmr.01234567.part";
    ASSERT_EQ(symlink("levels.hmr", (dir.path + "/" + link).c_str()), 0);
    ASSERT_EQ(mkdir((dir.path + "/" + folder).c_str(), 0755), 0);
    for (const std::string &name : stale) make_old(name);
    for (const std::string &name : kept_files) make_old(name);
    make_old(link);
    make_old(folder);

    char why[512] = "";
    ASSERT_TRUE(
        durable_save((dir.path + "/levels.hmr").c_str(), "set", 3, 0644, 0, DURABLE_REPLACE, why, sizeof why))
        << why;
    std::vector<std::string> expected = kept_files;
    expected.insert(expected.end(), {fresh, link, folder, "levels.hmr"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(dir.path), expected);
}

TEST(Durable, ReadsAWholeFileWithinItsLimit) {
    ScratchDir dir;
    const std::string path = dir.path + "/text";
    write_text(path, std::string("ab\0c", 4));
    size_t size = 0;
    int fault = -1;
    char *text = read_whole_file(path.c_str(), 4, &size, &fault);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(fault, FILE_READ_OK);
    EXPECT_EQ(std::string(text, size), std::string("ab\0c", 4));
    EXPECT_EQ(text[size], 0);
    free(text);
    // Anything but a regular file is refused before it is read (a pipe
    // with no writer would block the open for ever), and so is a file
    // larger than the limit; an alarm ends the test should anything block.
    const std::string fifo = dir.path + "/fifo", zero = dir.path + "/zero", huge = dir.path + "/huge";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    write_text(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), (off_t)3 << 30), 0);
    const struct {
        std::string path;
        size_t limit;
        int fault;
        int error;
    } refused[] = {
        {path, 3, FILE_READ_LIMIT, EFBIG},
        {huge, (size_t)1 << 30, FILE_READ_LIMIT, EFBIG},
        {dir.path + "/missing", 100, FILE_READ_OPEN, ENOENT},
        {dir.path, 100, FILE_READ_TYPE, EINVAL},
        {fifo, 100, FILE_READ_TYPE, EINVAL},
        {zero, (size_t)1 << 30, FILE_READ_TYPE, EINVAL},
        {"/dev/zero", (size_t)1 << 30, FILE_READ_TYPE, EINVAL},
    };
    alarm(60);
    for (const auto &r : refused) {
        SCOPED_TRACE(r.path);
        errno = 0;
        EXPECT_EQ(read_whole_file(r.path.c_str(), r.limit, &size, &fault), nullptr);
        EXPECT_EQ(fault, r.fault);
        EXPECT_EQ(errno, r.error);
        errno = 0;
        EXPECT_EQ(file_open_regular(r.path.c_str(), r.limit, &fault), -1);
        EXPECT_EQ(fault, r.fault);
        EXPECT_EQ(errno, r.error);
    }
    alarm(0);
    int fd = file_open_regular(path.c_str(), 4, &fault);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fault, FILE_READ_OK);
    close(fd);
}

// Every reader names the file and then says why in these words.
TEST(Durable, SaysWhyAFileIsRefused) {
    const struct {
        int fault;
        size_t limit;
        int error;
        const char *words;
    } cases[] = {
        {FILE_READ_TYPE, 100, EINVAL, "not a regular file"},
        {FILE_READ_LIMIT, (size_t)64 << 20, EFBIG, "larger than 64 MiB"},
        {FILE_READ_LIMIT, 1000, EFBIG, "larger than 1000 bytes"},
        {FILE_READ_MEMORY, 100, ENOMEM, "out of memory"},
        {FILE_READ_OPEN, 100, ENOENT, "No such file or directory"},
        {FILE_READ_READ, 100, EIO, "Input/output error"},
    };
    for (const auto &c : cases) {
        char out[64];
        EXPECT_STREQ(file_read_words(c.fault, c.limit, c.error, out, sizeof out), c.words);
    }
}

// Only this module flushes files to the disk: every writer goes through it.
TEST(Durable, NoOtherModuleFlushesFilesItself) {
    std::vector<std::string> callers;
    for (const char *folder : {"src", "tools"})
        for (const auto &entry : std::filesystem::recursive_directory_iterator(source_path(folder))) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
            if (entry.path().filename().string().rfind("durable.", 0) == 0) continue;
            std::string text = read_file_text(entry.path().string());
            for (const char *call : {"fsync(", "fdatasync(", "sync_file_range("})
                if (text.find(call) != std::string::npos)
                    callers.push_back(entry.path().filename().string() + ": " + call);
        }
    EXPECT_TRUE(callers.empty()) << ::testing::PrintToString(callers);
}
