/*
 * Runs both ends of a SCRAM-SHA-256 login as text messages, with the hashing, base64 and key cache
 * they need. A client calls clientFirst, clientFinal and verifyServerFinal in that order, and a
 * server calls serverFirst, then serverFinal. Both ends keep the exact text of the earlier
 * messages, because proof and signature are HMACs over the same joined string and one changed byte
 * makes them fail. The slow step is PBKDF2, so clientFinal first looks in a process-wide,
 * mutex-guarded cache, which verifyServerFinal fills after the server's signature has matched.
 */
#include "CScram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace tevra::proto {

namespace {

Key32 hmac(const uint8_t* key, size_t keyLen, const void* data, size_t size)
{
    Key32 out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key, static_cast<int>(keyLen), static_cast<const uint8_t*>(data), size, out.data(), &len);
    return out;
}

Key32 hmac(const Key32& key, const std::string& text) { return hmac(key.data(), key.size(), text.data(), text.size()); }

// 18 bytes are a multiple of three, so the base64 text is 24 characters without padding. That
// alphabet has no comma, so the nonce cannot split a message. An empty result means the random
// source failed, and clientFinal refuses to go on with an empty client nonce.
std::string randomNonce()
{
    uint8_t raw[18];
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzz builds only: a fixed nonce lets a mutated input pass the nonce
    // check and reach the proof and signature steps.
    for (size_t i = 0; i < sizeof raw; ++i)
        raw[i] = static_cast<uint8_t>('A' + i);
#else
    if (RAND_bytes(raw, sizeof raw) != 1)
        return {};
#endif
    return base64Encode(raw, sizeof raw);
}

// "a=value" pieces of a SCRAM message in order.
std::vector<std::string> splitAttributes(const std::string& s)
{
    // Empty pieces are kept: "r=x," gives "r=x" and "". Callers compare the number of parts, so a
    // stray comma or an extra attribute makes the message invalid.
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = s.find(',', start);
        parts.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

// Looks at the first '=' alone, so base64 padding stays in the value: "s=QQ==" gives "QQ==". "r="
// succeeds with an empty value, which callers have to refuse themselves; on failure value is left
// untouched.
bool attribute(const std::string& part, char name, std::string& value)
{
    if (part.size() < 2 || part[0] != name || part[1] != '=')
        return false;
    value = part.substr(2);
    return true;
}

bool printableNonce(const std::string& n)
{
    if (n.empty())
        return false;
    for (char c : n)
        if (c < 0x21 || c > 0x7e || c == ',')
            return false;
    return true;
}

// ---- Client key cache ---------------------------------------------------------------

// Entries are found by a tag, an HMAC under a key drawn at random for this
// process, so the cache holds no fast hash of a password that would outlive
// the process's secret. Enough entries for a large batch.
constexpr size_t kClientKeyCacheEntries = 512;

struct CachedKeys {
    Key32 tag{};
    Key32 clientKey{};
    Key32 serverKey{};
};

// Guards g_cache, g_tagKey and g_haveTagKey together. The derivation counter is atomic and needs
// no lock.
std::mutex g_cacheMutex;
std::deque<CachedKeys> g_cache; // oldest first
Key32 g_tagKey{};
bool g_haveTagKey = false;
// Counts the PBKDF2 runs of clientFinal; deriveScramKeys does not add to it.
std::atomic<unsigned> g_derivations{0};

void wipe(CachedKeys& k)
{
    OPENSSL_cleanse(&k, sizeof k);
}

// Empty when no random tag key can be drawn: then nothing is cached.
std::optional<Key32> cacheTag(const std::string& password, const std::vector<uint8_t>& salt, uint32_t iterations)
{
    Key32 tagKey;
    {
        // The lock covers drawing and copying the tag key, so two threads cannot draw different
        // ones. The HMAC below works on the copy and runs unlocked.
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        if (!g_haveTagKey) {
            if (RAND_bytes(g_tagKey.data(), static_cast<int>(g_tagKey.size())) != 1)
                return std::nullopt;
            g_haveTagKey = true;
        }
        tagKey = g_tagKey;
    }
    // Lengths first, so that no two (password, salt, iterations) share a text.
    std::string text;
    // Big-endian and always four bytes, so 4096 becomes 00 00 10 00. The fixed width is what keeps
    // the fields apart; the password comes last and needs no length.
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            text += static_cast<char>((v >> shift) & 0xFF);
    };
    put32(iterations);
    put32(static_cast<uint32_t>(salt.size()));
    text.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    text += password;
    Key32 tag = hmac(tagKey, text);
    // The text contains the password in full, so it is wiped once the tag exists.
    OPENSSL_cleanse(text.data(), text.size());
    OPENSSL_cleanse(tagKey.data(), tagKey.size());
    return tag;
}

