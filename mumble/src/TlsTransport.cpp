#include "TlsTransport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "Internal.h"
#include "ThreadAnnotations.h"

namespace mumble::detail {
namespace {

using Clock = std::chrono::steady_clock;

std::string opensslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown TLS error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool isIpLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Lets the handshake finish whatever the chain's verdict: the verdict is read
// afterwards and reported to the delegate as a trust failure.
int acceptForLater(int, X509_STORE_CTX*) { return 1; }

// Verifies a server's chain, one verification at a time in the process. The
// trust store and its CA certificates are shared between connections, and
// OpenSSL 3.0 fills caches of a shared certificate while it looks an issuer
// up, which two concurrent verifications race on (the thread sanitizer
// caught one reading a CA's key identifier that another was decoding).
// Verifying is a millisecond of computation, without I/O.
int verifyOneAtATime(X509_STORE_CTX* chain, void*) {
    static Mutex mutex;
    MutexLock lock(mutex);
    return X509_verify_cert(chain);
}

// Where the system's CAs are: OpenSSL's CA folder (SSL_CERT_DIR overrides
// it) and, when that folder has no subject-hash names to look certificates
// up by, the bundle file. A bundle named in SSL_CERT_FILE is read as well
// unless it is the system's own, whose certificates the folder holds.
struct SystemCas {
    std::string folder;
    std::string file;  // empty: the folder is enough
    bool operator==(const SystemCas&) const = default;
};

// A certificate the folder lookup can find: eight hex digits, ".", a digit.
bool isSubjectHashName(const char* name) {
    for (int i = 0; i < 8; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return name[8] == '.' && std::isdigit(static_cast<unsigned char>(name[9])) && name[10] == '\0';
}

// Stops at the first such name: a few directory entries in the usual case.
bool hasSubjectHashNames(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (isSubjectHashName(entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool sameFile(const char* a, const char* b) {
    struct stat first {}, second {};
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

SystemCas systemCas() {
    const char* folderOverride = std::getenv(X509_get_default_cert_dir_env());
    const char* fileOverride = std::getenv(X509_get_default_cert_file_env());
    const char* systemFile = X509_get_default_cert_file();
    SystemCas cas;
    cas.folder = folderOverride != nullptr ? folderOverride : X509_get_default_cert_dir();
    if (!hasSubjectHashNames(cas.folder)) {
        cas.file = fileOverride != nullptr ? fileOverride : systemFile;
    } else if (fileOverride != nullptr && !sameFile(fileOverride, systemFile)) {
        cas.file = fileOverride;
    }
    return cas;
}

// The trusted CAs: the system's and those of the extra CA file. The system's
// are looked up in the hashed CA folder one issuer at a time, as a chain
// needs them: parsing the whole bundle costs tens of milliseconds, which a
// player would wait for at every first connection. Only a folder without
// hash names makes the bundle necessary. The store is kept and shared
// between connections until the CA file (path, size or time) or the system's
// locations change. Returns a new reference; sets `problem` when the CA file
// cannot be read. A CA file that cannot be read is logged once, naming it,
// until it reads again: a wrong path in a deployment shows in the log even
// when the system's CAs trust the server.
X509_STORE* trustStore(const std::string& caFile, std::string& problem) {
    struct Key {
        std::string path;
        long long size = -1;
        long long modified = -1;
        SystemCas system;
        bool operator==(const Key&) const = default;
    };
    static Mutex mutex;
    static X509_STORE* cached GUARDED_BY(mutex) = nullptr;
    static Key cachedKey GUARDED_BY(mutex);
    static std::string cachedProblem GUARDED_BY(mutex);
    static std::set<std::string> reported GUARDED_BY(mutex);

    Key key;
    key.path = caFile;
    struct stat info {};
    std::string statProblem;
    if (!caFile.empty() && ::stat(caFile.c_str(), &info) == 0) {
        key.size = static_cast<long long>(info.st_size);
        key.modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    } else if (!caFile.empty()) {
        statProblem = std::strerror(errno);
    }
    key.system = systemCas();
    std::string firstReport;
    X509_STORE* result = nullptr;
    {
        MutexLock lock(mutex);
        if (cached == nullptr || !(key == cachedKey)) {
            X509_STORE* store = X509_STORE_new();
            if (store == nullptr) return nullptr;
            if (X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
                X509_LOOKUP_add_dir(folder, key.system.folder.c_str(), X509_FILETYPE_PEM);
            }
            if (!key.system.file.empty()) X509_STORE_load_file(store, key.system.file.c_str());
            std::string readProblem;
            if (!caFile.empty() && X509_STORE_load_file(store, caFile.c_str()) != 1) {
                // A missing or broken CA file only narrows what is trusted.
                readProblem = "cannot read CA file " + caFile + " (" +
                              (statProblem.empty() ? opensslError() : statProblem) + ")";
                if (reported.insert(caFile).second) firstReport = readProblem;
            } else if (!caFile.empty()) {
                reported.erase(caFile);
            }
            ERR_clear_error();
            X509_STORE_free(cached);
            cached = store;
            cachedKey = key;
            cachedProblem = readProblem;
        }
        problem = cachedProblem;
        X509_STORE_up_ref(cached);
        result = cached;
    }
    if (!firstReport.empty())
        logError(kConnectionTag, firstReport + "; only the system's CAs are trusted");
    return result;
}

// The thread of TlsTransport::prepare(). Its destructor joins it at exit;
// OpenSSL is initialised before this object is made, so OpenSSL's own
// clean-up at exit runs after that join.
class Preparer {
public:
    ~Preparer() {
        MutexLock lock(mutex_);
        if (thread_.joinable()) thread_.join();
    }

    void start() EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        if (thread_.joinable()) thread_.join();  // an earlier one, short-lived
        thread_ = std::thread([] {
            SSL_CTX_free(SSL_CTX_new(TLS_client_method()));
            std::string problem;
            X509_STORE_free(trustStore("", problem));
            ERR_clear_error();
        });
    }

private:
    Mutex mutex_;
    std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace

void TlsTransport::prepare() {
    OPENSSL_init_ssl(0, nullptr);
    static Preparer preparer;
    preparer.start();
}

short waitFor(int fd, short events, int wakeFd, Clock::time_point deadline) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining < 0) remaining = 0;
    int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(remaining));
    if (ready <= 0) return 0;
    return fds[0].revents;
}

TlsTransport::~TlsTransport() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Error> TlsTransport::open(const std::string& host, std::uint16_t port, const TlsOptions& options,
                                        int wakeFd, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + options.timeout;
    if (auto error = connectTcp(host, port, deadline, wakeFd, stop)) return error;
    return handshake(host, options, deadline, wakeFd, stop);
}

std::optional<Error> TlsTransport::connectTcp(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                              int wakeFd, const std::atomic<bool>& stop) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
        return Error{ErrorKind::Resolve, "cannot resolve " + host + ": " + gai_strerror(rc)};
    }
    std::string lastProblem = "no address";
    bool timedOut = false;
    for (addrinfo* entry = list; entry != nullptr && !stop; entry = entry->ai_next) {
        int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, entry->ai_addr, entry->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            short revents = waitFor(fd, POLLOUT, wakeFd, deadline);
            int soError = 0;
            socklen_t length = sizeof soError;
            if (revents == 0) {
                timedOut = !stop && Clock::now() >= deadline;
                soError = timedOut ? ETIMEDOUT : ECANCELED;
            } else {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            }
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::memcpy(&peer_, entry->ai_addr, entry->ai_addrlen);
            peerLength_ = entry->ai_addrlen;
            fd_ = fd;
            break;
        }
        lastProblem = std::strerror(errno);
        ::close(fd);
        if (timedOut) break;
    }
    ::freeaddrinfo(list);
    if (fd_ >= 0) return std::nullopt;
    if (stop) return Error{ErrorKind::Connect, "connect cancelled"};
    if (timedOut) return Error{ErrorKind::Timeout, "connecting to " + host + " timed out"};
    return Error{ErrorKind::Connect, "cannot connect to " + host + ":" + service + ": " + lastProblem};
}

std::optional<Error> TlsTransport::handshake(const std::string& host, const TlsOptions& options,
                                             Clock::time_point deadline, int wakeFd, const std::atomic<bool>& stop) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) return Error{ErrorKind::Tls, opensslError()};
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (options.verify) {
        if (X509_STORE* store = trustStore(options.caFile, trustProblem_)) SSL_CTX_set0_verify_cert_store(context_, store);
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, acceptForLater);
        SSL_CTX_set_cert_verify_callback(context_, verifyOneAtATime, nullptr);
    } else {
        SSL_CTX_set_verify(context_, SSL_VERIFY_NONE, nullptr);
    }
    if (!options.clientChain.empty()) {
        const Certificate& identity = options.clientChain.front();
        if (!identity.hasPrivateKey()) return Error{ErrorKind::Tls, "the client certificate has no private key"};
        if (SSL_CTX_use_certificate(context_, static_cast<X509*>(identity.nativeCertificate())) != 1 ||
            SSL_CTX_use_PrivateKey(context_, static_cast<EVP_PKEY*>(identity.nativePrivateKey())) != 1 ||
            SSL_CTX_check_private_key(context_) != 1) {
            return Error{ErrorKind::Tls, "unusable client certificate: " + opensslError()};
        }
        for (std::size_t i = 1; i < options.clientChain.size(); ++i) {
            SSL_CTX_add1_chain_cert(context_, static_cast<X509*>(options.clientChain[i].nativeCertificate()));
        }
    }

    ssl_ = SSL_new(context_);
    if (ssl_ == nullptr) return Error{ErrorKind::Tls, opensslError()};
    SSL_set_fd(ssl_, fd_);
    if (isIpLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }

    while (true) {
        ERR_clear_error();
        int rc = SSL_connect(ssl_);
        if (rc == 1) break;
        int reason = SSL_get_error(ssl_, rc);
        short events = 0;
        if (reason == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (reason == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            std::string detail = reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0
                                     ? std::string("connection closed during the handshake")
                                     : opensslError();
            return Error{ErrorKind::Tls, "TLS handshake failed: " + detail};
        }
        if (stop) return Error{ErrorKind::Tls, "handshake cancelled"};
        if (waitFor(fd_, events, wakeFd, deadline) == 0) {
            if (stop) return Error{ErrorKind::Tls, "handshake cancelled"};
            if (Clock::now() >= deadline) return Error{ErrorKind::Timeout, "TLS handshake timed out"};
        }
    }

    if (options.verify) {
        long verdict = SSL_get_verify_result(ssl_);
        trusted_ = verdict == X509_V_OK && SSL_get0_peer_certificate(ssl_) != nullptr;
        if (!trusted_) {
            trustProblem_ = verdict == X509_V_OK ? std::string("no server certificate")
                                                 : X509_verify_cert_error_string(verdict);
        }
    }
    return std::nullopt;
}

