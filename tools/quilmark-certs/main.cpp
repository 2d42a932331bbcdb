// quilmark-certs: manages the current user's certificate stores and key containers, the ones
// the signing service reads.

#include <openssl/provider.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "service/common/secret_octets.h"
#include "service/platform/process_protection.h"
#include "tools/quilmark-certs/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: quilmark-certs VERB ...\n"
    "  import-pfx FILE [--password-file PATH | --password-stdin] [--keyspec 1|2]\n"
    "             [--provider NAME] [--replace]\n"
    "                                  certificate and key into MY, chain into CA and ROOT;\n"
    "                                  --replace replaces a certificate already in MY\n"
    "  import STORE FILE               certificates or CRLs (PEM or DER) into STORE\n"
    "  list STORE                      the certificates of STORE, numbered from 0\n"
    "  stores                          the stores that exist\n"
    "  export STORE INDEX FILE [--pem] one certificate to FILE (DER unless --pem)\n"
    "  delete STORE INDEX [--with-key] one certificate, with --with-key also its key container\n";

// Holds a loaded OpenSSL provider until the verb is done.
class LoadedProvider {
  public:
    explicit LoadedProvider(const char* name) : provider_(OSSL_PROVIDER_load(nullptr, name)) {}
    ~LoadedProvider() {
        if (provider_ != nullptr) OSSL_PROVIDER_unload(provider_);
    }
    LoadedProvider(const LoadedProvider&) = delete;
    LoadedProvider& operator=(const LoadedProvider&) = delete;

  private:
    OSSL_PROVIDER* provider_;
};

int Usage() {
    std::cerr << kUsage;
    return 2;
}

// Wrong usage with the reason first.
int Usage(const std::string& why) {
    std::cerr << "quilmark-certs: " << why << "\n";
    return Usage();
}

std::string FirstLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    quilmark::platform::MakeNewFilesPrivate();
    quilmark::platform::KeepMemoryPrivate();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string verb = args[0];
    // Everything that is not an option, and the options with their values.
    std::vector<std::string> words;
    std::string passwordFile, provider, keySpec;
    bool passwordStdin = false, pem = false, withKey = false, replace = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (arg == "--password-file") {
            if (!value(passwordFile)) return Usage("--password-file needs a file name");
        } else if (arg == "--provider") {
            if (!value(provider)) return Usage("--provider needs a provider name");
        } else if (arg == "--keyspec") {
            if (!value(keySpec)) return Usage("--keyspec needs 1 or 2");
        } else if (arg == "--replace") {
            replace = true;
        } else if (arg == "--password-stdin") {
            passwordStdin = true;
        } else if (arg == "--pem") {
            pem = true;
        } else if (arg == "--with-key") {
            withKey = true;
        } else if (arg.starts_with("--")) {
            return Usage("unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }

    using namespace quilmark::certs;
    if (verb == "import-pfx" && words.size() == 1) {
        // PKCS #12 files exported by Windows are often protected with RC2 or 3DES, which
        // OpenSSL keeps in its legacy provider.
        LoadedProvider defaultProvider("default");
        LoadedProvider legacyProvider("legacy");
        PfxOptions options{words[0], "", std::nullopt, provider, replace};
        if (passwordStdin) {
            options.password = FirstLine(std::cin);
        } else if (!passwordFile.empty()) {
            std::ifstream in(passwordFile);
            if (!in) {
                std::cerr << "quilmark-certs: cannot read " << passwordFile << ": "
                          << std::strerror(errno) << "\n";
                return 1;
            }
            options.password = FirstLine(in);
        }
        if (keySpec == "1" || keySpec == "2") {
            options.keySpec = static_cast<unsigned>(keySpec[0] - '0');
        } else if (!keySpec.empty()) {
            return Usage("--keyspec must be 1 (exchange) or 2 (signature), not " + keySpec);
        }
        const int imported = ImportPfx(options, std::cout, std::cerr);
        quilmark::WipeText(options.password);
        return imported;
    }
    if (verb == "import" && words.size() == 2)
        return ImportFile(words[0], words[1], std::cout, std::cerr);
    if (verb == "list" && words.size() == 1) return ListStore(words[0], std::cout, std::cerr);
    if (verb == "stores" && words.empty()) return ListStores(std::cout);
    if (verb == "export" && words.size() == 3) {
        return ExportCertificate(words[0], words[1], words[2], pem, std::cout, std::cerr);
    }
    if (verb == "delete" && words.size() == 2) {
        return DeleteCertificate(words[0], words[1], withKey, std::cout, std::cerr);
    }
    return Usage();
}
