// Level set checker: follows the loader's grammar and limits exactly, but
// keeps track of where it is so that a refused file can be mended.
//
// The loader reads with fscanf, so this reader mirrors fscanf's ways: a blank
// in a pattern matches any run of C-locale white space or none, a number is
// an optional sign and at least one decimal digit, and a number too large for
// int comes out as glibc makes it (saturated to a 64-bit long, then cut to
// its low 32 bits). The agreement test in tests/test_check.cpp holds the two
// readers together.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct LevelSummary {
    int w, h;  // as stored: the low 8 bits of the file's numbers
    int blowers;
    int sheep;
    int needed;
};

struct LevelCheck {
    bool ok = false;
    // Where the first fault lies (1-based), and in which level (1-based; 0
    // for the title and the level count).
    int line = 0, column = 0, level = 0;
    std::string message;
    std::string title;
    std::vector<LevelSummary> levels;  // those read in full
};

namespace levelcheck {

inline bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What stands at a place where something else was expected.
inline std::string found_at(const std::string &t, size_t pos) {
    if (pos >= t.size()) return "end of file";
    std::string s = "\"";
    for (size_t i = pos; i < t.size() && i < pos + 12 && !is_space((unsigned char)t[i]); i++) {
        unsigned char c = (unsigned char)t[i];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += (char)c;
        } else if (c < 32 || c >= 127) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += (char)c;
        }
    }
    return s + "\"";
}

inline std::string blower_name(int i) { return "blower " + std::to_string(i); }

class Reader {
  public:
    Reader(const std::string &text, LevelCheck &result) : t(text), r(result) {}

    bool run() {
        if (!title()) return false;
        int32_t count;
        size_t at;
        if (!word("Levels") || !number(count, at, "the level count")) return false;
        if (count < 0) return fail(at, "level count " + std::to_string(count) + " is negative");
        for (int i = 1; i <= count; i++) {
            r.level = i;
            if (!level()) return false;
        }
        r.level = 0;
        r.ok = true;
        return true;
    }

  private:
    const std::string &t;
    LevelCheck &r;
    size_t pos = 0;

    bool fail(size_t at, const std::string &message) {
        int line = 1;
        size_t line_start = 0;
        for (size_t i = 0; i < at && i < t.size(); i++)
            if (t[i] == '\n') {
                line++;
                line_start = i + 1;
            }
        r.line = line;
        r.column = (int)(at - line_start) + 1;
        r.message = message;
        return false;
    }

    void skip_space() {
        while (pos < t.size() && is_space((unsigned char)t[pos])) pos++;
    }

    // A pattern blank followed by a word.
    bool word(const char *w) {
        skip_space();
        size_t n = strlen(w);
        if (t.compare(pos, n, w) != 0)
            return fail(pos, std::string("expected \"") + w + "\", found " + found_at(t, pos));
        pos += n;
        return true;
    }