std::vector<Certificate> TlsTransport::peerChain() const {
    std::vector<Certificate> chain;
    if (ssl_ == nullptr) return chain;
    STACK_OF(X509)* stack = SSL_get_peer_cert_chain(ssl_);
    for (int i = 0; stack != nullptr && i < sk_X509_num(stack); ++i) {
        unsigned char* der = nullptr;
        int length = i2d_X509(sk_X509_value(stack, i), &der);
        if (length <= 0) continue;
        if (auto certificate = Certificate::fromDer(Certificate::Bytes(der, der + length))) {
            chain.push_back(*certificate);
        }
        OPENSSL_free(der);
    }
    return chain;
}

TlsTransport::IoStatus TlsTransport::failure(int result) {
    int reason = SSL_get_error(ssl_, result);
    switch (reason) {
        case SSL_ERROR_WANT_READ: return IoStatus::WouldBlock;
        case SSL_ERROR_WANT_WRITE: wantsWritable_ = true; return IoStatus::WouldBlock;
        case SSL_ERROR_ZERO_RETURN: lastError_ = "the server closed the connection"; return IoStatus::Closed;
        case SSL_ERROR_SYSCALL:
            if (ERR_peek_error() == 0) {
                lastError_ = errno == 0 || result == 0 ? std::string("the server closed the connection")
                                                       : std::string(std::strerror(errno));
                return errno == 0 || result == 0 ? IoStatus::Closed : IoStatus::Failed;
            }
            [[fallthrough]];
        default: lastError_ = opensslError(); return IoStatus::Failed;
    }
}

TlsTransport::IoStatus TlsTransport::read(std::string& out) {
    char buffer[16384];
    wantsWritable_ = false;
    while (true) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        IoStatus status = failure(n);
        return status == IoStatus::WouldBlock ? IoStatus::Ok : status;
    }
}

TlsTransport::IoStatus TlsTransport::write(std::string& buffer) {
    wantsWritable_ = false;
    std::size_t written = 0;
    IoStatus status = IoStatus::Ok;
    while (written < buffer.size()) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(ssl_, buffer.data() + written, static_cast<int>(buffer.size() - written));
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        status = failure(n);
        break;
    }
    buffer.erase(0, written);
    return status;
}

void TlsTransport::close() {
    if (ssl_ != nullptr) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace mumble::detail
