#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "alloc.h"
#include "durable.h"

static const char HEADER[] = "hurdlemoor progress 1";
static const char EXPLANATION[] =
    "# Levels passed in a row from the first, the level set's file name and its\n"
    "# title, separated by tabs. Written by the game.\n";

// Longer lines than this are not the game's own; a name escapes to at most
// three times its length, so file names of several thousand bytes fit.
static const size_t LINE_SIZE = 16384;
static const int32_t MOST_LEVELS = 999999999;
// Far beyond a record of every set a player could have: a line per set and
// per set helped, for tens of thousands of sets.
static const size_t RECORD_LIMIT = (size_t)64 << 20;

// The line being read, and the escaped forms of the set's name and title.
static char line[LINE_SIZE];
static char wanted_name[LINE_SIZE];
static char wanted_title[LINE_SIZE];
// The levels of the set passed with help, as the file lists them: numbers
// in ascending order, separated by commas ("3,5,12"); empty for none.
static char wanted_help[LINE_SIZE];
static const char HELP_MARK[] = "#help\t";

enum LineRead { LINE_END, LINE_OK, LINE_BAD };

// The text of the record, read whole, and how far it has been read.
struct TEXT {
    const char *at, *end;
};

// One line without its line feed (and carriage return); LINE_BAD when it
// holds a zero byte or does not fit, LINE_END when the file is over.
static LineRead read_line(TEXT *t) {
    if (t->at == t->end) return LINE_END;
    const char *stop = (const char *)memchr(t->at, '\n', (size_t)(t->end - t->at));
    if (!stop) stop = t->end;
    size_t n = (size_t)(stop - t->at);
    bool bad = n + 1 > LINE_SIZE || memchr(t->at, 0, n) != nullptr;
    if (!bad) {
        memcpy(line, t->at, n);
        if (n > 0 && line[n - 1] == '\r') n--;
        line[n] = 0;
    } else {
        line[0] = 0;
    }
    t->at = stop == t->end ? stop : stop + 1;
    return bad ? LINE_BAD : LINE_OK;
}

static bool must_escape(unsigned char c) { return c < 0x20 || c == 0x7f || c == '%'; }

// The text as it stands in the file; false when it does not fit.
static bool escape(const char *text, char *out, size_t size) {
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (n + 4 > size) return false;
        if (must_escape(*p)) {
            out[n++] = '%';
            out[n++] = hex[*p >> 4];
            out[n++] = hex[*p & 15];
        } else {
            out[n++] = (char)*p;
        }
    }
    if (n + 1 > size) return false;
    out[n] = 0;
    return true;
}

static bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A field as escape() writes it: no raw control bytes, every '%' followed by
// two upper-case hexadecimal digits.
static bool well_escaped(const char *field) {
    for (const char *p = field; *p; p++) {
        if (*p == '%') {
            if (!is_hex(p[1]) || !is_hex(p[2])) return false;
            p += 2;
        } else if (must_escape((unsigned char)*p)) {
            return false;
        }
    }
    return true;
}

// Splits an entry line in place: the count, then the escaped name and title.
// Null when the line is not an entry, with the reason.
static const char *parse_entry(char *text, int32_t *passed, char **name, char **title) {
    char *tab1 = strchr(text, '\t');
    char *tab2 = tab1 ? strchr(tab1 + 1, '\t') : nullptr;
    if (!tab2 || strchr(tab2 + 1, '\t')) return "want the levels passed, the set's file name and its title";
    *tab1 = 0;
    *tab2 = 0;
    if (!*text) return "no number of levels passed";
    int64_t value = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return "the number of levels passed is not a number";
        value = value * 10 + (*p - '0');
        if (value > MOST_LEVELS) return "the number of levels passed is too large";
    }
    if (!tab1[1]) return "no file name";
    if (!well_escaped(tab1 + 1) || !well_escaped(tab2 + 1)) return "bad characters in the name or title";
    *passed = (int32_t)value;
    *name = tab1 + 1;
    *title = tab2 + 1;
    return nullptr;
}

static void warn_line(FILE *warnings, const char *path, int number, const char *why) {
    if (warnings) fprintf(warnings, "Warning: ignoring line %d of %s: %s.\n", number, path, why);
}

// Every other set's entry, kept to be written back.
struct KEPT {
    char **lines;
    int32_t count;
    int32_t capacity;
    bool out_of_memory;
};