    // %d: white space, an optional sign, then at least one digit.
    bool number(int32_t &out, size_t &at, const std::string &what) {
        skip_space();
        at = pos;
        size_t p = pos;
        bool negative = false;
        if (p < t.size() && (t[p] == '+' || t[p] == '-')) negative = t[p++] == '-';
        if (p >= t.size() || t[p] < '0' || t[p] > '9')
            return fail(at, "expected a number for " + what + ", found " + found_at(t, at));
        uint64_t magnitude = 0;
        bool overflow = false;
        for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; p++) {
            unsigned digit = (unsigned)(t[p] - '0');
            if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
            else magnitude = magnitude * 10 + digit;
        }
        int64_t value;
        if (negative)
            value = overflow || magnitude > (uint64_t)INT64_MAX + 1 ? INT64_MIN : (int64_t)(0 - magnitude);
        else
            value = overflow || magnitude > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)magnitude;
        out = (int32_t)(uint32_t)(uint64_t)value;
        pos = p;
        return true;
    }

    bool title() {
        if (t.empty()) return fail(0, "the file is empty");
        size_t end = t.find_first_of("\r\n");
        if (end == std::string::npos) end = t.size();
        if (end == 0) return fail(0, "the first line (the title) is empty");
        r.title = t.substr(0, end < 40 ? end : 40);
        pos = end;
        return true;
    }

    bool grid(const char *name, int w, int h, bool top) {
        for (int y = 0; y < h; y++) {
            skip_space();
            for (int x = 0; x < w; x++) {
                if (pos >= t.size())
                    return fail(pos, std::string("end of file inside the ") + name + " grid, row " +
                                         std::to_string(y + 1));
                int c = (unsigned char)t[pos];
                int value = c >= '0' && c <= '9' ? c - '0' : (uint8_t)(c - 55);
                if (top && !(value == 0 || value == 1 || (value >= 4 && value <= 7)))
                    return fail(pos, "top grid holds " + std::to_string(value) +
                                         "; a top piece must be 0, 1, 4, 5, 6 or 7");
                pos++;
            }
        }
        return true;
    }

    bool cell(int32_t v, size_t at, const std::string &who, char axis, int limit) {
        if (v >= 0 && v < limit) return true;
        return fail(at, who + " " + axis + " = " + std::to_string(v) + " is outside the level's " +
                            (axis == 'x' ? "width " : "depth ") + std::to_string(limit));
    }

    bool direction(int32_t v, size_t at, const std::string &who) {
        if (v >= 0 && v <= 3) return true;
        return fail(at, who + " direction " + std::to_string(v) + " is not 0, 1, 2 or 3");
    }

    bool level() {
        LevelSummary s{};
        int32_t a, b;
        size_t at, at2;
        if (!word("Size") || !word("(") || !number(a, at, "the width") || !word(",") ||
            !number(b, at2, "the depth"))
            return false;
        // The closing parenthesis is optional, as in the loader's pattern.
        skip_space();
        if (pos < t.size() && t[pos] == ')') pos++;
        s.w = (uint8_t)a;
        s.h = (uint8_t)b;

        if (!grid("ground", s.w, s.h, false) || !grid("blocks", s.w, s.h, false) || !grid("top", s.w, s.h, true) ||
            !grid("base", s.w, s.h, false))
            return false;

        if (!word("Blowers") || !number(a, at, "the blower count")) return false;
        if (a < 1) return fail(at, "blower count " + std::to_string(a) + "; a level needs at least 1 blower");
        s.blowers = a;
        for (int i = 1; i <= s.blowers; i++) {
            std::string who = blower_name(i);
            if (!word("(") || !number(a, at, "the x of " + who) || !cell(a, at, who, 'x', s.w)) return false;
            if (!word(",") || !number(a, at, "the y of " + who) || !cell(a, at, who, 'y', s.h)) return false;
            if (!word(",") || !number(a, at, "the height of " + who)) return false;
            if (!word(")") || !number(a, at, "the direction of " + who) || !direction(a, at, who)) return false;
        }

        if (!word("Sheep") || !number(a, at, "the sheep count")) return false;
        if (a < 1) return fail(at, "sheep count " + std::to_string(a) + "; a level needs at least 1 sheep");
        s.sheep = a;
        if (!word("Sheep") || !word("Needed") || !number(a, at, "sheep needed")) return false;
        if (a < 0) return fail(at, "sheep needed " + std::to_string(a) + " is negative");
        if (a > s.sheep)
            return fail(at, "sheep needed " + std::to_string(a) + " is more than the " + std::to_string(s.sheep) +
                                " sheep");
        s.needed = a;
        if (!word("Initial") || !word("Sheep") || !word("Delay") || !number(a, at, "the initial sheep delay"))
            return false;
        if (a <= 50) return fail(at, "initial sheep delay " + std::to_string(a) + " is too short; the least is 51");
        if (!word("Sheep") || !word("Interval") || !number(a, at, "the sheep interval")) return false;
        if (a <= 50) return fail(at, "sheep interval " + std::to_string(a) + " is too short; the least is 51");

        if (!word("Player") || !word("(") || !number(a, at, "the player's x") || !cell(a, at, "player", 'x', s.w))
            return false;
        if (!word(",") || !number(a, at, "the player's y") || !cell(a, at, "player", 'y', s.h)) return false;
        if (!word(")") || !number(a, at, "the player's direction") || !direction(a, at, "player")) return false;
        r.levels.push_back(s);
        return true;
    }
};

}  // namespace levelcheck

// Checks a level set given as the file's bytes.
inline LevelCheck check_levelset(const std::string &text) {
    LevelCheck result;
    levelcheck::Reader(text, result).run();
    return result;
}

// The checker's verdict on one file: "FILE:LINE:COLUMN: level K: what is
// wrong" for a refused file, one line per level for a good one.
inline std::string check_report(const std::string &file, const LevelCheck &c) {
    if (!c.ok) {
        std::string s = file + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
        if (c.level > 0) s += "level " + std::to_string(c.level) + ": ";
        return s + c.message + "\n";
    }
    if (c.levels.empty()) return file + ": no levels\n";
    std::string s;
    for (size_t i = 0; i < c.levels.size(); i++) {
        const LevelSummary &l = c.levels[i];
        s += file + ": level " + std::to_string(i + 1) + ": " + std::to_string(l.w) + " x " + std::to_string(l.h) +
             ", " + std::to_string(l.blowers) + (l.blowers == 1 ? " blower, " : " blowers, ") +
             std::to_string(l.sheep) + " sheep, " + std::to_string(l.needed) + " needed\n";
    }
    return s;
}

// Checks one file: 0 and the level summaries in report when the game would
// load it, else 1 and the fault.
inline int check_file(const std::string &file, std::string &report) {
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) {
        report = file + ": cannot open: " + strerror(errno) + "\n";
        return 1;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool failed = ferror(f) != 0;
    int error = errno;
    fclose(f);
    if (failed) {
        report = file + ": cannot read: " + strerror(error) + "\n";
        return 1;
    }
    LevelCheck c = check_levelset(text);
    report = check_report(file, c);
    return c.ok ? 0 : 1;
}
