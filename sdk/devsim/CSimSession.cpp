#include "CSimSession.h"


#include "CSimDevice.h"
#include "CSimFleet.h"

#include <algorithm>
#include <cstring>

namespace tevra::devsim {

using proto::MsgType;
using proto::Status;

// Measured from the last bytes received; sending does not extend it.
static constexpr auto kIdleTimeout = std::chrono::seconds(60);
// A connection that has not logged in by then is closed: until the login,
// a peer has proved nothing and may not hold a session long.
static constexpr auto kLoginTimeout = std::chrono::seconds(10);

// Room for several upload chunks per read, and never less than the longest
// message a device accepts.
static size_t uploadCapacity()
{
    return std::max<size_t>(256 * 1024, proto::kHeaderSize + proto::maxPayload(MsgType::UpgradeChunk));
}

// Enough for every message but an upload chunk (the login's are at most 528
// bytes), so a connection costs little until it has logged in.
static constexpr size_t kSmallCapacity = 1024;

// The admission is held as a member, so the session's slot stays taken until the object is
// destroyed, not merely until close. m_device has to be initialised before m_scram, which takes
// its keys from it.
CSimSession::CSimSession(std::shared_ptr<CSimDevice> device, asio::ip::tcp::socket socket,
                         std::unique_ptr<CSessionLimits::Admission> admission)
    : m_admission(std::move(admission)), m_device(std::move(device)), m_socket(std::move(socket)),
      m_idle(m_socket.get_executor()), m_delay(m_socket.get_executor()), m_finish(m_socket.get_executor()),
      m_scram(m_device->keys()), m_in(kSmallCapacity)
{
    asio::error_code ec;
    auto ep = m_socket.remote_endpoint(ec);
    // If the peer has already gone, the lookup fails and m_peer stays 0, which is then the source
    // its login attempts are counted under.
    if (!ec)
        m_peer = ep.address().to_v4().to_uint();
    // Replies here are small, and Nagle's algorithm could hold them back while earlier data is
    // unacknowledged.
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
}

CSimSession::~CSimSession()
{
    if (m_hash)
        EVP_MD_CTX_free(m_hash);
}

// Needs a shared_ptr to own the session already, since armIdle and readMore call shared_from_this;
// that is why this is not done in the constructor.
void CSimSession::start()
{
    m_lastActivity = m_opened = std::chrono::steady_clock::now();
    armIdle();
    readMore();
}

// May be called repeatedly and from within other handlers. The state is set first, so a nested
// call returns at once and a handler already queued when its timer is cancelled sees Closed and
// does nothing.
void CSimSession::close()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    releaseUpload();
    asio::error_code ec;
    m_socket.close(ec);
    m_idle.cancel();
    m_delay.cancel();
    m_finish.cancel();
}

// The flag records whether this session holds the device's upload claim, so the claim is given
// back once whether the upload finishes or the connection drops.
void CSimSession::releaseUpload()
{
    if (m_uploading) {
        m_uploading = false;
        m_device->releaseUpload(this);
    }
}

// The idle timer is not moved for every message: it checks, when it fires,
// whether anything arrived in the meantime.
std::chrono::steady_clock::time_point CSimSession::idleDeadline() const
{
    auto idle = m_lastActivity + kIdleTimeout;
    if (m_state != State::Authed)
        return std::min(idle, m_opened + kLoginTimeout);
    int idleClose = m_device->faults().idleCloseMs;
    if (idleClose > 0 && !m_begun)
        return std::min(idle, m_authed + std::chrono::milliseconds(idleClose));
    return idle;
}

void CSimSession::armIdle()
{
    m_idle.expires_at(idleDeadline());
    m_idle.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || self->m_state == State::Closed)
            return;
        if (std::chrono::steady_clock::now() >= self->idleDeadline())
            self->close();
        else
            self->armIdle();
    });
}

