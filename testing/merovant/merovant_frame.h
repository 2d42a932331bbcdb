#pragma once
// The frame every export of the reference enrolment library runs in: it clears the last error
// text, writes the call's trace line, checks the handle, applies the test switches MEROVANT_FAIL
// and MEROVANT_ANSWER and then does the export's work. A failure leaves the outputs unwritten
// (a list output gets its failure mark) and its text for getEnrollError.
//
// MEROVANT_ANSWER "<function>:<entry>|<entry>|..." makes that export skip its work and answer
// with the entries: a list output gets them all, a text output the first, a yes/no output "yes"
// when the first is "yes", a count output the first in decimal; an export with no output just
// succeeds. An empty rest ("<function>:") answers with an empty list or text.

#include <optional>
#include <string>
#include <vector>

#include "service/platform/oleaut/oleaut.h"
#include "testing/merovant/merovant_support.h"

#define MEROVANT_API extern "C" __attribute__((visibility("default")))

namespace merovant {

inline std::string FlagText(VARIANT_BOOL flag) {
    return Number(flag);
}

[[noreturn]] inline void NotSupported(const char* name) {
    throw LibraryError(std::string(name) + " is not supported by this enrolment library");
}

// Runs one export. `list` (with its failure mark) is the list output, when there is one.
template <class Body>
int32_t Run(const char* name, int32_t handle, const std::vector<std::string>& arguments, Body body,
            VARIANT* list = nullptr, VARTYPE failureMark = VT_EMPTY) {
    ClearLastError();
    Trace(name, arguments);
    try {
        if (handle == 0 || handle != HandleValue()) throw LibraryError("invalid library handle");
        if (auto failure = InjectedFailure(name)) throw LibraryError(*failure);
        body();
        return 0;
    } catch (const LibraryError& failure) {
        SetLastError(failure.what());
    } catch (const std::exception& failure) {
        SetLastError(std::string(name) + ": " + failure.what());
    } catch (...) {
        SetLastError(std::string(name) + " failed");
    }
    if (list != nullptr) MarkListFailed(list, failureMark);
    return 1;
}

// An export whose only result is success ("done" or an import).
template <class Body>
int32_t RunDone(const char* name, const int32_t handle, const std::vector<std::string>& arguments,
                Body body) {
    return Run(name, handle, arguments, [&] {
        if (!CannedAnswer(name)) body();
    });
}

// An export with a list output; `entries` gives the list.
template <class Body>
int32_t RunList(const char* name, int32_t handle, const std::vector<std::string>& arguments,
                VARIANT* list, Body entries, VARTYPE failureMark = VT_EMPTY) {
    return Run(
        name, handle, arguments,
        [&] {
            auto canned = CannedAnswer(name);
            WriteList(list, canned ? *canned : entries(), OddListForm(name));
        },
        list, failureMark);
}

// An export with a text output; `text` gives it.
template <class Body>
int32_t RunText(const char* name, int32_t handle, const std::vector<std::string>& arguments,
                BSTR* output, Body text) {
    return Run(name, handle, arguments, [&] {
        auto canned = CannedAnswer(name);
        WriteText(output, canned ? (canned->empty() ? std::string() : canned->front()) : text());
    });
}

// An export with a yes/no output; `answer` gives it.
template <class Body>
int32_t RunYesNo(const char* name, int32_t handle, const std::vector<std::string>& arguments,
                 VARIANT_BOOL* output, Body answer) {
    return Run(name, handle, arguments, [&] {
        auto canned = CannedAnswer(name);
        bool yes = canned ? (!canned->empty() && canned->front() == "yes") : answer();
        if (output == nullptr) throw LibraryError("no place for the answer");
        *output = yes ? VARIANT_TRUE : VARIANT_FALSE;
    });
}

// An export with a count output; `count` gives it.
template <class Body>
int32_t RunCount(const char* name, int32_t handle, const std::vector<std::string>& arguments,
                 int32_t* output, Body count) {
    return Run(name, handle, arguments, [&] {
        auto canned = CannedAnswer(name);
        int32_t value = canned ? (canned->empty() ? 0 : std::stoi(canned->front())) : count();
        if (output == nullptr) throw LibraryError("no place for the count");
        *output = value;
    });
}

}  // namespace merovant
