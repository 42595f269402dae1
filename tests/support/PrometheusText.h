// A checking reader of the Prometheus text exposition format (0.0.4) for
// tests: every sample must belong to a family declared by a "# TYPE" line
// before it, each family's lines must form one group, and names, labels
// and values must be well formed. The samples are kept by their series,
// the name with its labels as written ("nuvix_logins_total{result="ok"}").
#pragma once

#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace nuvix {
namespace testing {

// Reads an exposition line by line and stops at the first line that breaks a rule, leaving the
// reason in error. Parse finds the family of each line, from the comment itself or through Sample,
// and uses changes of family to check the grouping. Sample looks families up in types, which is
// why a TYPE line has to come first, and stores the value in samples. Nothing is cleared between
// calls, so a second text needs a new object; after a failure the maps hold what was read until
// then.
struct PrometheusText {
    std::map<std::string, std::string> types;   // family -> counter, gauge, ...
    std::map<std::string, double> samples;      // series -> value
    std::string error;                          // empty when the text is valid

    // Parses text; false with error saying which line is wrong.
    bool Parse(const std::string& text) {
        if (!text.empty() && text.back() != '\n') return Fail(0, "the text does not end in a line feed");
        std::set<std::string> closed;  // families whose group has ended
        std::string current;
        size_t begin = 0;
        for (int number = 1; begin < text.size(); ++number) {
            const size_t end = text.find('\n', begin);
            const std::string line = text.substr(begin, end - begin);
            begin = end + 1;
            if (line.empty()) continue;
            std::string family;
            // Both prefixes are seven characters long, so the family name starts at index 7 and
            // line[2] tells TYPE from HELP.
            if (line.compare(0, 7, "# TYPE ") == 0 || line.compare(0, 7, "# HELP ") == 0) {
                const size_t space = line.find(' ', 7);
                family = line.substr(7, space == std::string::npos ? std::string::npos : space - 7);
                if (!IsName(family)) return Fail(number, "bad family name in: " + line);
                if (line[2] == 'T') {
                    // A TYPE line without a type gives an empty string here and fails as unknown.
                    const std::string type = space == std::string::npos ? "" : line.substr(space + 1);
                    if (type != "counter" && type != "gauge" && type != "untyped" && type != "summary" && type != "histogram") {
                        return Fail(number, "unknown type in: " + line);
                    }
                    if (types.count(family) != 0) return Fail(number, "a second TYPE line for " + family);
                    types[family] = type;
                }
            } else if (line[0] == '#') {
                continue;
            } else {
                if (!Sample(number, line, &family)) return false;
            }
            // A change of family closes the one before. With lines of a, b and a again, a is
            // closed when b starts, so the third line fails. Blank lines and other comments never
            // get here and do not split a group.
            if (family != current) {
                if (closed.count(family) != 0) return Fail(number, "the lines of " + family + " are not one group");
                if (!current.empty()) closed.insert(current);
                current = family;
            }
        }
        return true;
    }

private:
    bool Fail(int line, const std::string& why) {
        error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    static bool IsName(const std::string& name) {
        if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
        return name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:") ==
               std::string::npos;
    }

    // "name{label="value",...} value"; the family is the name, with the
    // suffixes of summaries and histograms taken off.
    bool Sample(int number, const std::string& line, std::string* family) {
        size_t at = line.find_first_of("{ ");
        if (at == std::string::npos) return Fail(number, "no value in: " + line);
        const std::string name = line.substr(0, at);
        if (!IsName(name)) return Fail(number, "bad metric name in: " + line);
        if (line[at] == '{') {
            ++at;
            // At the end of the line, line[at] reads the string's terminating zero, so an unclosed
            // list enters the loop once more and fails for want of a '='.
            while (line[at] != '}') {
                const size_t equals = line.find('=', at);
                if (equals == std::string::npos || !IsName(line.substr(at, equals - at)) || line[equals + 1] != '"') {
                    return Fail(number, "bad label in: " + line);
                }
                at = equals + 2;
                while (at < line.size() && line[at] != '"') {
                    // Steps over the backslash here and the escaped character below, so that \"
                    // does not end the value. Only \\, \" and \n are accepted.
                    if (line[at] == '\\') {
                        if (at + 1 >= line.size() || std::string("\\\"n").find(line[at + 1]) == std::string::npos) {
                            return Fail(number, "bad escape in: " + line);
                        }
                        ++at;
                    }
                    ++at;
                }
                if (at >= line.size()) return Fail(number, "unended label value in: " + line);
                ++at;
                // A closing brace may follow the comma, so {a="b",} passes, as does an empty list.
                if (line[at] == ',') ++at;
                else if (line[at] != '}') return Fail(number, "bad label list in: " + line);
            }
            ++at;
        }
        if (at >= line.size() || line[at] != ' ') return Fail(number, "no blank before the value in: " + line);
        const std::string value = line.substr(at + 1);
        char* end = nullptr;
        const double parsed = std::strtod(value.c_str(), &end);
        // strtod must use up the whole rest of the line, so a timestamp after the value is
        // refused. The empty value needs its own test, because there *end is already the zero.
        if (value.empty() || *end != '\0') return Fail(number, "bad value in: " + line);
        *family = name;
        // A name declared itself keeps its name even if it ends in a suffix. Otherwise "x_count"
        // counts as family "x" if that has a TYPE line.
        if (types.count(name) == 0) {
            for (const char* suffix : {"_sum", "_count", "_bucket"}) {
                const std::string s(suffix);
                if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0 &&
                    types.count(name.substr(0, name.size() - s.size())) != 0) {
                    *family = name.substr(0, name.size() - s.size());
                }
            }
        }
        if (types.count(*family) == 0) return Fail(number, "no TYPE line before the sample: " + line);
        // The labels are compared as written, so the same labels in another order make another
        // series.
        const std::string series = line.substr(0, at);
        if (samples.count(series) != 0) return Fail(number, "a second sample of " + series);
        samples[series] = parsed;
        return true;
    }
};

}  // namespace testing
}  // namespace nuvix
