#pragma once
// The verbs of quilmark-certs. Each returns the program's exit code (0 done, 1 failed) and
// writes what it did to `out`, what went wrong to `err`.

#include <iosfwd>
#include <optional>
#include <string>

namespace quilmark::certs {

struct PfxOptions {
    std::string file;
    std::string password;
    std::optional<unsigned> keySpec;  // default: 1 (exchange) for RSA, 2 (signature) for SM2
    std::string provider;             // default: the Enhanced provider, or the SM2 provider
};

int ImportPfx(const PfxOptions& options, std::ostream& out, std::ostream& err);
int ImportFile(const std::string& store, const std::string& file, std::ostream& out,
               std::ostream& err);
int ListStore(const std::string& store, std::ostream& out, std::ostream& err);
int ListStores(std::ostream& out);
int ExportCertificate(const std::string& store, const std::string& index, const std::string& file,
                      bool pem, std::ostream& out, std::ostream& err);
int DeleteCertificate(const std::string& store, const std::string& index, bool withKey,
                      std::ostream& out, std::ostream& err);

}  // namespace quilmark::certs
