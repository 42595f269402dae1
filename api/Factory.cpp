// The library's one exported function.
#include <new>

#include "api/CNuvix15SELink.h"

extern "C" NUVIX15SE_EXPORT bool CreateNuvix15SELink(INuvix15SELink** link) {
    if (link == nullptr) return false;
    // No exception may leave a C-linkage function; *link is assigned only once construction has
    // succeeded.
    try {
        *link = new nuvix::CNuvix15SELink();
        return true;
    } catch (...) {
        return false;
    }
}
