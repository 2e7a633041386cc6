// Framing, message parsers, SCRAM and the 1027 address rules.
#include "ByteCursor.h"
#include "CScram.h"
#include "DevProtocol.h"

#include <gtest/gtest.h>

using namespace tevra::proto;

namespace {

// Writes the fields in wire order: 4 + 1 + 1 + 2 + 4 + 4 = 16 bytes, which is why 15 bytes count
// as short in the cases below. No payload follows, whatever the length field claims.
std::vector<uint8_t> headerBytes(uint32_t magic, uint8_t version, uint8_t type, uint32_t length)
{
    std::vector<uint8_t> out;
    CByteWriter w(out);
    w.u32(magic);
    w.u8(version);
    w.u8(type);
    w.u16(0);
    w.u32(7);
    w.u32(length);
    return out;
}

} // namespace

TEST(DevProtocolHeader, ChecksEveryFieldBeforeThePayload)
{
    // The row with both a newer version and an unknown type fixes the order: the version is judged
    // first. The length limits are tested at their edge: a probe takes exactly 512 bytes, and a
    // chunk takes 8 bytes plus up to 65536 of data, so 65544 passes and 65545 does not.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HeaderCheck expect;
    } cases[] = {
        {"short", std::vector<uint8_t>(15, 0), HeaderCheck::Short},
        {"magic", headerBytes(0x12345678, 1, 0x01, 512), HeaderCheck::BadMagic},
        {"version", headerBytes(kMagic, 2, 0x01, 512), HeaderCheck::BadVersion},
        {"newer version, unknown type", headerBytes(kMagic, 9, 0xEE, 0), HeaderCheck::BadVersion},
        {"type", headerBytes(kMagic, 1, 0x55, 4), HeaderCheck::UnknownType},
        {"probe too long", headerBytes(kMagic, 1, 0x01, 513), HeaderCheck::TooLong},
        {"probe too short", headerBytes(kMagic, 1, 0x01, 100), HeaderCheck::TooShort},
        {"chunk over 64 KiB", headerBytes(kMagic, 1, 0x22, 8 + 65537), HeaderCheck::TooLong},
        {"huge length", headerBytes(kMagic, 1, 0x12, 0xFFFFFFFF), HeaderCheck::TooLong},
        {"probe ok", headerBytes(kMagic, 1, 0x01, 512), HeaderCheck::Ok},
        {"chunk ok", headerBytes(kMagic, 1, 0x22, 8 + 65536), HeaderCheck::Ok},
    };
    for (auto& c : cases) {
        Header h;
        // Only the header bytes are handed over, so a claimed length of 0xFFFFFFFF is refused from
        // the field alone, before anyone would reserve memory for it.
        EXPECT_EQ(parseHeader(c.bytes.data(), c.bytes.size(), h), c.expect) << c.name;
    }
}

// Checks the size of an encoded probe against the largest answers, then parses it back to see that
// the padding does not disturb the fields.
TEST(DevProtocolMessages, ProbeIsPaddedSoNoAnswerIsLarger)
{
    Probe p;
    p.answerWindowMs = 321;
    p.filterIp = "10.1.2.3";
    auto bytes = encodeProbe(p, 99);
    EXPECT_GE(bytes.size(), kHeaderSize + kRecordSize); // an announce fits inside a probe
    EXPECT_GE(bytes.size(), kHeaderSize + maxPayload(MsgType::Error));
    Header h;
    ASSERT_EQ(parseHeader(bytes.data(), bytes.size(), h), HeaderCheck::Ok);
    EXPECT_EQ(h.requestId, 99u);
    auto back = parseProbe(bytes.data() + kHeaderSize, h.length);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->answerWindowMs, 321);
    EXPECT_EQ(back->filterIp, "10.1.2.3");

    // The length stays valid, so the refusal can only come from the content of the filter.
    bytes[kHeaderSize + 4] = 'x'; // filter that is no address
    EXPECT_FALSE(parseProbe(bytes.data() + kHeaderSize, h.length));
}

