// One TCP connection to a simulated device: SCRAM login, then uploads or
// command 1027. Runs on the fleet's asio thread.
#pragma once

#include "CScram.h"
#include "CSessionLimits.h"
#include "DevProtocol.h"

#include <asio.hpp>
#include <openssl/evp.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tevra::devsim {

class CSimDevice;

class CSimSession : public std::enable_shared_from_this<CSimSession> {
public:
    CSimSession(std::shared_ptr<CSimDevice> device, asio::ip::tcp::socket socket,
                std::unique_ptr<CSessionLimits::Admission> admission);
    ~CSimSession();

    void start();
    void close();

private:
    enum class State { Fresh, AwaitProof, Authed, Closed };

    void readMore();
    void processInput();
    void handle(const uint8_t* payload, size_t size);
    void handleChunk(const proto::ChunkView& c);
    void finishUpload();
    void send(proto::MsgType type, const std::vector<uint8_t>& payload, std::function<void()> after = {});
    void closeAfterWrites();
    void writeNext();
    void armIdle();
    std::chrono::steady_clock::time_point idleDeadline() const;
    void releaseUpload();

    std::unique_ptr<CSessionLimits::Admission> m_admission;
    std::shared_ptr<CSimDevice> m_device;
    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_idle;
    asio::steady_timer m_delay;  // slow-device pauses between messages
    asio::steady_timer m_finish; // writing, then the reboot announcement
    uint32_t m_peer = 0;
    State m_state = State::Fresh;
    proto::CScramServer m_scram;

    // Bytes read and not yet handled: m_in[m_inBegin, m_inEnd). Small until
    // an upload needs room for its chunks, and small again after it.
    std::vector<uint8_t> m_in;
    size_t m_inBegin = 0, m_inEnd = 0;
    bool m_haveHeader = false; // m_header is the message at m_inBegin
    proto::Header m_header;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::chrono::steady_clock::time_point m_opened;
    std::chrono::steady_clock::time_point m_authed; // when the login succeeded
    bool m_begun = false; // an upload was begun on this session

    struct Outgoing {
        std::vector<uint8_t> bytes;
        std::function<void()> after;
    };
    std::deque<Outgoing> m_out;
    bool m_writing = false;
    bool m_closeWhenIdle = false;

    // Upload in progress.
    bool m_uploading = false;
    EVP_MD_CTX* m_hash = nullptr;
    proto::UpgradeBegin m_begin;
    uint64_t m_received = 0;
    uint64_t m_lastAck = 0;
    std::vector<uint8_t> m_packageHead; // first bytes, for the version in the header
};

} // namespace tevra::devsim
