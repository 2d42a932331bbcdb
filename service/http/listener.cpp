#include "service/http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "service/host/configuration.h"
#include "service/host/log_writer.h"
#include "service/host/port_mapping.h"
#include "service/http/connection_worker.h"
#include "service/http/origin_check.h"

namespace quilmark {

namespace {

constexpr const char* kListenAddress = "127.0.0.1";

[[noreturn]] void FailSetup(const char* message, int exitCode, bool printErrors) {
    if (printErrors) ERR_print_errors_fp(stderr);
    if (message != nullptr) LogService(message);
    std::exit(exitCode);
}

int VerifyAsIs(int preverified, X509_STORE_CTX*) {
    return preverified;
}

// Reads the encrypted key with the pass phrase handed straight to the PEM reader (no prompt)
// and installs it. 1 on success, -1 otherwise.
int LoadKeyWithPassphrase(SSL_CTX* context, const std::string& keyFile,
                          const std::string& passphrase) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(keyFile.c_str(), "r"), BIO_free);
    if (!bio) return -1;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passphrase.c_str())),
        EVP_PKEY_free);
    if (!key) return -1;
    return SSL_CTX_use_PrivateKey(context, key.get()) == 1 ? 1 : -1;
}

// The server context from cert/ next to the program; each failure ends the process with its
// own exit code.
SSL_CTX* CreateServerContext() {
    const std::string certDir = Host().exeDirectory + "cert/";
    const std::string caFile = certDir + "serverroot.pem";
    const std::string certFile = certDir + "127cert.pem";
    const std::string keyFile = certDir + "127key.pem";

    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) FailSetup(nullptr, 2, true);
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1 ||
        SSL_CTX_set_default_verify_paths(context) != 1) {
        FailSetup("load certificate CAFile error", 1, false);
    }
    if (SSL_CTX_use_certificate_file(context, certFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        FailSetup("certificate file error", 3, true);
    }
    if (LoadKeyWithPassphrase(context, keyFile, ReadKeyPassphraseSetting()) != 1) {
        FailSetup("certificate file password error", 4, true);
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        FailSetup("Private key does not match the certificate public key", 5, false);
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, VerifyAsIs);
    SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(caFile.c_str()));
    return context;
}

// One connection at a time: the worker has the process to itself until it ends.
[[noreturn]] void AcceptForever(int listening, SSL_CTX* context) {
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listening, &readable);
        timeval wait{1, 0};
        if (select(listening + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
        if (!FD_ISSET(listening, &readable)) continue;
        int fd = accept(listening, nullptr, nullptr);
        if (fd < 0) continue;
        SSL* connection = SSL_new(context);
        if (connection == nullptr || SSL_set_fd(connection, fd) != 1) {
            SSL_free(connection);
            close(fd);
            continue;
        }
        try {
            std::thread worker(ServeConnection, connection);
            worker.join();
        } catch (const std::system_error&) {
            SSL_free(connection);
            close(fd);
        }
    }
}

}  // namespace

int32_t RunListener() {
    // A reply written to a client that has gone must not end the process.
    signal(SIGPIPE, SIG_IGN);
    WarnIfEveryOriginAllowed(Host().allowedOrigin);

    // Serves until the process ends; freed when no port can be bound, so that the start-up
    // failure paths give everything back.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(CreateServerContext(), SSL_CTX_free);

    int listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listening < 0) return -1;
    // Lets a restarted service take its port back while old connections linger in TIME_WAIT,
    // as binding does on Windows; two live listeners still cannot share a port on Linux.
    int on = 1;
    setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    for (int slot = 1; slot <= 9; ++slot) {
        int32_t port = ReadPortSetting(slot);
        if (!IsUsablePort(port)) continue;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, kListenAddress, &address.sin_addr);
        if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) continue;

        if (!PortMapping::Instance().Publish(port)) return -1;
        if (listen(listening, 1) != 0) LogService("socket listen() failed.");
        LogWriter::Instance().WriteLine("already set IP Address:", kListenAddress, 0);
        LogWriter::Instance().WriteLine(":already set port", "", port);
        LogService("recv .....");
        AcceptForever(listening, context.get());
    }
    LogService("socket all port bind() failed.");
    close(listening);
    return -1;
}

}  // namespace quilmark
