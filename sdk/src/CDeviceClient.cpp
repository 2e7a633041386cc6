/*
 * Connects to a device over TCP and runs the SCRAM exchange that logs the session in. The
 * connection from open has to be up before login, because both work on the same socket. login
 * sends two messages and reads a reply to each, with one absolute deadline covering all four
 * steps, so a slow first reply leaves less time for the second.
 */
#include "CDeviceClient.h"

#include "CScram.h"

namespace tevra::sdk {

using proto::MsgType;

LoginResult CDeviceClient::open(uint32_t ip, uint16_t port, Clock::time_point connectDeadline)
{
    IoResult r = m_socket.connect(ip, port, connectDeadline);
    if (r == IoResult::Stopped)
        return LoginResult::Stopped;
    // Every failure other than a stop, a timeout included, is reported as ConnectFailed.
    return r == IoResult::Ok ? LoginResult::Ok : LoginResult::ConnectFailed;
}

// Maps a receive result so that a broken exchange stays distinct from a refused password; results
// not named here count as Dropped.
static LoginResult afterReceive(IoResult r)
{
    switch (r) {
    case IoResult::Ok: return LoginResult::Ok;
    case IoResult::Stopped: return LoginResult::Stopped;
    case IoResult::Timeout: return LoginResult::NoAnswer;
    case IoResult::Malformed: return LoginResult::BadReply;
    default: return LoginResult::Dropped;
    }
}

LoginResult CDeviceClient::login(const std::string& account, const std::string& password, Clock::time_point deadline)
{
    proto::CScramClient scram(account, password);
    uint32_t id = nextRequestId();
    if (m_socket.send(MsgType::AuthStart, id, proto::encodeText(scram.clientFirst()), deadline) != IoResult::Ok)
        return LoginResult::SendFailed;
    proto::Header h;
    std::vector<uint8_t> payload;
    if (LoginResult r = afterReceive(m_socket.receive(h, payload, deadline)); r != LoginResult::Ok)
        return r;
    // Even a status of Ok ends in Refused here, since the device has not yet proved that it knows
    // the password.
    if (h.type == MsgType::AuthResult) { // refused before the exchange
        auto early = proto::parseAuthResult(payload.data(), payload.size());
        return early && early->status == proto::Status::RateLimited ? LoginResult::RateLimited : LoginResult::Refused;
    }
    // Any other message type leaves this empty and ends as BadReply.
    auto serverFirst = h.type == MsgType::AuthChallenge ? proto::parseText(payload.data(), payload.size()) : std::nullopt;
    if (!serverFirst)
        return LoginResult::BadReply;
    auto final = scram.clientFinal(*serverFirst);
    if (!final)
        return LoginResult::BadReply; // a nonce that is not ours, or iterations out of range
    if (m_socket.send(MsgType::AuthProof, id, proto::encodeText(*final), deadline) != IoResult::Ok)
        return LoginResult::SendFailed;
    if (LoginResult r = afterReceive(m_socket.receive(h, payload, deadline)); r != LoginResult::Ok)
        return r;
    auto result = h.type == MsgType::AuthResult ? proto::parseAuthResult(payload.data(), payload.size()) : std::nullopt;
    if (!result)
        return LoginResult::BadReply;
    // Tested ahead of the general check below, which would turn it into Refused.
    if (result->status == proto::Status::RateLimited)
        return LoginResult::RateLimited;
    // A device that cannot prove it knows the password is not ours to trust.
    if (!result || result->status != proto::Status::Ok || !scram.verifyServerFinal(result->serverFinal))
        return LoginResult::Refused;
    return LoginResult::Ok;
}

} // namespace tevra::sdk
