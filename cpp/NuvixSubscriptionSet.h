// The subscriptions made through the C++ layer, in the order they were made,
// so that a reconnect can send them all again. Names are the words of the
// lists the application gave (separated by commas and blanks, as the link
// reads them); an unsubscription removes the same words.
#ifndef NUVIX15SE_SUBSCRIPTION_SET_H
#define NUVIX15SE_SUBSCRIPTION_SET_H

#include <algorithm>
#include <string>
#include <vector>

namespace nuvix {
namespace detail {

// The words of a list: runs of commas and blanks separate them.
inline std::vector<std::string> ListWords(const std::string& list) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : list) {
        if (c == ',' || c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

class SubscriptionSet {
public:
    void Add(const std::vector<std::string>& words) {
        for (const std::string& w : words) {
            if (std::find(names_.begin(), names_.end(), w) == names_.end()) names_.push_back(w);
        }
    }
    void Remove(const std::vector<std::string>& words) {
        for (const std::string& w : words) names_.erase(std::remove(names_.begin(), names_.end(), w), names_.end());
    }
    bool Empty() const { return names_.empty(); }
    // All names as one list for the link ("AB,CD"); the link cuts long
    // channel lists into lines itself and sends one line per subject.
    std::string Joined() const {
        std::string list;
        for (const std::string& n : names_) {
            if (!list.empty()) list += ',';
            list += n;
        }
        return list;
    }
    const std::vector<std::string>& Names() const { return names_; }

private:
    std::vector<std::string> names_;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_SUBSCRIPTION_SET_H
