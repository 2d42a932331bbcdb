// Load for the HTTPS benchmarks: requests over fresh TLS connections (one request each, as the
// service serves them) to 127.0.0.1:PORT, timed in this process so that no process start is
// counted.
//   bench_http_load roundtrip PORT COUNT METHOD TARGET [HEADER]   mean ms per round trip
//   bench_http_load concurrent PORT CLIENTS SECONDS TARGET          requests per second
//   bench_http_load idle PORT IDLE COUNT TARGET                     mean ms per round trip while
//                                                                   IDLE plain connections are held
// A reply counts only when it starts with "HTTP/1.1 200"; any other ends the program with 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request over a fresh TLS connection; true when the reply is a 200.
bool RoundTrip(SSL_CTX* context, int port, const std::string& request) {
    int fd = Connect(port);
    if (fd < 0) return false;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    bool ok = false;
    if (SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        std::string reply;
        char buffer[16384];
        int got;
        while ((got = SSL_read(ssl, buffer, sizeof buffer)) > 0) reply.append(buffer, got);
        ok = reply.starts_with("HTTP/1.1 200");
    }
    SSL_free(ssl);
    close(fd);
    return ok;
}

std::string Request(const std::string& method, const std::string& target,
                    const std::string& header) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           (header.empty() ? "" : header + "\r\n") + "\r\n";
}

double MeanMilliseconds(SSL_CTX* context, int port, int count, const std::string& request) {
    RoundTrip(context, port, request);  // warm-up
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!RoundTrip(context, port, request)) {
            std::fprintf(stderr, "a request failed\n");
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: see the comment at the top of bench/http_load.cpp\n");
        return 2;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    if (mode == "roundtrip") {
        std::string request = Request(argv[4], argv[5], argc > 6 ? argv[6] : "");
        std::printf("%.3f\n", MeanMilliseconds(context, port, std::atoi(argv[3]), request));
    } else if (mode == "concurrent") {
        const int clients = std::atoi(argv[3]);
        const auto until = Clock::now() + std::chrono::seconds(std::atoi(argv[4]));
        const std::string request = Request("GET", argv[5], "");
        std::atomic<long> done{0};
        std::atomic<bool> failed{false};
        auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&] {
                while (Clock::now() < until) {
                    if (!RoundTrip(context, port, request)) failed = true;
                    ++done;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        if (failed) {
            std::fprintf(stderr, "a request failed\n");
            return 1;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%.0f\n", done / seconds);
    } else if (mode == "idle") {
        std::vector<int> idle;
        for (int i = 0; i < std::atoi(argv[3]); ++i) idle.push_back(Connect(port));
        std::printf("%.3f\n", MeanMilliseconds(context, port, std::atoi(argv[4]),
                                               Request("GET", argv[5], "")));
        for (int fd : idle) close(fd);
    } else {
        return 2;
    }
    SSL_CTX_free(context);
    return 0;
}