static void keep(KEPT *kept, const char *passed, const char *name, const char *title) {
    if (kept->out_of_memory) return;
    if (kept->count == kept->capacity) {
        int32_t capacity = kept->capacity ? kept->capacity * 2 : 16;
        char **grown = (char **)hm_malloc((size_t)capacity * sizeof(char *));
        if (!grown) {
            kept->out_of_memory = true;
            return;
        }
        if (kept->count) memcpy(grown, kept->lines, (size_t)kept->count * sizeof(char *));
        free(kept->lines);
        kept->lines = grown;
        kept->capacity = capacity;
    }
    size_t size = strlen(passed) + strlen(name) + strlen(title) + 3;
    char *copy = (char *)hm_malloc(size);
    if (!copy) {
        kept->out_of_memory = true;
        return;
    }
    snprintf(copy, size, "%s\t%s\t%s", passed, name, title);
    kept->lines[kept->count++] = copy;
}

static void free_kept(KEPT *kept) {
    for (int32_t i = 0; i < kept->count; i++) free(kept->lines[i]);
    free(kept->lines);
}

enum Scan { SCAN_OK, SCAN_FOREIGN, SCAN_UNREADABLE };

// The numbers of a list of levels passed with help (digits and commas only,
// as the reader lets in), added to levels.
static void add_listed(const char *list, std::vector<int32_t> *levels) {
    for (const char *p = list; *p;) {
        int64_t v = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if (v <= MOST_LEVELS) v = v * 10 + (*p - '0');
        if (*p == ',') p++;
        if (v >= 1 && v <= MOST_LEVELS) levels->push_back((int32_t)v);
    }
}

static void sort_levels(std::vector<int32_t> *levels) {
    std::sort(levels->begin(), levels->end());
    levels->erase(std::unique(levels->begin(), levels->end()), levels->end());
}

// The levels of both lists, in ascending order, as the file lists them;
// false when they do not fit in out.
static bool merge_lists(const char *a, const char *b, char *out, size_t size) {
    std::vector<int32_t> levels;
    add_listed(a, &levels);
    add_listed(b, &levels);
    sort_levels(&levels);
    size_t n = 0;
    for (int32_t v : levels) {
        int len = snprintf(out + n, size - n, "%s%d", n ? "," : "", (int)v);
        if (len < 0 || (size_t)len >= size - n) return false;
        n += (size_t)len;
    }
    if (n == 0 && size > 0) out[0] = 0;
    return true;
}

static std::string record_key(const char *escaped_name, const char *escaped_title) {
    return std::string(escaped_name) + '\t' + escaped_title;
}

