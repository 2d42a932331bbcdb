#pragma once
// The typed readers every operation takes its parameters with. Each reads one parameter of the
// request (a missing one and an empty one are the same) and abandons the operation with its
// code from the error table when the text does not fit: it throws an OperationFailure, which
// the Operate frame turns into "errorCode" and whose detail (the parameter's name, never its
// value) goes into the log line.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "service/operation/web_server_base.h"

namespace quilmark::operation {

// For operations that check every required parameter before any value: the first of `names`
// that is empty fails with -20001.
void RequireParams(const CWebServerBase& request, std::initializer_list<const char*> names);

// A required text, as the page sent it; -20001 when empty.
std::string RequiredText(const CWebServerBase& request, const std::string& name);
// The same without a copy, for texts that may be as large as the request: a view into the
// request, valid until the reply is written.
std::string_view RequiredView(const CWebServerBase& request, const std::string& name);

// A flag: exactly "true" or "false" (case-sensitive); anything else, an absent one too, fails
// with -20084.
bool FlagParam(const CWebServerBase& request, const std::string& name);

// A decimal number as parameters carry one: leading blanks skipped, an optional sign, digits up
// to the first non-digit; no digits (or no parameter) give 0. Never fails.
int64_t DecimalParam(const CWebServerBase& request, const std::string& name);

// A list position when the page named one: nullopt for an empty parameter, else its decimal
// value held to the 32-bit range (far too large stays past any list's end, far too small stays
// below 0). Never fails; for operations that answer without a code.
std::optional<int32_t> ListIndexIfGiven(const CWebServerBase& request, const std::string& name);

// A required list position: -20001 when empty, -20084 when below 0. A position past the end
// of the list is for the list to refuse.
int32_t ListIndexParam(const CWebServerBase& request, const std::string& name);

// "PortGrade": -20001 when empty; its decimal value must be 1 or 2, else -20084.
int PortGrade(const CWebServerBase& request);

}  // namespace quilmark::operation