// Each message is first encoded by the matching function and then spoiled in one place, so the
// parser has a single reason to refuse it.
TEST(DevProtocolMessages, FixedSizeMessagesRejectOtherSizes)
{
    UpgradeBegin b;
    b.size = 1234;
    b.sha256[0] = 0xAB;
    b.version = "V9";
    auto enc = encodeUpgradeBegin(b);
    auto back = parseUpgradeBegin(enc.data(), enc.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size, 1234u);
    EXPECT_EQ(back->sha256[0], 0xAB);
    EXPECT_EQ(back->version, "V9");
    EXPECT_FALSE(parseUpgradeBegin(enc.data(), enc.size() - 1));

    // A window of 100 bytes could not hold even one chunk of 65536.
    UpgradeBeginAck badWindow{Status::Ok, 65536, 100};
    auto a = encodeUpgradeBeginAck(badWindow);
    EXPECT_FALSE(parseUpgradeBeginAck(a.data(), a.size()));
    // Here the window of 2,097,152 bytes holds two chunks, so it is the chunk size of 1,048,576
    // that is refused.
    UpgradeBeginAck hugeChunk{Status::Ok, 1u << 20, 1u << 21};
    a = encodeUpgradeBeginAck(hugeChunk);
    EXPECT_FALSE(parseUpgradeBeginAck(a.data(), a.size()));

    auto st = encodeUpgradeStatus({UpgradeState::Writing, 0});
    EXPECT_TRUE(parseUpgradeStatus(st.data(), st.size()));
    // The first byte carries the state, and 9 is none of the known ones; the size is still right.
    st[0] = 9;
    EXPECT_FALSE(parseUpgradeStatus(st.data(), st.size()));

    // A zero inside the text is refused, because code that treats it as a C string would see only
    // "a".
    uint8_t text[] = {'a', 0, 'b'};
    EXPECT_FALSE(parseText(text, sizeof text));
}

TEST(DevProtocolMessages, PackageHeaderNeedsMagicAndVersion)
{
    auto h = encodePackageHeader("V4.0.1");
    auto p = parsePackageHeader(h.data(), h.size());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->version, "V4.0.1");
    EXPECT_FALSE(parsePackageHeader(h.data(), h.size() - 1));
    // Flipping one bit spoils the magic and leaves size and version as they were.
    h[0] ^= 1;
    EXPECT_FALSE(parsePackageHeader(h.data(), h.size()));
    // An empty version can be encoded but not parsed. The temporary vector lives until the end of
    // the full expression, so its data is still valid during the call.
    EXPECT_FALSE(parsePackageHeader(encodePackageHeader("").data(), kPackageHeaderSize));
}

