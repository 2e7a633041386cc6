// A whole SCRAM login between the SDK's client and a device's server, each
// message carried in its protocol message (framed, then parsed as the
// receiving side does). The input picks the credentials on both ends and, for
// each of the four messages, whether it goes through untouched, is replaced,
// cut, altered or lost on the way, so every later step is reached with valid
// earlier ones. Fuzz builds fix the nonces (see randomNonce), so the outcome
// depends on the input alone.
//
// What must hold whatever the input:
// - the device accepts a proof only from a client holding the device's password;
// - the client trusts a device only when that device accepted it;
// - an untouched exchange with the right account and password succeeds on both
//   ends; with a wrong one it fails on both;
// - a second login after a successful one takes the client's keys from its
//   cache (no key derivation), and succeeds;
// - the server takes one proof per exchange.
#include "CScram.h"
#include "DevProtocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace tevra::proto;

namespace {

const char* const kAccounts[] = {"admin", "operator"};
const char* const kPasswords[] = {"pw", "Secr3t!", "", "a much longer password with spaces in it"};

std::vector<uint8_t> saltFor(uint8_t choice, FuzzedDataProvider& in)
{
    switch (choice % 4) {
    case 0: return std::vector<uint8_t>(16, 7);
    case 1: return {0x42};
    case 2: return {}; // the device draws one
    default: {
        auto s = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 48));
        if (s.empty())
            s.push_back(0);
        return s;
    }
    }
}

// Deriving keys costs thousands of hash rounds: a device's keys are derived
// once per credentials and kept for the inputs that follow.
const ScramKeys& deviceKeys(const std::string& account, const std::string& password, std::vector<uint8_t> salt,
                            uint32_t iterations)
{
    static std::map<std::tuple<std::string, std::string, std::vector<uint8_t>, uint32_t>, ScramKeys> keys;
    static ScramKeys fresh;
    if (salt.empty()) { // a random salt: never the same twice
        fresh = deriveScramKeys(account, password, {}, iterations);
        return fresh;
    }
    auto key = std::make_tuple(account, password, salt, iterations);
    auto it = keys.find(key);
    if (it == keys.end()) {
        if (keys.size() > 64)
            keys.clear();
        it = keys.emplace(key, deriveScramKeys(account, password, std::move(salt), iterations)).first;
    }
    return it->second;
}

// What happens to one message on its way.
enum class Fate : uint8_t { Pass, Replace, Cut, Flip, Insert, Lose, Kinds };

struct Wire {
    FuzzedDataProvider& in;
    bool touched = false; // some message arrived other than it was sent

    // status: the result code an AuthResult carries beside the text.
    std::optional<std::string> carry(MsgType type, std::string text, Status status = Status::Ok)
    {
        const std::string sent = text;
        auto fate = static_cast<Fate>(in.ConsumeIntegralInRange<uint8_t>(0, 2 * uint8_t(Fate::Kinds)));
        switch (fate) {
        case Fate::Replace: text = in.ConsumeRandomLengthString(kScramTextMax + 8); break;
        case Fate::Cut: text.resize(in.ConsumeIntegralInRange<size_t>(0, text.size())); break;
        case Fate::Flip:
            if (!text.empty())
                text[in.ConsumeIntegralInRange<size_t>(0, text.size() - 1)] ^= in.ConsumeIntegralInRange<char>(1, 127);
            break;
        case Fate::Insert:
            text.insert(in.ConsumeIntegralInRange<size_t>(0, text.size()), in.ConsumeRandomLengthString(64));
            break;
        case Fate::Lose: touched = true; return std::nullopt;
        default: break; // most messages pass untouched
        }
        touched |= text != sent;
        // The receiving side reads the framed message as its session does.
        const std::vector<uint8_t> msg
            = frame(type, 1, type == MsgType::AuthResult ? encodeAuthResult({status, text}) : encodeText(text));
        Header h;
        if (parseHeader(msg.data(), msg.size(), h) != HeaderCheck::Ok || h.type != type)
            return std::nullopt;
        if (type != MsgType::AuthResult)
            return parseText(msg.data() + kHeaderSize, h.length);
        auto r = parseAuthResult(msg.data() + kHeaderSize, h.length);
        if (!r)
            return std::nullopt; // text no SCRAM message can hold
        if (r->status != status)
            std::abort(); // the result code must survive the trip
        return r->serverFinal;
    }
};

struct Outcome {
    bool serverAccepted = false;
    bool clientTrusts = false;
};

