// The working part of a Connection: its thread, transport and state. Shared
// between the Connection (the host's handle), the connection's thread, the
// voice router and tasks queued for the main thread, so that whichever ends
// last frees it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlFrame.h"
#include "CryptState.h"
#include "MessageHandler.h"
#include "ThreadAnnotations.h"
#include "VoiceRouter.h"
#include "mumble/Connection.h"

namespace mumble::detail {

class TlsTransport;

class ConnectionCore : public VoiceSink, public std::enable_shared_from_this<ConnectionCore> {
public:
    explicit ConnectionCore(Connection* owner);
    ~ConnectionCore() override;

    // Called by ~Connection: no more delegate calls, the thread is stopped.
    void detachOwner() EXCLUDES(threadMutex_);

    void setDelegate(ConnectionDelegate* delegate);
    void setForceTcp(bool forceTcp) EXCLUDES(configMutex_);
    bool forceTcp() const EXCLUDES(configMutex_);
    void setVerify(bool verify) EXCLUDES(configMutex_);
    bool verify() const EXCLUDES(configMutex_);
    void setCaFile(std::string path) EXCLUDES(configMutex_);
    void setCertificateChain(std::vector<Certificate> chain) EXCLUDES(configMutex_);
    void setPingInterval(std::chrono::milliseconds interval) EXCLUDES(configMutex_);
    void setLoginTimeout(std::chrono::milliseconds timeout) EXCLUDES(configMutex_);
    void setLivenessTimeout(std::chrono::milliseconds timeout) EXCLUDES(configMutex_);

    void connect(const std::string& host, std::uint16_t port)
        EXCLUDES(stateMutex_, outMutex_, configMutex_, threadMutex_);
    void disconnect() EXCLUDES(threadMutex_);
    void authenticate(const std::string& username, const std::optional<std::string>& password,
                      const std::vector<std::string>& tokens);

    // Queues a control message; sent by the connection's thread.
    void sendMessage(MessageType type, const google::protobuf::MessageLite& message) EXCLUDES(outMutex_);
    // Installs the server model's handler. Returns once no call into the
    // previous handler is running.
    void setHandler(MessageHandler* handler);
    // Removes `handler` if it is still the installed one; same guarantee.
    void removeHandler(MessageHandler* handler);

    bool isConnected() const { return connected_.load(); }
    std::optional<std::uint32_t> session() const EXCLUDES(stateMutex_);
    std::vector<Certificate> serverChain() const EXCLUDES(stateMutex_);
    std::string trustProblem() const EXCLUDES(stateMutex_);
    TransportStats stats() const EXCLUDES(stateMutex_);
    std::uint64_t id() const { return id_; }

    // VoiceSink (capture thread).
    void sendVoice(const std::string& packet) EXCLUDES(outMutex_) override;
    void localTransmitChanged(bool transmitting) override;
    std::uint32_t maxBandwidth() const override { return maxBandwidth_.load(); }

private:
    struct Config {
        bool forceTcp = false;
        bool verify = true;
        std::string caFile;
        std::vector<Certificate> chain;
        std::chrono::milliseconds pingInterval{5000};
        std::chrono::milliseconds loginTimeout{30000};
        std::chrono::milliseconds livenessTimeout{30000};
    };
    // One run of the connection's thread: its stop flag and wake-up event.
    struct RunControl {
        RunControl();
        ~RunControl();
        std::atomic<bool> stop{false};
        int wakeFd = -1;
        void wake() const;
    };
    class Session;

    void run(const std::shared_ptr<RunControl>& control, const std::string& host, std::uint16_t port,
             Config config);
    void wake() EXCLUDES(threadMutex_);
    void callOpened();
    template <typename Call>
    void postEvent(Call call);

    const std::uint64_t id_;

    mutable Mutex configMutex_;
    Config config_ GUARDED_BY(configMutex_);

    RecursiveMutex delegateMutex_;
    ConnectionDelegate* delegate_ GUARDED_BY(delegateMutex_) = nullptr;
    Connection* owner_ GUARDED_BY(delegateMutex_) = nullptr;

    Mutex threadMutex_;
    std::thread thread_ GUARDED_BY(threadMutex_);
    std::shared_ptr<RunControl> control_ GUARDED_BY(threadMutex_);
    std::atomic<bool> connected_{false};
    std::atomic<std::uint32_t> maxBandwidth_{0};

    Mutex outMutex_;
    std::deque<std::string> outFrames_ GUARDED_BY(outMutex_);
    std::deque<std::string> outVoice_ GUARDED_BY(outMutex_);

    RecursiveMutex handlerMutex_;
    MessageHandler* handler_ GUARDED_BY(handlerMutex_) = nullptr;

    mutable Mutex stateMutex_;
    std::optional<std::uint32_t> session_ GUARDED_BY(stateMutex_);
    std::vector<Certificate> serverChain_ GUARDED_BY(stateMutex_);
    std::string trustProblem_ GUARDED_BY(stateMutex_);
    TransportStats stats_ GUARDED_BY(stateMutex_);
};

}  // namespace mumble::detail