// Reads whatever the peer has sent, up to the buffer's room, and handles the
// complete messages in it; one read may carry many chunks of an upload.
void CSimSession::readMore()
{
    // An empty range also means no header is waiting for its payload, because m_inBegin stays at
    // the header until the whole message is there. Replacing the buffer therefore loses nothing.
    if (m_inBegin == m_inEnd) {
        m_inBegin = m_inEnd = 0;
        if (!m_uploading && m_in.size() > kSmallCapacity)
            std::vector<uint8_t>(kSmallCapacity).swap(m_in); // the upload is over: give its room back
    } else if (m_inBegin > 0) {
        // Moves the unfinished message to the front so its remainder fits behind it. With 1024
        // bytes of buffer and unread data at 900 to 1024, 124 bytes move and 900 become free. The
        // ranges may overlap, hence memmove.
        std::memmove(m_in.data(), m_in.data() + m_inBegin, m_inEnd - m_inBegin);
        m_inEnd -= m_inBegin;
        m_inBegin = 0;
    }
    m_socket.async_read_some(asio::buffer(m_in.data() + m_inEnd, m_in.size() - m_inEnd),
                             [self = shared_from_this()](const asio::error_code& ec, size_t n) {
                                 // End of stream arrives as an error too, so a peer that hangs up
                                 // ends the session here.
                                 if (ec || self->m_state == State::Closed)
                                     return self->close();
                                 self->m_inEnd += n;
                                 self->m_lastActivity = std::chrono::steady_clock::now();
                                 self->processInput();
                             });
}

void CSimSession::processInput()
{
    while (m_state != State::Closed && !m_closeWhenIdle) {
        size_t avail = m_inEnd - m_inBegin;
        // m_haveHeader survives a return to readMore, so a header whose payload is still on its
        // way is checked and reported to the fleet only once.
        if (!m_haveHeader) {
            if (avail < proto::kHeaderSize)
                return readMore();
            const uint8_t* head = m_in.data() + m_inBegin;
            m_device->fleet().received(head, proto::kHeaderSize);
            // The header, with the length allowed for its type, is checked
            // before any of the payload is looked at.
            auto check = proto::parseHeader(head, proto::kHeaderSize, m_header);
            if (check == proto::HeaderCheck::BadVersion) {
                send(MsgType::Error, proto::encodeStatus(Status::BadVersion, proto::kVersion));
                return closeAfterWrites();
            }
            if (check != proto::HeaderCheck::Ok)
                return close(); // malformed: no answer
            if (m_state != State::Authed && m_header.type != MsgType::AuthStart
                && m_header.type != MsgType::AuthProof) {
                // Refused on its header alone: nothing of it is read or buffered.
                send(MsgType::Error, proto::encodeStatus(Status::NotAuthenticated));
                return closeAfterWrites();
            }
            m_haveHeader = true;
            if (proto::kHeaderSize + m_header.length > m_in.size())
                m_in.resize(uploadCapacity()); // logged in, and a chunk needs the room
        }
        if (avail < proto::kHeaderSize + m_header.length)
            return readMore(); // the buffer holds the longest message allowed
        // Taken only after the possible resize above, which may move the buffer and would leave an
        // earlier pointer dangling.
        const uint8_t* payload = m_in.data() + m_inBegin + proto::kHeaderSize;
        m_device->fleet().received(payload, m_header.length);
        // The message is marked as consumed before it is handled. Its bytes stay in place, since
        // the buffer is only compacted or replaced in readMore, which handle does not call.
        m_haveHeader = false;
        m_inBegin += proto::kHeaderSize + m_header.length;
        handle(payload, m_header.length); // nothing keeps the pointer past this call
        if (m_state == State::Closed || m_closeWhenIdle)
            return;
        // Leaves the loop and re-enters it from the timer. No read is started during the pause, so
        // further input waits in the buffer or the socket.
        int slow = m_device->faults().slowMs;
        if (slow > 0) {
            m_delay.expires_after(std::chrono::milliseconds(slow));
            m_delay.async_wait([self = shared_from_this()](const asio::error_code& e) {
                if (!e && self->m_state != State::Closed)
                    self->processInput();
            });
            return;
        }
    }
}