// Reads the file: the set's entry (the largest, should there be several)
// into *passed and its levels passed with help (every line of them, merged)
// into wanted_help, the other entries into kept when it is not null. With
// a record, every set's entry goes there instead. A missing file is an
// empty record.
// SCAN_UNREADABLE leaves the reason in errno.
static Scan scan(const char *path, FILE *warnings, int32_t *passed, KEPT *kept, int *damaged,
                 PROGRESS_RECORD *record) {
    *passed = 0;
    *damaged = 0;
    wanted_help[0] = 0;
    size_t size = 0;
    int fault;
    char *text = read_whole_file(path, RECORD_LIMIT, &size, &fault);
    if (!text) {
        int why = errno;
        if (fault == FILE_READ_OPEN && why == ENOENT) return SCAN_OK;
        char words[256];
        if (warnings)
            fprintf(warnings, "Warning: cannot read %s (%s); starting from the first level.\n", path,
                    file_read_words(fault, RECORD_LIMIT, why, words, sizeof words));
        errno = why;
        return SCAN_UNREADABLE;
    }
    TEXT t = {text, text + size};
    Scan result = SCAN_OK;
    LineRead first = read_line(&t);
    if (first != LINE_OK || strcmp(line, HEADER) != 0) {
        if (warnings) fprintf(warnings, "Warning: ignoring %s: it is not a progress record.\n", path);
        result = SCAN_FOREIGN;
    }
    for (int number = 2; result == SCAN_OK; number++) {
        LineRead r = read_line(&t);
        if (r == LINE_END) break;
        if (r == LINE_BAD) {
            warn_line(warnings, path, number, "it is not text");
            ++*damaged;
            continue;
        }
        int32_t value;
        char *name, *title;
        // A list of levels passed with help is a comment to a reader that
        // does not know it, so that older games read the record unchanged.
        if (!strncmp(line, HELP_MARK, sizeof HELP_MARK - 1)) {
            char *levels = line + sizeof HELP_MARK - 1;
            char *tab1 = strchr(levels, '\t');
            char *tab2 = tab1 ? strchr(tab1 + 1, '\t') : nullptr;
            if (!tab2 || strchr(tab2 + 1, '\t') || strspn(levels, "0123456789,") != (size_t)(tab1 - levels))
                continue;  // not one of ours: a comment as any other
            *tab1 = 0;
            *tab2 = 0;
            // A list given twice (a line added by hand) loses none of its
            // levels: the lists are merged.
            if (record) {
                add_listed(levels, &record->sets[record_key(tab1 + 1, tab2 + 1)].helped);
            } else if (!strcmp(tab1 + 1, wanted_name) && !strcmp(tab2 + 1, wanted_title)) {
                char merged[LINE_SIZE];
                if (merge_lists(wanted_help, levels, merged, sizeof merged))
                    memcpy(wanted_help, merged, sizeof merged);
            } else if (kept) {
                keep(kept, line, tab1 + 1, tab2 + 1);
            }
            continue;
        }
        if (line[0] == 0 || line[0] == '#') continue;
        const char *why = parse_entry(line, &value, &name, &title);
        if (why) {
            warn_line(warnings, path, number, why);
            ++*damaged;
            continue;
        }
        if (record) {
            PROGRESS_MARKS &marks = record->sets[record_key(name, title)];
            if (value > marks.passed) marks.passed = value;
        } else if (strcmp(name, wanted_name) == 0 && strcmp(title, wanted_title) == 0) {
            if (value > *passed) *passed = value;
        } else if (kept) {
            char text_passed[16];
            snprintf(text_passed, sizeof text_passed, "%d", (int)value);
            keep(kept, text_passed, name, title);
        }
    }
    free(text);
    if (record)
        for (auto &set : record->sets) sort_levels(&set.second.helped);
    return result;
}

static bool set_wanted(const char *set_name, const char *title) {
    return escape(set_name, wanted_name, sizeof wanted_name) &&
           escape(title, wanted_title, sizeof wanted_title);
}

int32_t read_progress(const char *path, const char *set_name, const char *title, FILE *warnings) {
    if (!set_wanted(set_name, title)) return 0;
    int32_t passed;
    int damaged;
    scan(path, warnings, &passed, nullptr, &damaged, nullptr);
    return passed;
}

void read_progress_record(const char *path, PROGRESS_RECORD *record, FILE *warnings) {
    record->sets.clear();
    int32_t passed;
    int damaged;
    scan(path, warnings, &passed, nullptr, &damaged, record);
}

// The text as it stands in the file, or empty when it is too long to be
// in it.
static std::string escaped(const char *text) {
    std::vector<char> out(strlen(text) * 3 + 1);
    return escape(text, out.data(), out.size()) ? std::string(out.data()) : std::string();
}

PROGRESS_MARKS progress_marks(const PROGRESS_RECORD *record, const char *set_name, const char *title) {
    std::string name = escaped(set_name);
    if (name.empty()) return PROGRESS_MARKS();
    auto found = record->sets.find(record_key(name.c_str(), escaped(title).c_str()));
    return found == record->sets.end() ? PROGRESS_MARKS() : found->second;
}

bool progress_helped(const PROGRESS_MARKS *marks, int32_t level) {
    return std::binary_search(marks->helped.begin(), marks->helped.end(), level);
}

// The new record, written whole beside the old one and then put in its
// place.
static int replace_record(const char *path, const KEPT *kept, int32_t passed) {
    DURABLE d;
    FILE *out = durable_begin_stream(&d, path, 0644, 0, nullptr, 0);
    int ok = out != nullptr;
    if (ok) {
        fprintf(out, "%s\n%s", HEADER, EXPLANATION);
        for (int32_t i = 0; i < kept->count; i++) fprintf(out, "%s\n", kept->lines[i]);
        fprintf(out, "%d\t%s\t%s\n", (int)passed, wanted_name, wanted_title);
        if (wanted_help[0]) fprintf(out, "%s%s\t%s\t%s\n", HELP_MARK, wanted_help, wanted_name, wanted_title);
        ok = durable_publish(&d, nullptr, DURABLE_REPLACE, nullptr, 0);
    }
    durable_end(&d);
    return ok;
}