// Besides the ranges, the table holds malformed texts: an octet of 256, an address of three parts
// and an empty one must all come back as false. Loopback addresses are allowed.
TEST(NetConfigRules, GatewayInsideTheSlash24AndNoSpecialAddresses)
{
    struct Case {
        const char* ip;
        const char* gw;
        bool ok;
    } cases[] = {
        {"192.168.1.2", "192.168.1.1", true},
        {"127.0.20.5", "127.0.20.1", true},
        {"192.168.1.2", "192.168.2.1", false},   // gateway outside the /24
        {"192.168.1.0", "192.168.1.1", false},   // network address
        {"192.168.1.255", "192.168.1.1", false}, // broadcast address
        {"192.168.1.2", "192.168.1.255", false},
        {"192.168.1.2", "192.168.1.0", false},
        {"192.168.1.2", "192.168.1.2", false},   // gateway is the device itself
        {"0.0.0.5", "0.0.0.1", false},
        {"239.1.1.5", "239.1.1.1", false},       // multicast
        {"192.168.1.256", "192.168.1.1", false},
        {"192.168.1", "192.168.1.1", false},
        {"", "192.168.1.1", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(validNetConfig(c.ip, c.gw), c.ok) << c.ip << " via " << c.gw;
}

namespace {

// Both flags start as false, so an exchange that breaks off early counts as refused on both sides.
struct Exchange {
    bool serverAccepted = false;
    bool clientTrustsServer = false;
};

// Carries the messages of one login between a fresh client and a fresh server: client first,
// server first, client final, server final. The two results are kept apart because the server's
// acceptance and the client's check of the server are separate proofs.
Exchange runScram(const std::string& account, const std::string& password, const ScramKeys& device)
{
    CScramClient client(account, password);
    CScramServer server(device);
    Exchange e;
    auto first = server.serverFirst(client.clientFirst());
    if (!first)
        return e;
    auto final = client.clientFinal(*first);
    if (!final)
        return e;
    auto serverFinal = server.serverFinal(*final);
    e.serverAccepted = serverFinal.has_value();
    // The signature is read only if the server produced one; without it the client has nothing to
    // trust.
    e.clientTrustsServer = serverFinal && client.verifyServerFinal(*serverFinal);
    return e;
}

} // namespace

TEST(Scram, BothSidesProveTheyKnowThePassword)
{
    ScramKeys keys = deriveScramKeys("admin", "right-pass");
    auto ok = runScram("admin", "right-pass", keys);
    EXPECT_TRUE(ok.serverAccepted);
    EXPECT_TRUE(ok.clientTrustsServer);

    EXPECT_FALSE(runScram("admin", "wrong-pass", keys).serverAccepted);
    // The right password under another account name fails too, so the account takes part in the
    // check.
    EXPECT_FALSE(runScram("other", "right-pass", keys).serverAccepted);

    // A device that does not hold the password's keys cannot fake the
    // server signature, even when it waves the client through.
    CScramClient client("admin", "right-pass");
    CScramServer impostor(deriveScramKeys("admin", "something-else"));
    auto first = impostor.serverFirst(client.clientFirst());
    ASSERT_TRUE(first);
    // The client still answers here, since the challenge is well formed and nothing in it shows
    // yet that the keys are wrong.
    ASSERT_TRUE(client.clientFinal(*first));
    // Even the genuine server key fails when sent as the signature, because a SCRAM signature is
    // computed over the messages of this very exchange.
    EXPECT_FALSE(client.verifyServerFinal("v=" + base64Encode(keys.serverKey.data(), 32)));
}

// Each refused challenge differs in one point from the accepted one at the end, which shows that
// the shared nonce, salt and count are fine in themselves.
TEST(Scram, ClientRefusesWeakOrForeignChallenges)
{
    CScramClient client("admin", "pw");
    std::string first = client.clientFirst();
    // Takes all that follows "r=" in the client's message; the + 2 skips those two characters.
    std::string nonce = first.substr(first.find("r=") + 2);
    std::string salt = "c2FsdHNhbHQ=";
    EXPECT_FALSE(client.clientFinal("r=" + nonce + "xyz,s=" + salt + ",i=1"));         // too few iterations
    EXPECT_FALSE(client.clientFinal("r=" + nonce + "xyz,s=" + salt + ",i=99999999")); // too many
    // The client's nonce is present but not at the start, so it is not enough to look for it
    // somewhere in the text.
    EXPECT_FALSE(client.clientFinal("r=other" + nonce + ",s=" + salt + ",i=4096"));   // not our nonce
    EXPECT_FALSE(client.clientFinal("r=" + nonce + ",s=" + salt + ",i=4096"));        // server added nothing
    EXPECT_FALSE(client.clientFinal("r=" + nonce + "xyz,s=!!!,i=4096"));
    // In SCRAM, "m=" announces a mandatory extension, and a client that does not know it has to
    // stop.
    EXPECT_FALSE(client.clientFinal("m=ext,r=" + nonce + "xyz,s=" + salt + ",i=4096"));
    // Accepted by the same client object that refused the others, so a refusal does not spoil its
    // state.
    EXPECT_TRUE(client.clientFinal("r=" + nonce + "xyz,s=" + salt + ",i=4096"));
}

TEST(Scram, ClientDerivesKeysOncePerPasswordAndSaltAndKeepsOnlyAcceptedOnes)
{
    // The cache is shared by the process, so keys left by other tests would falsify the first
    // count.
    scramForgetClientKeys();
    ScramKeys device = deriveScramKeys("admin", "right-pass");
    ScramKeys other = deriveScramKeys("admin", "right-pass"); // same password, its own salt
    struct Case {
        const char* what;
        const char* password;
        const ScramKeys* keys;
        bool accepted;
        unsigned derivations; // new key derivations by the client
    };
    // The order of the rows matters, as each one meets the cache left by those before it: the
    // second login finds the keys the first one kept, and the last row shows that keys for another
    // salt did not push them out.
    const Case cases[] = {
        {"first login", "right-pass", &device, true, 1},
        {"again, same device", "right-pass", &device, true, 0},
        {"wrong password, same salt", "wrong-pass", &device, false, 1},
        {"wrong password again (refused keys are not kept)", "wrong-pass", &device, false, 1},
        {"same password, other salt", "right-pass", &other, true, 1},
        {"first device still cached", "right-pass", &device, true, 0},
    };
    for (const Case& c : cases) {
        unsigned before = scramClientKeyDerivations();
        // Each run builds a new client, so a count of 0 means the keys were kept outside the
        // client object.
        Exchange e = runScram("admin", c.password, *c.keys);
        EXPECT_EQ(c.accepted, e.serverAccepted) << c.what;
        EXPECT_EQ(c.accepted, e.clientTrustsServer) << c.what;
        EXPECT_EQ(c.derivations, scramClientKeyDerivations() - before) << c.what;
    }
    // A device that does not hold the keys gets no proof it could use, and
    // its challenge leaves nothing in the cache.
    ScramKeys impostorKeys = deriveScramKeys("admin", "something-else", device.salt);
    CScramClient client("admin", "right-pass");
    CScramServer impostor(impostorKeys);
    auto first = impostor.serverFirst(client.clientFirst());
    ASSERT_TRUE(first);
    auto final = client.clientFinal(*first);
    ASSERT_TRUE(final);
    // The proof made with the right password does not match the impostor's keys, so the server
    // side refuses it.
    EXPECT_FALSE(impostor.serverFinal(*final));
    EXPECT_FALSE(client.verifyServerFinal("v=" + base64Encode(impostorKeys.serverKey.data(), 32)));

    scramForgetClientKeys(); // the SDK's clean-up: the next login derives again
    unsigned before = scramClientKeyDerivations();
    EXPECT_TRUE(runScram("admin", "right-pass", device).serverAccepted);
    // The same login needed no derivation in the last row of the table; after the clean-up it
    // needs one.
    EXPECT_EQ(1u, scramClientKeyDerivations() - before);
}

TEST(Scram, NeitherPasswordNorAccountTravels)
{
    CScramClient client("operator7", "Pa55word!");
    ScramKeys keys = deriveScramKeys("operator7", "Pa55word!");
    CScramServer server(keys);
    // Collects the first three messages of the login in the order they are sent, so that one
    // search covers both directions.
    std::string wire = client.clientFirst();
    auto first = server.serverFirst(wire);
    ASSERT_TRUE(first);
    wire += *first;
    auto final = client.clientFinal(*first);
    ASSERT_TRUE(final);
    wire += *final;
    // The password and account are searched for in the form in which they were given to the
    // client.
    EXPECT_EQ(wire.find("Pa55word!"), std::string::npos);
    EXPECT_EQ(wire.find("operator7"), std::string::npos);
}