void CSimSession::handle(const uint8_t* p, size_t n)
{
    switch (m_header.type) {
    case MsgType::AuthStart: {
        auto text = proto::parseText(p, n);
        if (m_state != State::Fresh || !text)
            return close();
        if (!m_device->allowAuthAttempt(m_peer)) {
            send(MsgType::AuthResult, proto::encodeAuthResult({Status::RateLimited, {}}));
            return closeAfterWrites();
        }
        auto first = m_scram.serverFirst(*text);
        if (!first)
            return close();
        m_state = State::AwaitProof;
        send(MsgType::AuthChallenge, proto::encodeText(*first));
        return;
    }
    case MsgType::AuthProof: {
        auto text = proto::parseText(p, n);
        if (m_state != State::AwaitProof || !text)
            return close();
        auto final = m_scram.serverFinal(*text);
        if (!final) {
            m_device->noteAuthFailure(m_peer);
            send(MsgType::AuthResult, proto::encodeAuthResult({Status::AuthFailed, {}}));
            return closeAfterWrites();
        }
        m_state = State::Authed;
        m_authed = std::chrono::steady_clock::now();
        if (m_device->faults().idleCloseMs > 0)
            armIdle(); // the deadline is nearer now than the one the timer waits for
        send(MsgType::AuthResult, proto::encodeAuthResult({Status::Ok, *final}));
        return;
    }
    case MsgType::UpgradeBegin: {
        if (m_state != State::Authed) {
            send(MsgType::Error, proto::encodeStatus(Status::NotAuthenticated));
            return closeAfterWrites();
        }
        auto begin = proto::parseUpgradeBegin(p, n);
        if (!begin || m_uploading)
            return close();
        m_begun = true;
        proto::UpgradeBeginAck ack;
        if (begin->size < proto::kPackageHeaderSize || begin->size > m_device->fleet().config().maxPackage) {
            ack.status = Status::TooLarge;
        } else if (!m_device->claimUpload(this)) {
            ack.status = Status::Busy;
        } else {
            m_uploading = true;
            m_begin = *begin;
            m_received = 0;
            m_lastAck = 0;
            m_packageHead.clear();
            if (!m_hash)
                m_hash = EVP_MD_CTX_new();
            EVP_DigestInit_ex(m_hash, EVP_sha256(), nullptr);
        }
        send(MsgType::UpgradeBeginAck, proto::encodeUpgradeBeginAck(ack));
        return;
    }
    case MsgType::UpgradeChunk: {
        auto c = proto::parseChunk(p, n);
        if (!m_uploading || !c || c->offset != m_received || c->size > m_begin.size - m_received) {
            send(MsgType::Error, proto::encodeStatus(Status::BadRequest));
            return closeAfterWrites();
        }
        return handleChunk(*c);
    }
    case MsgType::NetConfig: {
        if (m_state != State::Authed) {
            send(MsgType::Error, proto::encodeStatus(Status::NotAuthenticated));
            return closeAfterWrites();
        }
        if (m_device->faults().no1027)
            return; // the fault: silence
        auto fields = proto::parseNetConfig(p, n);
        uint32_t a = 0, g = 0;
        uint32_t refusal = 0;
        if (!fields || !proto::validNetConfig(fields->ip, fields->gateway) || !proto::parseIpv4(fields->ip, a)
            || !proto::parseIpv4(fields->gateway, g))
            refusal = proto::kNetConfigBadAddress;
        else if (fields->mac != m_device->mac()) // built from another device's record: not ours to move
            refusal = proto::kNetConfigNotThisDevice;
        else if (!m_device->prepareMove(a, g))
            refusal = proto::kNetConfigAddressTaken;
        if (refusal) {
            send(MsgType::NetConfigAck, proto::encodeStatus(Status::InvalidAddress, refusal));
            return;
        }
        auto dev = m_device;
        send(MsgType::NetConfigAck, proto::encodeStatus(Status::Ok), [dev] { dev->commitMove(); });
        return;
    }
    default:
        return close(); // a type a device never receives
    }
}

void CSimSession::handleChunk(const proto::ChunkView& c)
{
    const Faults& f = m_device->faults();
    // A negative percentage turns this fault off. At 50 percent of a 1000-byte package, the chunk
    // that brings the total to 500 closes the connection before it is hashed or acknowledged.
    if (f.dropAtPercent >= 0
        && (m_received + c.size) * 100 >= static_cast<uint64_t>(f.dropAtPercent) * m_begin.size)
        return close();
    const uint8_t* data = c.data;
    std::vector<uint8_t> damaged;
    // Picks the chunk that contains the first byte after the package header. If it starts 10 bytes
    // before the header's end, index 10 is altered. The header still parses, but the digest no
    // longer matches, so verification fails with problem 1. The change is made in a copy because
    // the input buffer is const here.
    if (f.corruptPackage && m_received < proto::kPackageHeaderSize + 1 && m_received + c.size > proto::kPackageHeaderSize) {
        damaged.assign(c.data, c.data + c.size);
        damaged[proto::kPackageHeaderSize - m_received] ^= 0x40; // a flipped bit past the header
        data = damaged.data();
    }
    if (m_packageHead.size() < proto::kPackageHeaderSize) {
        // The header may be spread over several chunks, so only the bytes still lacking are taken
        // from this one.
        size_t want = std::min<size_t>(proto::kPackageHeaderSize - m_packageHead.size(), c.size);
        m_packageHead.insert(m_packageHead.end(), data, data + want);
    }
    EVP_DigestUpdate(m_hash, data, c.size);
    m_received += c.size;
    // Acknowledge every 256 KiB (and the end): well inside the window, and
    // far fewer small writes than one per chunk.
    if (m_received - m_lastAck >= 256 * 1024 || m_received == m_begin.size) {
        // With chunks of 100000 bytes, the first acknowledgement comes at 300000, the first total
        // at least 262144 past the previous one. The value sent is the running total, not the
        // chunk's size.
        m_lastAck = m_received;
        send(MsgType::UpgradeAck, proto::encodeU64(m_received));
    }
    if (m_received == m_begin.size)
        finishUpload();
}

