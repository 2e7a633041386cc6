// A logged-in TCP session with one device: connect, then SCRAM-SHA-256, so
// neither the password nor the account travels in the clear, and the device
// proves it knows the password too.
#pragma once

#include "CSdkSocket.h"

#include <string>

namespace tevra::sdk {

enum class LoginResult { Ok, ConnectFailed, SendFailed, Refused, NoAnswer, Stopped };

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
