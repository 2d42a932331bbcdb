#include "service/http/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/common/user_message.h"
#include "service/http/connection_loop.h"
#include "service/http/origin_check.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/process_memory.h"
#include "service/platform/unique_fd.h"

namespace quilmark::http {

namespace crypt = platform::crypt;

namespace {

constexpr const char* kListenAddress = "127.0.0.1";

// How a TLS set-up failure ends: at start-up the process ends with the failure's exit code; a
// reload keeps the context that is being served.
enum class OnSetupFailure { kExit, kKeepServing };

// Logs the failure's line, tells the user `sentence`, and ends the process when `onFailure`
// says so; otherwise answers the empty context.
crypt::SslCtxPtr FailSetup(const HttpSettings& settings, const char* message, int exitCode,
                           const std::string& sentence, OnSetupFailure onFailure) {
    ERR_clear_error();
    if (message != nullptr) LogHttp(settings, message);
    if (onFailure == OnSetupFailure::kKeepServing) {
        TellUser("cannot take the new TLS material, still serving the old: " + sentence);
        return nullptr;
    }
    TellUser("cannot start: " + sentence);
    std::exit(exitCode);
}

// Every browser since 2014 offers some of these.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

int VerifyAsIs(int preverified, X509_STORE_CTX*) {
    return preverified;
}

// The encrypted key read with the pass phrase handed straight to the PEM reader (no prompt);
// nullptr when it cannot be read.
crypt::EvpPkeyPtr ReadKeyWithPassphrase(const std::string& keyFile, const std::string& passphrase) {
    crypt::BioPtr bio(BIO_new_file(keyFile.c_str(), "r"));
    if (!bio) return nullptr;
    return crypt::EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr,
                                                     const_cast<char*>(passphrase.c_str())));
}

// The server context from the given TLS files; a failure ends the process with its own exit
// code at start-up, and leaves the old context in place on a reload.
crypt::SslCtxPtr CreateServerContext(const HttpSettings& settings, OnSetupFailure onFailure) {
    const std::string& caFile = settings.caFile;
    const std::string remake =
        "; make new material with make-tls-material.sh (the installed "
        "service's launcher, quilmark-service, does that when it starts)";

    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_ssl(0, nullptr);

    crypt::SslCtxPtr owner(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* context = owner.get();
    if (context == nullptr) {
        return FailSetup(settings, nullptr, 2, "OpenSSL could not make a TLS server context",
                         onFailure);
    }
    if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1 ||
        SSL_CTX_set_default_verify_paths(context) != 1) {
        return FailSetup(
            settings, "load certificate CAFile error", 1,
            "the local root " + caFile + " is missing or not a PEM certificate" + remake,
            onFailure);
    }
    if (SSL_CTX_use_certificate_file(context, settings.certFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return FailSetup(settings, "certificate file error", 3,
                         "the server certificate " + settings.certFile +
                             " is missing or not a PEM certificate" + remake,
                         onFailure);
    }
    const std::string unreadableKey =
        "the server key " + settings.keyFile +
        " is missing or cannot be read with the pass phrase of [tls] passphrase in "
        "OrvexQuilmarkCNGPort.ini; put the key's pass phrase there" +
        remake;
    // The pair is checked before the key is installed: OpenSSL refuses to install a key that
    // does not fit the certificate, which would report a mismatch as an unreadable key (4).
    crypt::EvpPkeyPtr key = ReadKeyWithPassphrase(settings.keyFile, settings.keyPassphrase);
    if (!key)
        return FailSetup(settings, "certificate file password error", 4, unreadableKey, onFailure);
    X509* certificate = SSL_CTX_get0_certificate(context);
    if (certificate == nullptr || X509_check_private_key(certificate, key.get()) != 1) {
        return FailSetup(settings, "Private key does not match the certificate public key", 5,
                         "the server key " + settings.keyFile + " does not belong to " +
                             settings.certFile + remake,
                         onFailure);
    }
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
        return FailSetup(settings, "certificate file password error", 4, unreadableKey, onFailure);
    }
    // TLS 1.3, and TLS 1.2 with forward-secret AEAD suites only: no CBC suite, whose padding
    // and MAC-then-encrypt construction have a long record of attacks.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(context, kTls12Suites) != 1) {
        return FailSetup(settings, nullptr, 2, "OpenSSL refused the service's TLS 1.2 suites",
                         onFailure);
    }
    SSL_CTX_set_dh_auto(context, 1);
    // Decrypted records (a PIN among them) are wiped when their buffers are given back.
    SSL_CTX_set_options(context, SSL_OP_CLEANSE_PLAINTEXT);
    // Replies are written in parts as the client takes them (non-blocking sockets).
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Each read from the socket takes what has arrived, up to a whole record buffer, instead of
    // a record's header and then its body: half the system calls for a large body. Bytes taken
    // in ahead are read at once by the connection loop, which reads after every handshake and
    // until the TLS layer wants more from the socket.
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, VerifyAsIs);
    SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(caFile.c_str()));
    // The chain sent in each handshake is built once here, not per handshake. A chain that
    // cannot be completed from the trusted files is sent as far as it goes, as before.
    SSL_CTX_build_cert_chain(context, SSL_BUILD_CHAIN_FLAG_IGNORE_ERROR);
    ERR_clear_error();
    // Clients may resume sessions (cache and tickets) instead of a full handshake each time.
    static const unsigned char kSessionContext[] = "quilmark";
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    return owner;
}

