// Subject subscriptions: one "x$js" / "x$ju" line per subject, sent through
// SendLine (logged, scrambled). Problems with one subject are reported on
// the calling thread and do not stop the others.
#include <cstdio>
#include <cstring>

#include "api/Nuvix15SE.h"
#include "protocol/LineSink.h"
#include "protocol/Publishing.h"
#include "protocol/StatusReport.h"
#include "protocol/SubjectName.h"
#include "protocol/SubscriptionLines.h"
#include "support/Tokenizer.h"

namespace nuvix {

namespace {

struct SubjectCommand {
    const char* word;           // "x$js" or "x$ju"
    const char* failedMessage;  // report text when a line was not sent
};

const SubjectCommand kSubscribe{kSubscribeSubjectWord, "Failed to send subscription"};
const SubjectCommand kUnsubscribe{kUnsubscribeSubjectWord, "Failed to send unsubscription"};

int SubjectCommandLines(LineSink& out, EventSink* events, const SubjectCommand& command,
                        const char* subjectList) {
    if (subjectList == nullptr || subjectList[0] == '\0') return NUVIX_INVALID_SUBJECT;
    Tokenizer names(subjectList, ", ");
    int sent = 0;
    while (names.HasMore()) {
        const char* name = names.Next();
        if (name == nullptr) break;
        const size_t length = std::strlen(name);
        if (length > static_cast<size_t>(kMaxSubjectNameLength)) {
            ReportStatus(events, NUVIX_INVALID_SUBJECT, name, "Subject name too long");
            continue;
        }
        if (SubjectNameHoldsLineBreak(name)) {
            ReportStatus(events, NUVIX_INVALID_SUBJECT, name, "Subject name not valid");
            continue;
        }
        // "x$js " + "%T" + name + CR LF + zero byte fits with room to spare.
        char line[8 + kMaxSubjectNameLength + 8];
        // SendLine scrambles the line in place: it is this function's own.
        const int lineLength = BuildSubjectCommandLine(line, sizeof line, command.word, name);
        if (lineLength < 0 || out.SendLine(reinterpret_cast<uint8_t*>(line), 0, lineLength) == 0) {
            ReportStatus(events, NUVIX_SEND_FAILED, nullptr, command.failedMessage);
            continue;
        }
        ++sent;
    }
    return sent;
}

}  // namespace

int SubscribeSubjects(LineSink& out, EventSink* events, const char* subjectList) {
    return SubjectCommandLines(out, events, kSubscribe, subjectList);
}

int UnsubscribeSubjects(LineSink& out, EventSink* events, const char* subjectList) {
    return SubjectCommandLines(out, events, kUnsubscribe, subjectList);
}

}  // namespace nuvix
