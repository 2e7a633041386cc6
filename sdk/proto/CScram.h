// SCRAM-SHA-256 (RFC 5802 / RFC 7677) over our TCP session.
// The device keeps only ScramKeys (salt, iterations, StoredKey, ServerKey);
// the password itself never leaves the client and is never stored.
// One deviation from the RFC: the user name sent is a hash of the account
// (scramUserName), so the account does not travel in the clear either.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tevra::proto {

constexpr uint32_t kScramIterations = 4096;       // RFC 7677's minimum, our default
constexpr uint32_t kScramMaxIterations = 1000000; // a client refuses more (CPU exhaustion)

using Key32 = std::array<uint8_t, 32>;

struct ScramKeys {
    std::string user; // scramUserName(account)
    std::vector<uint8_t> salt;
    uint32_t iterations = kScramIterations;
    Key32 storedKey{};
    Key32 serverKey{};
};

std::string scramUserName(const std::string& account);
// Derives what a device stores; a random salt when salt is empty.
ScramKeys deriveScramKeys(const std::string& account, const std::string& password,
                          std::vector<uint8_t> salt = {}, uint32_t iterations = kScramIterations);

// The client derives its keys once per (password, salt, iterations) and keeps
// them in this process's memory only (never on disk, never logged), as
// RFC 5802 section 5.1 allows: logging in again to a device whose keys are
// unchanged (an IP change after an upgrade, a retry) skips the key
// derivation. Only keys a device accepted are kept; a bounded number.
void scramForgetClientKeys(); // wipes them (SDK clean-up)
unsigned scramClientKeyDerivations(); // how many derivations ran (tests)

std::string base64Encode(const uint8_t* data, size_t size);
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text);
Key32 sha256(const uint8_t* data, size_t size);

class CScramClient {
public:
    CScramClient(const std::string& account, const std::string& password);
    ~CScramClient();
    CScramClient(const CScramClient&) = delete;
    CScramClient& operator=(const CScramClient&) = delete;

    std::string clientFirst();
    // Empty when the server's message is malformed, does not extend our
    // nonce, or asks for an iteration count outside our limits.
    std::optional<std::string> clientFinal(const std::string& serverFirst);
    // True only when the server proved it holds the ServerKey; then the
    // client keys join the cache.
    bool verifyServerFinal(const std::string& serverFinal);

private:
    std::string m_password;
    std::string m_user;
    std::string m_clientNonce;
    std::string m_clientFirstBare;
    Key32 m_expectedServerSignature{};
    bool m_haveSignature = false;
    Key32 m_cacheTag{};   // names (password, salt, iterations) in the cache
    Key32 m_clientKey{};  // kept until the server has proved itself
    Key32 m_serverKey{};
    bool m_haveCacheTag = false;
};

class CScramServer {
public:
    // Keeps its own copy: callers often pass keys derived on the spot.
    explicit CScramServer(ScramKeys keys) : m_keys(std::move(keys)) {}

    std::optional<std::string> serverFirst(const std::string& clientFirst);
    // The server-final message ("v=...") when the proof is right.
    std::optional<std::string> serverFinal(const std::string& clientFinal);

private:
    ScramKeys m_keys;
    bool m_userKnown = false;
    std::string m_nonce;
    std::string m_clientFirstBare;
    std::string m_serverFirst;
};

} // namespace tevra::proto