// The context that newly accepted connections get, and the settings it was made from; a reload
// replaces the context while connections already accepted keep theirs (each SSL holds a
// reference to its context).
struct ServedContext {
    std::mutex mutex;
    std::shared_ptr<SSL_CTX> context;
    const HttpSettings* settings = nullptr;
};

ServedContext& Served() {
    static ServedContext served;
    return served;
}

std::shared_ptr<SSL_CTX> CurrentContext() {
    std::lock_guard lock(Served().mutex);
    return Served().context;
}

// Why no port could be served, and what to do about it.
std::string NoPortSentence(const std::vector<int32_t>& ports) {
    if (ports.empty()) {
        return "cannot start: OrvexQuilmarkCNGPort.ini beside the program names no port; name "
               "one in [port1] port=... (the installed default is 18443)";
    }
    std::string list;
    for (int32_t port : ports) list += (list.empty() ? "" : ", ") + std::to_string(port);
    return "cannot start: none of the ports " + list + " of OrvexQuilmarkCNGPort.ini is free on " +
           kListenAddress + " (another program or another instance uses them); end that program " +
           "or name free ports there";
}

}  // namespace

bool ReloadTlsContext() {
    std::unique_lock lock(Served().mutex);
    const HttpSettings* settings = Served().settings;
    if (settings == nullptr) return false;
    lock.unlock();
    crypt::SslCtxPtr fresh = CreateServerContext(*settings, OnSetupFailure::kKeepServing);
    if (!fresh) return false;
    std::shared_ptr<SSL_CTX> context(fresh.release(), SSL_CTX_free);
    lock.lock();
    Served().context = std::move(context);
    return true;
}

int32_t RunListener(const HttpSettings& settings) {
    // A reply written to a client that has gone must not end the process.
    signal(SIGPIPE, SIG_IGN);
    platform::TuneAllocatorForService();
    WarnIfEveryOriginAllowed(settings);

    {
        std::shared_ptr<SSL_CTX> context(
            CreateServerContext(settings, OnSetupFailure::kExit).release(), SSL_CTX_free);
        std::lock_guard lock(Served().mutex);
        Served().context = std::move(context);
        Served().settings = &settings;
    }

    platform::UniqueFd listening(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (listening.get() < 0) {
        TellUser("cannot start: no socket could be made (" + std::string(std::strerror(errno)) +
                 ")");
        return -1;
    }
    // Lets a restarted service take its port back while old connections linger in TIME_WAIT,
    // as binding does on Windows; two live listeners still cannot share a port on Linux.
    int on = 1;
    setsockopt(listening.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    for (int32_t port : settings.ports) {
        if (port < 1 || port > 65535) continue;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, kListenAddress, &address.sin_addr);
        if (bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            continue;
        }
        // The publisher tells the user why it could not publish.
        if (settings.publishPort != nullptr && !settings.publishPort(port)) return -1;
        if (listen(listening.get(), SOMAXCONN) != 0) LogHttp(settings, "socket listen() failed.");
        if (settings.log != nullptr) {
            settings.log("already set IP Address:", kListenAddress, 0);
            settings.log(":already set port", "", port);
        }
        LogHttp(settings, "recv .....");
        ServeConnections(listening.get(), CurrentContext, settings);
    }
    LogHttp(settings, "socket all port bind() failed.");
    TellUser(NoPortSentence(settings.ports));
    return -1;
}

}  // namespace quilmark::http