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
    // Default: 2 (signature) for SM2 and for an RSA certificate whose key usage allows
    // signatures only, else 1 (exchange).
    std::optional<unsigned> keySpec;
    std::string provider;  // default: the Enhanced provider, or the SM2 provider
    bool replace = false;  // replace a certificate already in MY, and its old key container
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