// A linear search that copies both keys out under the lock, so the caller holds no reference into
// the deque when another thread evicts an entry. A hit does not move the entry: eviction goes by
// age of insertion, not by last use.
bool cachedKeys(const Key32& tag, Key32& clientKey, Key32& serverKey)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    for (const CachedKeys& k : g_cache)
        if (CRYPTO_memcmp(k.tag.data(), tag.data(), tag.size()) == 0) {
            clientKey = k.clientKey;
            serverKey = k.serverKey;
            return true;
        }
    return false;
}

void rememberKeys(const Key32& tag, const Key32& clientKey, const Key32& serverKey)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    // A login served from the cache ends in verifyServerFinal too and brings the same tag again.
    // Without this check, repeated logins to one device would fill the cache with duplicates.
    for (const CachedKeys& k : g_cache)
        if (CRYPTO_memcmp(k.tag.data(), tag.data(), tag.size()) == 0)
            return;
    // At 512 entries the oldest is wiped before it is dropped, since pop_front alone would leave
    // its keys in freed memory.
    if (g_cache.size() >= kClientKeyCacheEntries) {
        wipe(g_cache.front());
        g_cache.pop_front();
    }
    g_cache.push_back({tag, clientKey, serverKey});
}

} // namespace

void scramForgetClientKeys()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    for (CachedKeys& k : g_cache)
        wipe(k);
    g_cache.clear();
    // With the tag key gone, the next cacheTag call draws a new one, so tags made before this
    // point match no later lookup.
    OPENSSL_cleanse(g_tagKey.data(), g_tagKey.size());
    g_haveTagKey = false;
}

unsigned scramClientKeyDerivations() { return g_derivations.load(std::memory_order_relaxed); }

