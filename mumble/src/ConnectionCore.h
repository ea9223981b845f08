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
#include "VoiceRouter.h"
#include "mumble/Connection.h"

namespace mumble::detail {

class TlsTransport;

class ConnectionCore : public VoiceSink, public std::enable_shared_from_this<ConnectionCore> {
public:
    explicit ConnectionCore(Connection* owner);
    ~ConnectionCore() override;

    // Called by ~Connection: no more delegate calls, the thread is stopped.
    void detachOwner();

    void setDelegate(ConnectionDelegate* delegate);
    void setForceTcp(bool forceTcp);
    bool forceTcp() const;
    void setVerify(bool verify);
    bool verify() const;
    void setCaFile(std::string path);
    void setCertificateChain(std::vector<Certificate> chain);
    void setPingInterval(std::chrono::milliseconds interval);

    void connect(const std::string& host, std::uint16_t port);
    void disconnect();
    void authenticate(const std::string& username, const std::optional<std::string>& password,
                      const std::vector<std::string>& tokens);

    // Queues a control message; sent by the connection's thread.
    void sendMessage(MessageType type, const google::protobuf::MessageLite& message);
    // Installs the server model's handler. Returns once no call into the
    // previous handler is running.
    void setHandler(MessageHandler* handler);
    // Removes `handler` if it is still the installed one; same guarantee.
    void removeHandler(MessageHandler* handler);

    bool isConnected() const { return connected_.load(); }
    std::optional<std::uint32_t> session() const;
    std::vector<Certificate> serverChain() const;
    TransportStats stats() const;
    std::uint64_t id() const { return id_; }

    // VoiceSink (capture thread).
    void sendVoice(const std::string& packet) override;
    void localTransmitChanged(bool transmitting) override;
    std::uint32_t maxBandwidth() const override { return maxBandwidth_.load(); }

private:
    struct Config {
        bool forceTcp = false;
        bool verify = true;
        std::string caFile;
        std::vector<Certificate> chain;
        std::chrono::milliseconds pingInterval{5000};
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
    void wake();
    void callOpened();
    template <typename Call>
    void postEvent(Call call);

    const std::uint64_t id_;

    mutable std::mutex configMutex_;
    Config config_;                          // guarded by configMutex_

    std::recursive_mutex delegateMutex_;
    ConnectionDelegate* delegate_ = nullptr;  // guarded by delegateMutex_
    Connection* owner_ = nullptr;             // guarded by delegateMutex_

    std::mutex threadMutex_;
    std::thread thread_;                      // guarded by threadMutex_
    std::shared_ptr<RunControl> control_;     // guarded by threadMutex_
    std::atomic<bool> connected_{false};
    std::atomic<std::uint32_t> maxBandwidth_{0};

    std::mutex outMutex_;
    std::deque<std::string> outFrames_;       // guarded by outMutex_
    std::deque<std::string> outVoice_;        // guarded by outMutex_

    std::recursive_mutex handlerMutex_;
    MessageHandler* handler_ = nullptr;       // guarded by handlerMutex_

    mutable std::mutex stateMutex_;
    std::optional<std::uint32_t> session_;    // guarded by stateMutex_
    std::vector<Certificate> serverChain_;    // guarded by stateMutex_
    TransportStats stats_;                    // guarded by stateMutex_
};

}  // namespace mumble::detail
