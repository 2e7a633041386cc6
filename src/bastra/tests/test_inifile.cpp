/*
 * Checks INI lookup at two levels. A table of in-memory texts takes findValue through the rules
 * for names, blanks, quotes, precedence and encodings. A fixture with a temporary file then takes
 * read_profile_string through a missing file, truncation, a changed file and a null section.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Bastra.h"

namespace {

// contents is a std::string, not a C string, so that a row can hold NUL bytes.
struct LookupCase {
    const char* name;
    std::string contents;
    const char* section;
    const char* key;
    bool found;
    const char* value;
};

TEST(Inifile, PrivateProfileRules)
{
    // The UTF-16 row passes its length, 18, because its NUL bytes would otherwise end the text
    // early; its value bytes E5 65 are U+65E5, in UTF-8 E6 97 A5.
    const LookupCase cases[] = {
        {"plain", "[Param]\nMaxFrameCount=30\n", "Param", "MaxFrameCount", true, "30"},
        {"case-insensitive names", "[pArAm]\nmaxframecount=30\n", "Param", "MaxFrameCount", true, "30"},
        {"value case kept", "[Param]\nPPPOEMode=FALSE\n", "Param", "PPPOEMode", true, "FALSE"},
        {"blanks and CRLF trimmed", "  [ Param ]  \r\n  Key  =  a b  \r\n", "Param", "Key", true, "a b"},
        {"empty value", "[Param]\nKey=\n", "Param", "Key", true, ""},
        {"quotes dropped", "[Param]\nKey=\" x \"\n", "Param", "Key", true, " x "},
        {"unmatched quote kept", "[Param]\nKey=\"x\n", "Param", "Key", true, "\"x"},
        {"first key wins", "[Param]\nKey=1\nKey=2\n", "Param", "Key", true, "1"},
        {"first section searched", "[Param]\nA=1\n[Param]\nKey=2\n", "Param", "Key", false, ""},
        {"other section", "[Print]\nKey=1\n", "Param", "Key", false, ""},
        {"key before any section", "Key=1\n[Param]\n", "Param", "Key", false, ""},
        {"comment", "[Param]\n;Key=1\n", "Param", "Key", false, ""},
        {"no equals sign", "[Param]\nKey\n", "Param", "Key", false, ""},
        {"equals in value", "[Param]\nKey=a=b\n", "Param", "Key", true, "a=b"},
        {"no final newline", "[Param]\nKey=7", "Param", "Key", true, "7"},
        {"utf-8 bom", "\xEF\xBB\xBF[Param]\nKey=7\n", "Param", "Key", true, "7"},
        {"utf-16le bom",
         std::string("\xFF\xFE[\0P\0]\0\n\0K\0=\0\xE5\x65\n\0", 18), "P", "K", true, "\xE6\x97\xA5"},
        {"missing section bracket", "[Param\nKey=1\n", "Param", "Key", true, "1"},
        {"empty file", "", "Param", "Key", false, ""},
    };
    for (const auto& c : cases) {
        // A non-empty start value makes the "empty value" row prove that findValue really assigned
        // the empty text.
        std::string value = "untouched";
        bool found = CORE::Inifile::findValue(c.contents, c.section, c.key, value);
        // EXPECT lets the loop go on after a failure, and c.name tells which row failed.
        EXPECT_EQ(found, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
}

class InifileFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = ::testing::TempDir() + "bastra_ini_test.ini";
        // Clears a file left by an interrupted run; the test's first read relies on there being
        // none.
        std::remove(m_path.c_str());
    }
    void TearDown() override { std::remove(m_path.c_str()); }
    void write(const std::string& s)
    {
        // "wb" replaces the previous contents and keeps line ends as given; closing flushes the
        // data before the next read.
        FILE* f = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
    }
    std::string m_path;
};

TEST_F(InifileFile, ReadsAtEveryCallAndCutsToTheBuffer)
{
    auto& ini = CORE::Inifile::defaultInifile();
    char buf[8];
    // Filling with 'x' ensures that the empty text seen below was written by the failing call.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_NE(ini.read_profile_string("Param", "Key", buf, sizeof buf, m_path.c_str()), 0);
    EXPECT_STREQ(buf, "");

    write("[Param]\nKey=0123456789\n");
    EXPECT_EQ(ini.read_profile_string("Param", "Key", buf, sizeof buf, m_path.c_str()), 0);
    EXPECT_STREQ(buf, "0123456"); // bufferSize - 1 bytes and the terminator

    // Rewriting the same path shows that no earlier contents are cached, and the shorter value
    // that the terminator moves with it.
    write("[Param]\nKey=new\n");
    EXPECT_EQ(ini.read_profile_string("Param", "Key", buf, sizeof buf, m_path.c_str()), 0);
    EXPECT_STREQ(buf, "new");
    EXPECT_NE(ini.read_profile_string("Param", "Other", buf, sizeof buf, m_path.c_str()), 0);
    EXPECT_NE(ini.read_profile_string(nullptr, "Key", buf, sizeof buf, m_path.c_str()), 0);
}

} // namespace
