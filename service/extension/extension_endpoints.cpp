#include "service/extension/extension_endpoints.h"

#include <string>

#include "service/common/text_codec.h"
#include "service/extension/extension_library.h"
#include "service/extension/web_operate_extend_dll.h"
#include "service/operation/request_params.h"
#include "service/platform/code_page.h"

namespace quilmark::extension {

using operation::RequiredText;

namespace {

// A name as the system's interfaces take it; the page's text as it is when it has no form in
// the system's code page.
std::string InSystemCodePage(const std::string& utf8) {
    return platform::Utf8ToAnsi(utf8).value_or(utf8);
}

}  // namespace

void OperateLoadExtendDLL(CWebOperateExtendDLL& op) {
    // The library's path as the file system names it, whatever the ANSI code page.
    const std::string path = RequiredText(op, "dllPathName");
    extension::LoadExtensionLibrary(path);
    op.SetReplyMember("errorCode", "0");
}

void OperateFreeExtendDLL(CWebOperateExtendDLL& op) {
    extension::FreeExtensionLibrary();
    op.SetReplyMember("errorCode", "0");
}

void OperateCallFunctionWithoutArguments(CWebOperateExtendDLL& op) {
    if (!extension::ExtensionLibraryLoaded()) {
        throw OperationFailure(err::kGeneral, "no extension library is loaded");
    }
    const std::string name = RequiredText(op, "dllFuncName");
    const int32_t result = extension::CallWithoutArguments(InSystemCodePage(name));
    op.SetReplyMember("errorCode", IntToText(result));
}

void OperateCallFunctionWithOutputBuffer(CWebOperateExtendDLL& op) {
    op.Guarded([&] {
        if (!extension::ExtensionLibraryLoaded()) {
            throw OperationFailure(err::kGeneral, "no extension library is loaded");
        }
        const std::string name = RequiredText(op, "dllFuncName");
        const int64_t size = operation::DecimalParam(op, "OutCharLen");
        const extension::OutputBufferResult out =
            extension::CallWithOutputBuffer(InSystemCodePage(name), size);
        // The library's text goes into the reply as a JSON string: whatever it holds, it cannot
        // end the string and add to the reply (or, with "callback", to the page's script).
        op.SetReplyMember("Data", JsonStringText(out.data));
        op.SetReplyMember("errorCode", IntToText(out.result));
    });
    op.SetReplyMember("Data", "");  // kept only when the work above failed
}

}  // namespace quilmark::extension