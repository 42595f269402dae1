// Matching the server's subscription answers to the calls that asked.
//
// The server answers every name of an "xsub"/"xunsub" line and every
// "x$js"/"x$ju" line with one "xmg" line, in the order it read them; the link
// turns each into a status report (600..699 channels, 700..799 subjects,
// -400..-599 and -800..-999 refusals of either) whose text is the name as the
// link reports it, " - ", and the code's text. Every subscription line the
// layer writes is therefore announced here first, one entry per name, in the
// order it goes out (the layer serialises its subscription writes), and each
// answer settles the oldest entry of its kind whose reported name matches,
// else the oldest of its kind (a server that leaves a name unanswered only
// delays that name). Lines without a caller waiting (unsubscriptions, the
// replay after a reconnect) are announced too, so their answers are not
// taken for someone else's. A lost connection settles every entry.
//
// The tracker's lock guards its queues; callbacks run outside it.
#ifndef NUVIX15SE_SUBSCRIBE_ANSWERS_H
#define NUVIX15SE_SUBSCRIBE_ANSWERS_H

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NuvixClientTypes.h"
#include "ResultText.h"

namespace nuvix {
namespace detail {

using SubscribeCallback = std::function<void(const SubscribeResult&)>;

// ---- the names as the link reports them back ----------------------------

inline bool HasHexPrefix(const std::string& name) {
    return name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X');
}

// A channel name (or range start) on the wire: x... as it is, 0x.. as its
// digits, anything else behind a double quote.
inline std::string ChannelOnWire(const std::string& name) {
    if (!name.empty() && name[0] == 'x') return name;
    if (HasHexPrefix(name)) return name.substr(2);
    return "\"" + name;
}

// A range end on the wire: x... as it is, 0x.. as its last two characters,
// anything else as its last character.
inline std::string RangeEndOnWire(const std::string& end) {
    if (!end.empty() && end[0] == 'x') return end;
    if (HasHexPrefix(end)) return end.substr(end.size() - 2);
    return end.substr(end.size() - 1);
}

// A name of a channel list that the link would not send: a range without a
// start or an end. One such name keeps the whole list from being sent.
inline bool ChannelNameSendable(const std::string& name) {
    const std::size_t hyphen = name.find('-');
    return hyphen == std::string::npos || (hyphen > 0 && hyphen + 1 < name.size());
}

// The name the link reports for a channel answer (600..699) whose line
// echoed the wire form: the quote or the x dropped, hexadecimal digits
// behind "0x".
inline std::string ChannelNameFromWire(std::string wire) {
    if (wire.size() > 2 && wire.compare(0, 2, "%T") == 0) wire.erase(0, 2);
    if (!wire.empty() && (wire[0] == '"' || wire[0] == 'x')) return wire.size() > 1 ? wire.substr(1) : wire;
    return "0x" + wire;
}

// What the link reports as the name of the answer to a channel name.
inline std::string ReportedChannelName(const std::string& name) {
    const std::size_t hyphen = name.find('-');
    return ChannelNameFromWire(hyphen == std::string::npos ? ChannelOnWire(name)
                                                           : ChannelOnWire(name.substr(0, hyphen)) + "-" +
                                                                 RangeEndOnWire(name.substr(hyphen + 1)));
}

// The same for a subject: the line carries "%T" before a plain name, and the
// link drops a leading "%T" from the answer.
inline std::string ReportedSubjectName(const std::string& name) {
    const bool prefixed = (!name.empty() && name[0] == '%') || (name.size() > 1 && name[1] == 'T');
    const std::string wire = prefixed ? name : "%T" + name;
    return wire.size() > 2 && wire.compare(0, 2, "%T") == 0 ? wire.substr(2) : wire;
}

inline bool IsChannelAnswer(int code) { return code >= NUVIX_CHANNEL_RESULT_FIRST && code <= NUVIX_CHANNEL_RESULT_LAST; }
inline bool IsSubjectAnswer(int code) { return code >= NUVIX_SUBJECT_RESULT_FIRST && code <= NUVIX_SUBJECT_RESULT_LAST; }
inline bool IsSubscriptionRefusal(int code) { return (code <= -400 && code >= -599) || (code <= -800 && code >= -999); }
inline bool IsSubscriptionAnswer(int code) {
    return IsChannelAnswer(code) || IsSubjectAnswer(code) || IsSubscriptionRefusal(code);
}

// ---- the tracker -----------------------------------------------------------

class SubscribeAnswers {
public:
    // One call's answers. done runs once (or the promise is kept), after
    // the call was sealed (every name written or given up) and every
    // written name was answered.
    struct Call {
        SubscribeCallback done;
        std::shared_ptr<std::promise<SubscribeResult>> promise;
        SubscribeResult result;
        std::size_t open = 0;  // written names without an answer yet
        bool sealed = false;
        bool finished = false;
    };
    using Settled = std::vector<std::shared_ptr<Call>>;

