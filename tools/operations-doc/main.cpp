// Writes the reference of every operation (docs/operations.md) from the service's own family
// tables, or checks that a committed copy is current.
//   operations-doc SOURCE_DIR                 prints the reference
//   operations-doc SOURCE_DIR --check FILE    exits 1 (and says how to regenerate) when FILE
//                                             differs from what the tables give
// The meanings of the error codes come from the comments of service/common/error_code.h in
// SOURCE_DIR, the one place they are written.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/router.h"
#include "service/operation/operation_doc.h"

namespace {

using quilmark::http::CWebserverType;
using quilmark::http::OperationInfo;
using quilmark::operation::Sharing;
using namespace quilmark::operation::doc;

struct KindText {
    const char* name;
    const char* meaning;
    const char* example;  // for the curl line; no "%", which the service would decode again
};

KindText Describe(Kind kind) {
    switch (kind) {
        case Kind::kText:
            return {"text", "text as the page sent it (UTF-8), or octets", "hello"};
        case Kind::kAnsiText:
            return {"ANSI text", "text, converted to the system's ANSI code page for the library",
                    "name"};
        case Kind::kNumber:
            return {"number", "a decimal number", "1"};
        case Kind::kFlag:
            return {"flag", "exactly \"true\" or \"false\"", "true"};
        case Kind::kIndex:
            return {"list position", "a position in the certificate list, from 0", "0"};
        case Kind::kGrade:
            return {"grade",
                    "\"1\": the system's message functions; \"2\": the service's own encoder "
                    "(needed for SM2)",
                    "1"};
        case Kind::kBase64:
            return {"Base64", "Base64 in the standard or the web-safe alphabet", "MIIB..."};
        case Kind::kDigestOid:
            return {"digest identifier",
                    "a digest's object identifier: SHA-1 1.3.14.3.2.26, MD5 1.2.840.113549.2.5, "
                    "SHA-256 2.16.840.1.101.3.4.2.1, SM3 1.2.156.10197.1.401",
                    "2.16.840.1.101.3.4.2.1"};
        case Kind::kDigestName:
            return {"digest name", "\"SM3\", \"SHA1\", \"MD5\" or \"SHA256\"", "SHA256"};
        case Kind::kCipherOid:
            return {
                "cipher identifier",
                "a content cipher's object identifier: 3DES-CBC 1.2.840.113549.3.7, AES-128-CBC "
                "2.16.840.1.101.3.4.1.2, AES-256-CBC 2.16.840.1.101.3.4.1.42",
                "1.2.840.113549.3.7"};
        case Kind::kFilePath:
            return {"file path", "the path of a file on this computer (UTF-8)",
                    "/home/user/statement.pdf"};
        case Kind::kStores:
            return {"store names", "certificate store names joined by \",\" (MY, CA, ROOT, ...)",
                    "MY"};
        case Kind::kNames:
            return {"name patterns",
                    "distinguished-name patterns joined by \"|\"; one must occur in the name",
                    "CN=Alice"};
        case Kind::kSerial:
            return {"serial", "a serial number in hex, blanks allowed", "0FFF 4A22"};
        case Kind::kPin:
            return {"PIN", "the PIN of a USB key", "123456"};
        case Kind::kLibrary:
            return {"library path", "the path of a library on this computer",
                    "/usr/lib/keymaker/libskf.so"};
        case Kind::kFormData:
            return {"form data", "packed form data: the values and the files they name",
                    "name=value"};
    }
    return {"text", "", "x"};
}

std::pair<const char*, const char*> Describe(Encoding encoding) {
    switch (encoding) {
        case Encoding::kPlain:
            return {"as it is", "the text as it is"};
        case Encoding::kEncodedTwice:
            return {"encoded twice",
                    "percent-encoded twice: decode it twice for the text (UTF-8) "
                    "or the octets"};
        case Encoding::kWebSafeBase64:
            return {"web-safe Base64", "Base64 with \"-\" for \"+\" and \"_\" for \"/\""};
        case Encoding::kBase64:
            return {"Base64", "Base64, standard alphabet"};
        case Encoding::kHexPairs:
            return {"hex pairs", "upper-case hex pairs separated by blanks"};
        case Encoding::kDecimal:
            return {"decimal", "a decimal number"};
        case Encoding::kUtf8:
            return {"UTF-8", "the library's text converted to UTF-8"};
        case Encoding::kUtf8EncodedTwice:
            return {"UTF-8, encoded twice",
                    "the library's text converted to UTF-8, then percent-encoded twice"};
    }
    return {"as it is", ""};
}

// The meanings of the service's codes: each "inline constexpr ErrorCode kName{-20xxx};" of
// error_code.h with the comment lines right above it.
std::map<int32_t, std::string> ErrorMeanings(const std::string& sourceDir) {
    std::map<int32_t, std::string> meanings;
    std::ifstream header(sourceDir + "/service/common/error_code.h");
    const std::string_view declaration = "inline constexpr ErrorCode k";
    std::string line;
    std::string comment;
    while (std::getline(header, line)) {
        const size_t open = line.find('{');
        const size_t close = line.find("};");
        if (line.rfind("// ", 0) == 0) {
            if (!comment.empty()) comment += ' ';
            comment.append(line, 3, std::string::npos);
        } else if (line.rfind(declaration, 0) == 0 && open != std::string::npos &&
                   close != std::string::npos && close > open + 1) {
            meanings[std::stoi(line.substr(open + 1, close - open - 1))] = comment;
            comment.clear();
        } else {
            comment.clear();
        }
    }
    return meanings;
}

// A text for a table cell: its "|" would end the cell.
std::string Cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

std::string CodeList(const Codes& codes) {
    std::vector<int32_t> sorted(codes.values.begin(), codes.values.begin() + codes.count);
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    std::string out;
    for (int32_t code : sorted) {
        out += (out.empty() ? "`" : ", `") + std::to_string(code) + "`";
    }
    return out;
}

// The curl line of an operation: its required parameters with example values.
std::string CurlExample(const quilmark::http::OperationInfo& op) {
    std::string out =
        "    curl --cacert cert/serverroot.pem https://127.0.0.1:18443" + std::string(op.path);
    for (const Param& param : op.doc->params) {
        if (param.name.empty() || !param.required) continue;
        out += " \\\n        --data-urlencode '" + std::string(param.name) + "=" +
               Describe(param.kind).example + "'";
    }
    return out + "\n";
}

void WriteOperation(std::ostringstream& out, const quilmark::http::OperationInfo& op) {
    const OperationDoc& doc = *op.doc;
    out << "### " << op.path << "\n\n";
    out << "Family " << op.family << ", operation " << op.index << ". " << doc.summary << "\n\n";
    out << (op.sharing == Sharing::kOwnWork
                ? "Runs beside any other operation."
                : "Runs alone: it uses what requests share (the certificate list, a key, a "
                  "library or the cache folder).");
    if (op.usesKey) out << " Uses a key of the user: each use goes into the activity record.";
    out << "\n\n";

    bool anyParam = false;
    for (const Param& param : doc.params) anyParam = anyParam || !param.name.empty();
    if (anyParam) {
        out << "| Parameter | Kind | Required |\n|---|---|---|\n";
        for (const Param& param : doc.params) {
            if (param.name.empty()) continue;
            out << "| `" << param.name << "` | " << Describe(param.kind).name << " | "
                << (param.required ? "yes" : "no") << " |\n";
        }
        out << "\n";
    } else {
        out << "No parameters.\n\n";
    }

    out << (doc.list ? "Reply: a JSON array of objects (`[]` when there is none), each with:\n\n"
                     : "Reply: `[{...}]` with:\n\n");
    out << "| Member | Encoding |\n|---|---|\n";
    bool errorCodeListed = false;
    for (const Member& member : doc.members) {
        if (member.name.empty()) continue;
        out << "| `" << member.name << "` | " << Describe(member.encoding).first << " |\n";
        errorCodeListed = errorCodeListed || member.name == "errorCode";
    }
    if (!errorCodeListed && !doc.list && doc.failures != Failures::kNone) {
        out << "| `errorCode` | as it is |\n";
    }
    out << "\n";

    switch (doc.failures) {
        case Failures::kNone:
            out << "Failures: no \"errorCode\"; a failure shows as empty members or an empty "
                   "list.";
            break;
        case Failures::kLibraryText:
            out << "Failures: \"errorCode\" is the enrolment library's error text, or \"-1\" "
                   "when it has none";
            if (doc.codes.count > 0) out << "; also " << CodeList(doc.codes);
            out << ".";
            break;
        case Failures::kResultNumber:
            out << "Outcome: \"errorCode\" is the called function's result; the service's own "
                   "failures: "
                << CodeList(doc.codes) << ".";
            break;
        case Failures::kCodes:
            if (doc.codes.count == 0) {
                out << "Failures: none; \"errorCode\" is \"0\".";
            } else {
                out << "Failures (\"errorCode\"): " << CodeList(doc.codes) << ".";
            }
            break;
    }
    out << "\n\n";
    if (!doc.note.empty()) out << doc.note << "\n\n";
    out << "Example:\n\n" << CurlExample(op) << "\n";
}

std::string Reference(const std::string& sourceDir) {
    const std::map<int32_t, std::string> meanings = ErrorMeanings(sourceDir);
    const std::vector<quilmark::http::OperationInfo> operations =
        quilmark::http::CWebserverType::Operations();
    std::ostringstream out;
    out << "# Operations\n\n"
           "<!-- Written by tools/operations-doc from the service's family tables; do not edit. "
           "Regenerate: build/operations-doc . > docs/operations.md -->\n\n"
           "Every operation of the service, as its family table describes it: "
        << operations.size()
        << " paths in seven families. A page sends an operation as a POST to "
           "`https://127.0.0.1:PORT/PATH` with its parameters form-encoded in the body (or as a "
           "GET with them in the query). The service decodes every value twice, so a value is "
           "percent-encoded twice (the page client `clients/js/quilmark.js` does it); curl's "
           "`--data-urlencode` encodes once, which is the same for values without \"%\". Names "
           "are compared exactly, letter case included; a missing parameter reads as an empty "
           "one. The reply is a JSON array: one object of text members, or a list; "
           "\"errorCode\" \"0\" is success. A \"callback\" parameter wraps any reply as JSONP. An "
           "unknown path, or a page of an origin the service does not serve, gets the service's "
           "banner instead of a JSON array.\n\n";

    out << "## Kinds of parameters\n\n| Kind | Meaning |\n|---|---|\n";
    for (int k = 0; k <= static_cast<int>(Kind::kFormData); ++k) {
        KindText text = Describe(static_cast<Kind>(k));
        out << "| " << text.name << " | " << Cell(text.meaning) << " |\n";
    }
    out << "\n## Encodings of reply members\n\n| Encoding | Meaning |\n|---|---|\n";
    for (int e = 0; e <= static_cast<int>(Encoding::kUtf8EncodedTwice); ++e) {
        auto [name, meaning] = Describe(static_cast<Encoding>(e));
        out << "| " << name << " | " << meaning << " |\n";
    }
    out << "\n## Error codes\n\n| Code | Meaning |\n|---|---|\n";
    for (auto it = meanings.rbegin(); it != meanings.rend(); ++it) {
        if (it->first != 0) out << "| `" << it->first << "` | " << Cell(it->second) << " |\n";
    }
    out << "\nA USB key's provider may answer its own codes, passed through as decimal numbers.\n";

    int family = -1;
    for (const quilmark::http::OperationInfo& op : operations) {
        for (size_t i = 0; i < op.doc->codes.count; ++i) {
            const int32_t code = op.doc->codes.values[i];
            if (code != -1 && !meanings.contains(code)) {
                throw std::runtime_error(std::string(op.path) + " names code " +
                                         std::to_string(code) + ", which error_code.h lacks");
            }
        }
        if (op.family != family) {
            family = op.family;
            out << "\n## Family " << family << ": "
                << quilmark::http::CWebserverType::FamilyTitle(family) << "\n\n";
        }
        WriteOperation(out, op);
    }
    std::string text = out.str();
    while (text.ends_with("\n\n")) text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--check")) {
        std::fprintf(stderr, "usage: operations-doc SOURCE_DIR [--check FILE]\n");
        return 2;
    }
    std::string reference;
    try {
        reference = Reference(argv[1]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "operations-doc: %s\n", failure.what());
        return 1;
    }
    if (argc == 2) {
        std::fwrite(reference.data(), 1, reference.size(), stdout);
        return 0;
    }
    std::ifstream file(argv[3], std::ios::binary);
    std::stringstream committed;
    committed << file.rdbuf();
    if (!file || committed.str() != reference) {
        std::fprintf(stderr,
                     "%s is not what the family tables give; regenerate it: "
                     "build/operations-doc . > %s\n",
                     argv[3], argv[3]);
        return 1;
    }
    return 0;
}
