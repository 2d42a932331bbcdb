#pragma once
// The endpoints of family 6: load and free the page's extension library, and call its functions.

namespace quilmark::extension {

class CWebOperateExtendDLL;

// "/QMLoadExtendDLL": "dllPathName" -> "errorCode". An empty name fails with -20001 and leaves
// the loaded library as it was; any other request first unloads it.
void OperateLoadExtendDLL(CWebOperateExtendDLL& op);
// "/QMFreeExtendDLL": -> "errorCode" "0", whether or not a library was loaded.
void OperateFreeExtendDLL(CWebOperateExtendDLL& op);
// "/QMStdCallDLLFuncParameterZero" and "/QMCallDLLFuncParameterZero": "dllFuncName" ->
// "errorCode" = the function's result.
void OperateCallFunctionWithoutArguments(CWebOperateExtendDLL& op);
// "/QMStdCallDLLFuncParameterOutCPtrOne" and "/QMCallDLLFuncParameterOutCPtrOne": "dllFuncName",
// "OutCharLen" -> "Data" (what the function left in the buffer, up to its first zero octet) and
// "errorCode" = the function's result; "Data" is empty on a failure.
void OperateCallFunctionWithOutputBuffer(CWebOperateExtendDLL& op);

}  // namespace quilmark::extension