// The next number of a list of levels passed with help (digits and commas
// only, as the reader let in), moving p past it and its comma.
static int64_t next_listed(const char **p) {
    int64_t v = 0;
    for (; **p >= '0' && **p <= '9'; ++*p)
        if (v <= MOST_LEVELS) v = v * 10 + (**p - '0');
    if (**p == ',') ++*p;
    return v;
}

// Adds level to wanted_help, keeping it in order; false when it does not fit.
static bool add_help(int32_t level) {
    char out[LINE_SIZE];
    size_t n = 0;
    bool added = false;
    for (const char *p = wanted_help; *p;) {
        int64_t v = next_listed(&p);
        if (v < 1 || v > MOST_LEVELS || v == level) continue;
        if (!added && v > level) {
            n += (size_t)snprintf(out + n, sizeof out - n, "%s%d", n ? "," : "", (int)level);
            added = true;
        }
        if (n + 12 >= sizeof out) return false;
        n += (size_t)snprintf(out + n, sizeof out - n, "%s%d", n ? "," : "", (int)v);
    }
    if (n + 12 >= sizeof out) return false;
    if (!added) n += (size_t)snprintf(out + n, sizeof out - n, "%s%d", n ? "," : "", (int)level);
    memcpy(wanted_help, out, n + 1);
    return true;
}

// Rewrites the record with the set's count at least passed and, when
// help_level is not 0, that level among those passed with help.
static int update_record(const char *path, const char *set_name, const char *title, int32_t passed,
                         int32_t help_level, FILE *warnings) {
    if (!set_wanted(set_name, title)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    // Games running side by side update the record one at a time, each
    // reading it afresh under the lock, so that no pass is lost.
    size_t size = strlen(path) + 32;
    char *other = (char *)hm_malloc(size);
    if (!other) {
        errno = ENOMEM;
        return 0;
    }
    snprintf(other, size, "%s.lock", path);
    int lock = durable_lock(other);
    if (lock < 0) {
        int why = errno;
        free(other);
        errno = why;
        return 0;
    }
    KEPT kept = {nullptr, 0, 0, false};
    int32_t before;
    int damaged;
    // One that cannot be read at all may hold other sets' progress, so it
    // is left alone.
    Scan found = scan(path, nullptr, &before, &kept, &damaged, nullptr);
    int ok = 1;
    if (found == SCAN_UNREADABLE || kept.out_of_memory) {
        if (found != SCAN_UNREADABLE) errno = ENOMEM;
        ok = 0;
    } else if (help_level > 0 && !add_help(help_level)) {
        errno = ENAMETOOLONG;
        ok = 0;
    } else if (found == SCAN_FOREIGN || damaged > 0) {
        // A file the game cannot read as its own may still hold a player's
        // progress (a damaged byte in its header hides every line): it is
        // kept, under a second name, before the new record takes its place.
        ok = durable_keep_aside(path, true, other, size);
        if (ok && warnings)
            fprintf(warnings, "Warning: %s is kept as %s: the game could not read all of it.\n", path, other);
    }
    if (ok) ok = replace_record(path, &kept, passed > before ? passed : before);
    int why = errno;
    free_kept(&kept);
    durable_unlock(lock);
    free(other);
    errno = why;
    return ok;
}

int write_progress(const char *path, const char *set_name, const char *title, int32_t passed,
                   FILE *warnings) {
    return update_record(path, set_name, title, passed, 0, warnings);
}

int write_progress_help(const char *path, const char *set_name, const char *title, int32_t level,
                        FILE *warnings) {
    if (level < 1 || level > MOST_LEVELS) {
        errno = EINVAL;
        return 0;
    }
    return update_record(path, set_name, title, 0, level, warnings);
}

int read_progress_help(const char *path, const char *set_name, const char *title, int32_t level) {
    if (!set_wanted(set_name, title)) return 0;
    int32_t passed;
    int damaged;
    scan(path, nullptr, &passed, nullptr, &damaged, nullptr);
    for (const char *p = wanted_help; *p;) {
        int64_t v = next_listed(&p);
        if (v == level) return 1;
    }
    return 0;
}
