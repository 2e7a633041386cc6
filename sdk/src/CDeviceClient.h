// A logged-in TCP session with one device: connect, then SCRAM-SHA-256, so
// neither the password nor the account travels in the clear, and the device
// proves it knows the password too.
#pragma once

#include "CSdkSocket.h"

#include <string>

namespace tevra::sdk {

// Refused: the device turned the account or password down (or could not
// prove it knows the password); Dropped and BadReply say the exchange itself
// broke, so the operator is not told to check a password that may be right.
enum class LoginResult { Ok, ConnectFailed, SendFailed, Refused, RateLimited, NoAnswer, Dropped, BadReply, Stopped };

class CDeviceClient {
public:
    explicit CDeviceClient(const std::atomic<bool>& stop) : m_socket(stop) {}

    LoginResult open(uint32_t ip, uint16_t port, Clock::time_point connectDeadline);
    LoginResult login(const std::string& account, const std::string& password, Clock::time_point deadline);
    CMessageSocket& socket() { return m_socket; }
    uint32_t nextRequestId() { return ++m_requestId; }

private:
    CMessageSocket m_socket;
    uint32_t m_requestId = 0;
};

} // namespace tevra::sdk
