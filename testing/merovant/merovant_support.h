#pragma once
// The plumbing of the reference enrolment library: the last error text, the test switches
// read from the environment, the call trace, the persisted library state, and the conversions
// between the OLE-automation types and UTF-8.
//
// Test switches (read at every call, so a test may change them between calls). Each may hold
// several settings for different functions, one a line ("<function>:<text>\n<function>...").
//   MEROVANT_FAIL      "<function>" or "<function>:<text>": that export fails with the text
//                      (default "<function> failed on request") as getEnrollError's answer,
//                      its outputs left unwritten and a list output given its failure mark.
//                      get_Version, get_rsaCertStore and get_smCFCACertStore still fill
//                      their output and only return 1.
//   MEROVANT_ODD_LIST  "<function>:<form>": that export's list comes back without failure
//                      but in another shape: "text" (a BSTR, no array), "null" (VT_NULL),
//                      "matrix" (a 2 x 2 array of VARIANTs), "numbers" (VARIANTs holding
//                      VT_I4), "ints" (an array of VT_I4, not of VARIANTs).
//   MEROVANT_ANSWER    "<function>:<entry>|<entry>|...": that export answers with the entries
//                      instead of doing its work (merovant_frame.h says how each output
//                      takes them).
//   MEROVANT_HANDLE    a decimal number getLibraryHandle returns instead of its own (0 tests
//                      a library that refuses to open).
//   MEROVANT_TRACE     a file to which every call appends one line: the function's name and
//                      its arguments, separated by tabs (texts in UTF-8, flags -1 or 0).

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/platform/oleaut/oleaut.h"

namespace merovant {

// A failure of a library function with the text getEnrollError gives for it.
class LibraryError : public std::runtime_error {
  public:
    explicit LibraryError(const std::string& text) : std::runtime_error(text) {}
};

inline constexpr int32_t kHandleValue = 0x4D52;

// The value getLibraryHandle gives (MEROVANT_HANDLE, else kHandleValue).
int32_t HandleValue();

void SetLastError(std::string text);
void ClearLastError();
const std::string& LastError();

// The failure text MEROVANT_FAIL asks for this function, if any.
std::optional<std::string> InjectedFailure(const char* function);
// The odd list form MEROVANT_ODD_LIST asks for this function, "" when none.
std::string OddListForm(const char* function);
// The entries MEROVANT_ANSWER gives this function, if any (see merovant_frame.h).
std::optional<std::vector<std::string>> CannedAnswer(const char* function);

// Appends `function` and `arguments` to the MEROVANT_TRACE file, when one is named.
void Trace(const char* function, const std::vector<std::string>& arguments);

// UTF-8 of a BSTR (null is "").
std::string Utf8(BSTR text);
// Trace renderings of numbers and flags.
std::string Number(int64_t value);

// Output writers. A text output gets a new BSTR; a list output becomes a one-dimensional
// array of VARIANTs holding BSTRs (or the odd form `oddForm` names).
void WriteText(BSTR* output, const std::string& utf8);
void WriteList(VARIANT* output, const std::vector<std::string>& entries,
               const std::string& oddForm);
// Gives a list output its failure mark (VT_EMPTY, or VT_NULL).
void MarkListFailed(VARIANT* output, VARTYPE mark);

// The library's state that outlives a load: the selected provider and the current container.
// Kept below <profile root>/merovant, one "key=value" per line: the RSA functions' in "state",
// each other family's in a file of its own.
struct LibraryState {
    std::string provider;
    std::string container;
    std::string file = "state";  // below Folder(), where Save writes it back
    static LibraryState Load(const std::string& file = "state");
    void Save() const;
    // <profile root>/merovant, created 0700 on demand.
    static std::string Folder();
};

}  // namespace merovant