void CSimSession::finishUpload()
{
    send(MsgType::UpgradeStatus, proto::encodeUpgradeStatus({proto::UpgradeState::Verifying, 0}));
    uint8_t digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(m_hash, digest, &len);
    auto head = proto::parsePackageHeader(m_packageHead.data(), m_packageHead.size());
    uint32_t problem = 0;
    // A wrong digest takes precedence: 1 means the content differs from what was announced, 2 that
    // the header is unreadable or names another version.
    if (std::memcmp(digest, m_begin.sha256.data(), 32) != 0)
        problem = 1;
    else if (!head || head->version != m_begin.version)
        problem = 2;
    // Given back on failure as well as success, so a peer can begin again on the same connection
    // after a failed verification.
    releaseUpload();
    if (problem) {
        send(MsgType::UpgradeStatus, proto::encodeUpgradeStatus({proto::UpgradeState::VerifyFailed, problem}));
        return;
    }
    send(MsgType::UpgradeStatus, proto::encodeUpgradeStatus({proto::UpgradeState::Writing, 0}));
    // Writing the flash takes a moment; then the device announces its reboot
    // and goes away.
    m_finish.expires_after(std::chrono::milliseconds(m_device->fleet().config().writeMs));
    // Copied because a later UpgradeBegin on this connection may overwrite m_begin before the
    // timer fires.
    std::string version = m_begin.version;
    m_finish.async_wait([self = shared_from_this(), version](const asio::error_code& ec) {
        if (ec || self->m_state == State::Closed)
            return;
        auto dev = self->m_device;
        // The reboot hangs on the completed write, so the announcement is handed to the socket
        // before the device goes down. closeAfterWrites then lets that write finish before
        // closing.
        self->send(MsgType::UpgradeStatus, proto::encodeUpgradeStatus({proto::UpgradeState::Rebooting, 0}),
                   [dev, version] { dev->reboot(version); });
        self->closeAfterWrites();
    });
}

void CSimSession::send(MsgType type, const std::vector<uint8_t>& payload, std::function<void()> after)
{
    if (m_state == State::Closed)
        return;
    // Replies carry the request id of the last header parsed. If a write is under way the frame
    // just waits its turn, since overlapping async_write calls on one socket could interleave
    // their bytes.
    m_out.push_back({proto::frame(type, m_header.requestId, payload), std::move(after)});
    if (!m_writing)
        writeNext();
}

void CSimSession::closeAfterWrites()
{
    // Also stops processInput from handling further messages. With a write in progress, closing is
    // left to writeNext once the queue is empty.
    m_closeWhenIdle = true;
    if (!m_writing)
        close();
}

void CSimSession::writeNext()
{
    if (m_out.empty()) {
        m_writing = false;
        if (m_closeWhenIdle)
            close();
        return;
    }
    m_writing = true;
    // The frame stays at the front of the queue until the write completes, because asio does not
    // copy the bytes. Appending to a deque leaves references to its elements valid, so send may
    // queue more meanwhile.
    asio::async_write(m_socket, asio::buffer(m_out.front().bytes),
                      [self = shared_from_this()](const asio::error_code& ec, size_t) {
                          if (ec || self->m_state == State::Closed)
                              return self->close();
                          // Moved out before pop_front destroys the entry. It runs before the next
                          // write starts, and is skipped when the write failed or the session was
                          // closed.
                          auto after = std::move(self->m_out.front().after);
                          self->m_out.pop_front();
                          if (after)
                              after();
                          self->writeNext();
                      });
}

} // namespace tevra::devsim
