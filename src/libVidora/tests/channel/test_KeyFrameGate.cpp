// The key-frame search as tables of event sequences, one side at a time.
#include "CKeyFrameGate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// ---- Intake side: frames as the caller pushes them.
// Script tokens: K key frame, P other frame, A key frame of codec 3 (not
// video), X re-arm. Results: D dropped, S queued as the key start, Q queued,
// r re-armed, - re-arm with the wait off.
struct IntakeCase {
    const char* name;
    bool waitForKey;
    const char* script;
    const char* expected;
};

void PrintTo(const IntakeCase& c, std::ostream* os) { *os << c.name; }

std::string runIntake(const IntakeCase& c)
{
    CKeyFrameGate gate;
    gate.reset(c.waitForKey);
    std::string out;
    for (const char* p = c.script; *p; ++p) {
        switch (*p) {
        case 'X':
            out += gate.rearm() ? 'r' : '-';
            continue;
        case 'K':
        case 'P':
        case 'A': {
            const int type = *p == 'P' ? 1 : 0x10; // only the low four bits tell a key frame
            const int codec = *p == 'A' ? 3 : 0;
            switch (gate.admit(type, codec)) {
            case CKeyFrameGate::Admit::Drop: out += 'D'; break;
            case CKeyFrameGate::Admit::KeyStart: out += 'S'; break;
            case CKeyFrameGate::Admit::Pass: out += 'Q'; break;
            }
            continue;
        }
        default:
            ADD_FAILURE() << "bad token " << *p;
        }
    }
    return out;
}

class GateIntake : public ::testing::TestWithParam<IntakeCase> {};

TEST_P(GateIntake, Sequence)
{
    const IntakeCase c = GetParam();
    EXPECT_EQ(runIntake(c), c.expected) << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GateIntake,
    ::testing::Values(IntakeCase{"p_frames_dropped_until_the_key_frame", true, "PPKPP", "DDSQQ"},
                      IntakeCase{"wait_off_queues_everything", false, "PPKPX", "QQQQ-"},
                      IntakeCase{"other_codecs_pass_and_end_no_wait", true, "APAPK", "QDQDS"},
                      IntakeCase{"rearm_drops_until_the_next_key", true, "KPXPPKP", "SQrDDSQ"},
                      IntakeCase{"rearm_while_waiting_changes_nothing", true, "PXPK", "DrDS"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Decode side: frames as the decode thread takes them.
// Script tokens, space separated: K or P, then what decoding gave:
//   0  no decoder existed, nothing decoded
//   +  decoded, no picture (a reordering decoder holds it back)
//   *  decoded with a picture
// R alone re-arms the search (refind, decoder rebuilt).
// Results: s skipped, k/d key/other frame decoded without ending anything,
// E the picture that ended the search, p a picture after it, r re-armed.
struct DecodeCase {
    const char* name;
    const char* script;
    const char* expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::string runDecode(const char* script)
{
    CKeyFrameGate gate;
    gate.reset(true);
    std::istringstream in(script);
    std::string token, out;
    while (in >> token) {
        if (token == "R") {
            gate.research();
            out += 'r';
            continue;
        }
        const int type = token[0] == 'K' ? 0 : 1;
        const bool reached = token[1] != '0';
        const bool picture = token[1] == '*';
        const CKeyFrameGate::Verdict v = gate.beforeDecode(type);
        if (v == CKeyFrameGate::Verdict::Skip) {
            out += 's';
            continue;
        }
        gate.onDecoded(type, reached);
        if (picture)
            out += gate.onPicture() ? 'E' : 'p';
        else
            out += v == CKeyFrameGate::Verdict::DecodeKey ? 'k' : 'd';
    }
    return out;
}

class GateDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(GateDecode, Sequence)
{
    const DecodeCase c = GetParam();
    EXPECT_EQ(runDecode(c.script), c.expected) << c.script;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GateDecode,
    ::testing::Values(
        DecodeCase{"p_frames_skipped_until_a_key_frame", "P+ P+ K* P* P*", "ssEpp"},
        // A key frame pushed before the decoder existed ends no search: the
        // frames after it have nothing to refer to.
        DecodeCase{"key_frame_before_the_decoder", "K0 P+ P+ K* P*", "kssEp"},
        // B-frames: the key frame itself gives no picture; the frames after it
        // are decoded, and the first picture ends the search.
        DecodeCase{"reordering_decoder_holds_the_key_picture", "K+ P+ P* P*", "kdEp"},
        DecodeCase{"a_later_key_frame_while_fed_keeps_decoding", "K+ K+ P*", "kkE"},
        DecodeCase{"refind_after_playing", "K* P* R P+ K+ P*", "Epr" "skE"},
        DecodeCase{"decoder_rebuilt_while_the_key_was_fed", "K+ R P+ K*", "krsE"},
        DecodeCase{"pictures_after_the_search_never_end_it_again", "K* K* P*", "Epp"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