Key32 sha256(const uint8_t* data, size_t size)
{
    Key32 out{};
    unsigned int len = 0;
    EVP_Digest(data, size, out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

std::string base64Encode(const uint8_t* data, size_t size)
{
    // Rounds up to whole groups of three and adds one byte for the NUL that EVP_EncodeBlock
    // writes: 18 bytes need 24 + 1. The resize below drops that NUL again.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

std::optional<std::vector<uint8_t>> base64Decode(const std::string& text)
{
    // The length is at least 4 after this check, so the size() - 2 below cannot wrap.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 1024)
        return std::nullopt;
    // EVP_DecodeBlock skips some surrounding white space by itself. Checking the alphabet first
    // keeps the accepted form strict, with '=' allowed in the last two places alone.
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
            || (c == '=' && i >= text.size() - 2);
        if (!ok)
            return std::nullopt;
    }
    std::vector<uint8_t> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: "QQ=="
    // decodes to 3 bytes, pad is 2, and 1 byte remains. A '=' followed by another character, as in
    // "QQ=A", is refused.
    size_t pad = (text.back() == '=') + (text.size() > 1 && text[text.size() - 2] == '=');
    if (pad == 1 && text.back() != '=')
        return std::nullopt;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// Uses the first 16 hash bytes as 32 lower-case hex digits; 0x3f becomes "3f". Hex has no ',' or
// '=', so the name needs no SCRAM escaping. Client and stored keys must agree on the prefix, or no
// user matches.
std::string scramUserName(const std::string& account)
{
    std::string in = "tevra-account:" + account;
    Key32 h = sha256(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < 16; ++i) {
        out += hex[h[i] >> 4];
        out += hex[h[i] & 15];
    }
    return out;
}

// The output is as long as one SHA-256 block, so PBKDF2 computes a single block and its cost is
// iterations rounds of HMAC.
static Key32 saltedPassword(const std::string& password, const std::vector<uint8_t>& salt, uint32_t iterations)
{
    Key32 out{};
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                      static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data());
    return out;
}

ScramKeys deriveScramKeys(const std::string& account, const std::string& password, std::vector<uint8_t> salt,
                          uint32_t iterations)
{
    ScramKeys k;
    k.user = scramUserName(account);
    if (salt.empty()) {
        salt.resize(16);
        RAND_bytes(salt.data(), static_cast<int>(salt.size()));
    }
    k.salt = std::move(salt);
    k.iterations = iterations;
    Key32 sp = saltedPassword(password, k.salt, iterations);
    Key32 clientKey = hmac(sp, "Client Key");
    // The device gets the hash of the client key, never the key itself. That is enough to check a
    // proof but not to make one.
    k.storedKey = sha256(clientKey.data(), clientKey.size());
    k.serverKey = hmac(sp, "Server Key");
    OPENSSL_cleanse(sp.data(), sp.size());
    OPENSSL_cleanse(clientKey.data(), clientKey.size());
    return k;
}

// ---- Client -----------------------------------------------------------------------

CScramClient::CScramClient(const std::string& account, const std::string& password)
    : m_password(password), m_user(scramUserName(account))
{
}

// The password stays in memory for the object's whole life because clientFinal needs it once the
// salt is known.
CScramClient::~CScramClient()
{
    OPENSSL_cleanse(m_password.data(), m_password.size());
    OPENSSL_cleanse(m_clientKey.data(), m_clientKey.size());
    OPENSSL_cleanse(m_serverKey.data(), m_serverKey.size());
    OPENSSL_cleanse(m_cacheTag.data(), m_cacheTag.size());
}

// "n,," says that no channel binding is used and no other identity is asked for. The part after it
// is kept, because the authentication message starts there. A new call draws a new nonce.
std::string CScramClient::clientFirst()
{
    m_clientNonce = randomNonce();
    m_clientFirstBare = "n=" + m_user + ",r=" + m_clientNonce;
    return "n,," + m_clientFirstBare;
}

// Checks the challenge, gets the client and server keys from the cache or by derivation, and
// returns the final message with the proof. It also works out the signature that verifyServerFinal
// will expect.
std::optional<std::string> CScramClient::clientFinal(const std::string& serverFirst)
{
    auto parts = splitAttributes(serverFirst);
    std::string nonce, saltText, iterText;
    if (parts.size() != 3 || !attribute(parts[0], 'r', nonce) || !attribute(parts[1], 's', saltText)
        || !attribute(parts[2], 'i', iterText))
        return std::nullopt;
    // The server must add at least one character to our nonce; an echo of the same nonce is
    // refused.
    if (m_clientNonce.empty() || nonce.size() <= m_clientNonce.size() || nonce.compare(0, m_clientNonce.size(), m_clientNonce) != 0
        || !printableNonce(nonce))
        return std::nullopt;
    auto salt = base64Decode(saltText);
    // Seven digits are enough for the 1000000 limit and keep the sum below at 9999999 or less,
    // which fits 32 bits.
    if (!salt || salt->empty() || iterText.empty() || iterText.size() > 7)
        return std::nullopt;
    uint32_t iterations = 0;
    for (char c : iterText) {
        if (c < '0' || c > '9')
            return std::nullopt;
        iterations = iterations * 10 + static_cast<uint32_t>(c - '0');
    }
    // Both limits are inclusive: 4096 passes and 4095 does not. The lower one stops a server from
    // asking for a proof that is cheap to test guesses against.
    if (iterations < kScramIterations || iterations > kScramMaxIterations)
        return std::nullopt;

    // "biws" is the base64 form of the "n,," that opened the first message, which ties that prefix
    // into the proof.
    std::string withoutProof = "c=biws,r=" + nonce;
    std::string authMessage = m_clientFirstBare + "," + serverFirst + "," + withoutProof;
    auto tag = cacheTag(m_password, *salt, iterations);
    m_cacheTag = tag.value_or(Key32{});
    // On a hit cachedKeys has already filled both key members and the block is skipped. Without a
    // tag the keys are derived, and m_haveCacheTag keeps them out of the cache later.
    if (!tag || !cachedKeys(*tag, m_clientKey, m_serverKey)) {
        g_derivations.fetch_add(1, std::memory_order_relaxed);
        Key32 sp = saltedPassword(m_password, *salt, iterations);
        m_clientKey = hmac(sp, "Client Key");
        m_serverKey = hmac(sp, "Server Key");
        OPENSSL_cleanse(sp.data(), sp.size());
    }
    m_haveCacheTag = tag.has_value();
    Key32 storedKey = sha256(m_clientKey.data(), m_clientKey.size());
    Key32 clientSignature = hmac(storedKey, authMessage);
    Key32 proof{};
    // The proof is the client key XORed with a signature made from its hash. The server, which
    // holds that hash, can undo the XOR and check the result.
    for (size_t i = 0; i < proof.size(); ++i)
        proof[i] = m_clientKey[i] ^ clientSignature[i];
    m_expectedServerSignature = hmac(m_serverKey, authMessage);
    m_haveSignature = true;
    return withoutProof + ",p=" + base64Encode(proof.data(), proof.size());
}

// Takes the whole message as one attribute, so an "e=" error fails on its name and anything after
// a comma fails in base64Decode. The length is tested before the comparison, which reads 32 bytes.
bool CScramClient::verifyServerFinal(const std::string& serverFinal)
{
    std::string v;
    if (!m_haveSignature || !attribute(serverFinal, 'v', v))
        return false;
    auto sig = base64Decode(v);
    if (!sig || sig->size() != 32 || CRYPTO_memcmp(sig->data(), m_expectedServerSignature.data(), 32) != 0)
        return false;
    // Only a device that proved it holds these keys puts them in the cache:
    // a forged challenge (any salt) cannot push out the good entries.
    if (m_haveCacheTag)
        rememberKeys(m_cacheTag, m_clientKey, m_serverKey);
    return true;
}

// ---- Server ----------------------------------------------------------------------------

std::optional<std::string> CScramServer::serverFirst(const std::string& clientFirst)
{
    if (clientFirst.compare(0, 3, "n,,") != 0)
        return std::nullopt; // no channel binding offered or wanted
    // Kept as received, without the "n,," prefix, to match what the client saved in clientFirst.
    m_clientFirstBare = clientFirst.substr(3);
    auto parts = splitAttributes(m_clientFirstBare);
    std::string user, nonce;
    if (parts.size() != 2 || !attribute(parts[0], 'n', user) || !attribute(parts[1], 'r', nonce) || user.empty()
        || !printableNonce(nonce) || nonce.size() > 128)
        return std::nullopt;
    // An unknown user goes through the same steps and fails at the proof, so
    // the answer does not tell which accounts exist.
    m_userKnown = user.size() == m_keys.user.size()
        && CRYPTO_memcmp(user.data(), m_keys.user.data(), user.size()) == 0;
    // Our random part makes each exchange different even when a client repeats its nonce. With a
    // nonce from clientFirst the result is 24 + 24 = 48 characters.
    m_nonce = nonce + randomNonce();
    m_serverFirst = "r=" + m_nonce + ",s=" + base64Encode(m_keys.salt.data(), m_keys.salt.size())
        + ",i=" + std::to_string(m_keys.iterations);
    return m_serverFirst;
}

std::optional<std::string> CScramServer::serverFinal(const std::string& clientFinal)
{
    // Empty before serverFirst has run and again after a checked proof, so a new challenge is
    // needed for another try.
    if (m_serverFirst.empty())
        return std::nullopt;
    auto parts = splitAttributes(clientFinal);
    std::string cb, nonce, proofText;
    if (parts.size() != 3 || !attribute(parts[0], 'c', cb) || !attribute(parts[1], 'r', nonce)
        || !attribute(parts[2], 'p', proofText) || cb != "biws" || nonce != m_nonce)
        return std::nullopt;
    auto proof = base64Decode(proofText);
    if (!proof || proof->size() != 32)
        return std::nullopt;
    // The third part is known to start with "p=" and holds no comma, so the last ",p=" is where
    // the proof begins. What precedes it is the text the client signed.
    std::string withoutProof = clientFinal.substr(0, clientFinal.rfind(",p="));
    std::string authMessage = m_clientFirstBare + "," + m_serverFirst + "," + withoutProof;
    Key32 clientSignature = hmac(m_keys.storedKey, authMessage);
    Key32 clientKey{};
    // Undoes the client's XOR. With the right password this gives the client key, whose hash
    // equals storedKey.
    for (size_t i = 0; i < clientKey.size(); ++i)
        clientKey[i] = (*proof)[i] ^ clientSignature[i];
    Key32 check = sha256(clientKey.data(), clientKey.size());
    bool good = CRYPTO_memcmp(check.data(), m_keys.storedKey.data(), check.size()) == 0 && m_userKnown;
    // Must come after authMessage is built, which uses this text, and before the result is
    // returned, so that a right and a wrong proof both end the exchange.
    m_serverFirst.clear(); // one attempt per exchange
    if (!good)
        return std::nullopt;
    Key32 sig = hmac(m_keys.serverKey, authMessage);
    return "v=" + base64Encode(sig.data(), sig.size());
}

} // namespace tevra::proto
