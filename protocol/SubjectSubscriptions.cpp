// Subject subscriptions: one "x$js" / "x$ju" line per subject, sent through
// SendString (logged, scrambled). Problems with one subject are reported on
// the calling thread and do not stop the others.
#include <cstdio>
#include <cstring>

#include "api/Nuvix15SE.h"
#include "connection/Nuvix2TCP.h"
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

int SubjectCommandLines(Nuvix2TCP& connection, const SubjectCommand& command, const char* subjectList) {
    if (subjectList == nullptr || subjectList[0] == '\0') return NUVIX_INVALID_SUBJECT;
    Tokenizer names(subjectList, ", ");
    int sent = 0;
    while (names.HasMore()) {
        const char* name = names.Next();
        if (name == nullptr) break;
        const size_t length = std::strlen(name);
        if (length > static_cast<size_t>(kMaxSubjectNameLength)) {
            connection.ReportStatus(NUVIX_INVALID_SUBJECT, name, "Subject name too long");
            continue;
        }
        if (SubjectNameHoldsLineBreak(name)) {
            connection.ReportStatus(NUVIX_INVALID_SUBJECT, name, "Subject name not valid");
            continue;
        }
        // "x$js " + "%T" + name + CR LF + zero byte fits with room to spare.
        char line[8 + kMaxSubjectNameLength + 8];
        BuildSubjectCommandLine(line, sizeof line, command.word, name);
        // SendString scrambles the line in place: it is this function's own.
        if (connection.SendString(line) == 0) {
            connection.ReportStatus(NUVIX_SEND_FAILED, nullptr, command.failedMessage);
            continue;
        }
        ++sent;
    }
    return sent;
}

}  // namespace

int Nuvix2TCP::SubscribeSubjects(const char* subjectList) { return SubjectCommandLines(*this, kSubscribe, subjectList); }

int Nuvix2TCP::UnsubscribeSubjects(const char* subjectList) {
    return SubjectCommandLines(*this, kUnsubscribe, subjectList);
}

}  // namespace nuvix