    // A call over the names of a list (done may be empty); each answer
    // starts out as code, to be replaced by the server's.
    static std::shared_ptr<Call> NewCall(const std::vector<std::string>& names, SubscribeCallback done, int code) {
        auto call = std::make_shared<Call>();
        call->done = std::move(done);
        for (const std::string& name : names) {
            SubscribeAnswer answer;
            answer.name = name;
            answer.code = code;
            answer.text = ResultText(code);
            call->result.answers.push_back(std::move(answer));
        }
        return call;
    }

    // Announces that the name at index is about to be written (before the
    // write: the answer may come first).
    void Expect(const std::shared_ptr<Call>& call, bool subjects, std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string& name = call->result.answers[index].name;
        Queue(subjects).push_back(Entry{call, index, subjects ? ReportedSubjectName(name) : ReportedChannelName(name)});
        ++call->open;
    }

    // A name that was not written, or whose write failed: it gets code and
    // no answer is waited for.
    void GiveUp(const std::shared_ptr<Call>& call, std::size_t index, int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::deque<Entry>* queue : {&channels_, &subjects_}) {
            for (auto it = queue->begin(); it != queue->end(); ++it) {
                if (it->call == call && it->index == index) {
                    queue->erase(it);
                    --call->open;
                    break;
                }
            }
        }
        SubscribeAnswer& answer = call->result.answers[index];
        answer.code = code;
        answer.text = ResultText(code);
    }

    // Every name of the call was written or given up.
    Settled Seal(const std::shared_ptr<Call>& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        Settled settled;
        call->sealed = true;
        FinishIfDone(call, &settled);
        return settled;
    }

    // A status report of the link; false when it is no subscription answer.
    bool Answer(int code, const std::string& reportText, Settled* settled) {
        if (!IsSubscriptionAnswer(code)) return false;
        std::string name = reportText;
        std::string text;
        const std::size_t dash = reportText.find(" - ");
        if (dash != std::string::npos) {
            name = reportText.substr(0, dash);
            text = reportText.substr(dash + 3);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Entry>* queue = IsChannelAnswer(code) ? &channels_ : IsSubjectAnswer(code) ? &subjects_ : nullptr;
        if (queue == nullptr) {
            // A refusal names no kind: the queue whose entry it names, else
            // the one that waits.
            queue = Find(subjects_, name, true) != subjects_.end() || channels_.empty() ? &subjects_ : &channels_;
        }
        if (queue->empty()) return true;  // nobody asked (or the asker gave up)
        // A refusal's name is the wire form as the server echoed it.
        if (queue == &channels_ && IsSubscriptionRefusal(code)) name = ChannelNameFromWire(name);
        auto entry = Find(*queue, name, queue == &subjects_);
        if (entry == queue->end()) entry = queue->begin();
        const std::shared_ptr<Call> call = entry->call;
        SubscribeAnswer& answer = call->result.answers[entry->index];
        answer.code = code;
        answer.text = text.empty() ? ResultText(code) : text;
        queue->erase(entry);
        --call->open;
        FinishIfDone(call, settled);
        return true;
    }

    // The connection is gone (or the client closes): no written name will
    // be answered any more; each gets code.
    Settled AbandonAll(int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        Settled settled;
        for (std::deque<Entry>* queue : {&channels_, &subjects_}) {
            std::deque<Entry> entries;
            entries.swap(*queue);
            for (Entry& entry : entries) {
                SubscribeAnswer& answer = entry.call->result.answers[entry.index];
                answer.code = code;
                answer.text = ResultText(code);
                --entry.call->open;
                FinishIfDone(entry.call, &settled);
            }
        }
        return settled;
    }

    bool Empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return channels_.empty() && subjects_.empty();
    }

private:
    struct Entry {
        std::shared_ptr<Call> call;
        std::size_t index;
        std::string reported;  // the name as the link will report it
    };

    std::deque<Entry>& Queue(bool subjects) { return subjects ? subjects_ : channels_; }

    static std::deque<Entry>::iterator Find(std::deque<Entry>& queue, const std::string& name, bool subjects) {
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if (name == it->reported) return it;
            // A subject's answer may carry one more word after the name.
            const std::string& reported = it->reported;
            if (subjects && name.size() > reported.size() && name.compare(0, reported.size(), reported) == 0 &&
                name[reported.size()] == ' ') {
                return it;
            }
        }
        return queue.end();
    }

    // The call's code is the first of its names' codes that is no answer.
    static void FinishIfDone(const std::shared_ptr<Call>& call, Settled* settled) {
        if (!call->sealed || call->open != 0 || call->finished) return;
        call->finished = true;
        for (const SubscribeAnswer& answer : call->result.answers) {
            if (!IsSubscriptionAnswer(answer.code)) {
                call->result.code = answer.code;
                break;
            }
        }
        if (call->done || call->promise) settled->push_back(call);
    }

    mutable std::mutex mutex_;
    std::deque<Entry> channels_;
    std::deque<Entry> subjects_;
};

}  // namespace detail
}  // namespace nuvix

#endif  // NUVIX15SE_SUBSCRIBE_ANSWERS_H