Outcome login(CScramClient& client, CScramServer& server, Wire& wire, bool skipClientFirst)
{
    Outcome o;
    std::string first = skipClientFirst ? "n,,n=" + scramUserName(kAccounts[0]) + ",r=QUJD" : client.clientFirst();
    auto atServer = wire.carry(MsgType::AuthStart, first);
    auto challenge = atServer ? server.serverFirst(*atServer) : std::nullopt;
    if (!challenge)
        return o;
    auto atClient = wire.carry(MsgType::AuthChallenge, *challenge);
    auto proof = atClient ? client.clientFinal(*atClient) : std::nullopt;
    if (!proof)
        return o;
    auto proofAtServer = wire.carry(MsgType::AuthProof, *proof);
    auto verdict = proofAtServer ? server.serverFinal(*proofAtServer) : std::nullopt;
    o.serverAccepted = verdict.has_value();
    if (proofAtServer && server.serverFinal(*proofAtServer))
        std::abort(); // a second proof in the same exchange
    // The verdict travels in an AuthResult; a refused login carries no text,
    // which a forger may fill in.
    auto atClientFinal = wire.carry(MsgType::AuthResult, verdict.value_or(""),
                                    verdict ? Status::Ok : Status::AuthFailed);
    o.clientTrusts = atClientFinal && client.verifyServerFinal(*atClientFinal);
    return o;
}

// Once per process: more successful logins than the client's key cache holds,
// then the oldest keys must be gone and the newest still there.
void overfillCache()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    constexpr unsigned kLogins = 513;
    auto loginWithSalt = [](unsigned i) {
        std::vector<uint8_t> salt{uint8_t(i), uint8_t(i >> 8), 0xCA};
        const ScramKeys keys = deriveScramKeys("admin", "pw", salt);
        CScramClient c("admin", "pw");
        CScramServer s(keys);
        auto sf = s.serverFirst(c.clientFirst());
        auto cf = sf ? c.clientFinal(*sf) : std::nullopt;
        auto v = cf ? s.serverFinal(*cf) : std::nullopt;
        if (!v || !c.verifyServerFinal(*v))
            std::abort();
    };
    scramForgetClientKeys();
    for (unsigned i = 0; i < kLogins; ++i)
        loginWithSalt(i);
    unsigned before = scramClientKeyDerivations();
    loginWithSalt(kLogins - 1);
    if (scramClientKeyDerivations() != before)
        std::abort(); // the newest keys were dropped
    loginWithSalt(0);
    if (scramClientKeyDerivations() != before + 1)
        std::abort(); // the cache grew past its bound
    scramForgetClientKeys();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint8_t who = in.ConsumeIntegral<uint8_t>();
    const std::string deviceAccount = kAccounts[0];
    const std::string devicePassword = kPasswords[who & 3];
    const std::string account = kAccounts[(who >> 2) & 1];
    const std::string password = kPasswords[(who >> 3) & 3];
    const uint32_t iterations = (who & 0x20) ? kScramIterations + 1 : kScramIterations;
    const bool skipClientFirst = (who & 0xC0) == 0xC0;
    if (who == 0xFF)
        overfillCache();

    // Each input starts from an empty cache, so its outcome is its own.
    scramForgetClientKeys();
    const ScramKeys& keys = deviceKeys(deviceAccount, devicePassword, saltFor(in.ConsumeIntegral<uint8_t>(), in),
                                       iterations);
    CScramClient client(account, password);
    CScramServer server(keys);
    Wire wire{in};
    const unsigned derivationsBefore = scramClientKeyDerivations();
    const Outcome o = login(client, server, wire, skipClientFirst);

    const bool rightPassword = password == devicePassword;
    if (o.serverAccepted && !rightPassword)
        std::abort(); // a proof without the password
    if (o.clientTrusts && !o.serverAccepted)
        std::abort(); // a device proved itself without holding the keys
    if (!wire.touched && !skipClientFirst) {
        const bool right = rightPassword && account == deviceAccount;
        if (o.serverAccepted != right || o.clientTrusts != right)
            std::abort(); // an honest exchange decided wrongly
        if (scramClientKeyDerivations() != derivationsBefore + 1)
            std::abort(); // an empty cache, so exactly one derivation
    }

    if (o.clientTrusts) {
        // The same client logs in again: its keys come from the cache.
        const unsigned before = scramClientKeyDerivations();
        CScramClient again(account, password);
        CScramServer server2(keys);
        FuzzedDataProvider none(nullptr, 0);
        Wire clean{none};
        const Outcome o2 = login(again, server2, clean, false);
        if (!o2.serverAccepted || !o2.clientTrusts || scramClientKeyDerivations() != before)
            std::abort();
    }
    // Out-of-order calls are refused, not crashed on.
    CScramClient fresh(account, password);
    if (fresh.verifyServerFinal("v=AAAA") || fresh.clientFinal("r=x,s=QUJD,i=4096"))
        std::abort();
    CScramServer idle(keys);
    if (idle.serverFinal("c=biws,r=x,p=AAAA"))
        std::abort();
    return 0;
}
