/*
 * Checks settings lookup by numeric id against a real ini file in the working folder. The fixture
 * moves the whole process into a new temporary folder before a test and back afterwards, so two of
 * its tests cannot run at once in one process. Tests put text on disk with write() and read it
 * back through the shared manager, mostly by way of get(). That manager outlives the single test,
 * so the expected defaults also show that no value from an earlier test's file lingers.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "CConfigManager.h"

namespace {

// Every test runs in a fresh working folder: the settings file is "./VidoraConfig.ini".
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = ::testing::TempDir() + "vidora_cfg_XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer;
        // afterwards tmpl holds the real path.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        ASSERT_NE(::getcwd(m_oldDir, sizeof m_oldDir), nullptr);
        ASSERT_EQ(::chdir(m_dir.c_str()), 0);
    }
    void TearDown() override
    {
        // The relative name resolves only while still inside the test folder, and rmdir removes
        // only an empty folder, so the file goes first.
        std::remove("VidoraConfig.ini");
        (void)::chdir(m_oldDir);
        ::rmdir(m_dir.c_str());
    }
    static void write(const char* text)
    {
        FILE* f = std::fopen("VidoraConfig.ini", "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    }
    static std::string get(int id)
    {
        // The starting text differs from every expected value, so a lookup that returns 0 without
        // writing v still fails the caller's comparison.
        CData v("unset");
        EXPECT_EQ(getConfigManager().getValue(id, v), 0) << id;
        return v.c_str();
    }

    std::string m_dir;
    char m_oldDir[4096];
};

const struct {
    int id;
    const char* section;
    const char* key;
    const char* def;
} kTable[] = {
    {0, "Print", "Delay", "false"},       {3, "Param", "MaxBufLen", "0"},
    {4, "Param", "MinBufLen", "2"},       {5, "Param", "DelayInterval", "10"},
    {6, "Param", "NoSyncMax", "500"},     {7, "Param", "AudioMaxLen", "1000"},
    {8, "Param", "IsCanColor", "1"},      {9, "Param", "TextDefaultColor", "0"},
    {11, "Param", "MaxFrameCount", "25"}, {12, "Param", "PPPOEMode", "true"},
    {16, "Param", "MedialFilter", "false"}, {17, "Param", "SWS_BILINEAR", "false"},
    {18, "Param", "SWS_GAUSS", "false"},  {19, "Param", "SWS_AREA", "false"},
};

TEST_F(ConfigTest, DefaultsWithoutTheFile)
{
    for (const auto& s : kTable)
        EXPECT_EQ(get(s.id), s.def) << s.key;
}

TEST_F(ConfigTest, EveryKeyIsReadFromItsSection)
{
    std::string text;
    for (const char* section : {"Print", "Param"}) {
        text += std::string("[") + section + "]\n";
        // Values are built from the id, such as MaxFrameCount=v11, so neither a default nor a
        // neighbour's value can pass for the right one.
        for (const auto& s : kTable)
            if (std::string(s.section) == section)
                text += std::string(s.key) + "=v" + std::to_string(s.id) + "\n";
    }
    write(text.c_str());
    for (const auto& s : kTable)
        EXPECT_EQ(get(s.id), "v" + std::to_string(s.id)) << s.key;
}

TEST_F(ConfigTest, KeysInTheWrongSectionAreNotSeen)
{
    write("[Param]\nDelay=true\n[Print]\nMaxFrameCount=3\n");
    EXPECT_EQ(get(0), "false");
    EXPECT_EQ(get(11), "25");
}

TEST_F(ConfigTest, TextsComeBackAsWrittenAndConvertAsNumbers)
{
    write("[Param]\nPPPOEMode=FALSE\nMaxFrameCount= 1000 \nMinBufLen=\n");
    EXPECT_EQ(get(12), "FALSE"); // callers compare exactly: only "false" turns the wait off
    CData v;
    ASSERT_EQ(getConfigManager().getValue(11, v), 0);
    EXPECT_EQ(v.convertInt(), 1000);
    ASSERT_EQ(getConfigManager().getValue(4, v), 0);
    EXPECT_TRUE(v.empty()); // an empty entry is the empty text, not the default
    EXPECT_EQ(v.convertInt(), 0);
}

TEST_F(ConfigTest, AnEditTakesEffectAtTheNextRead)
{
    write("[Param]\nMaxFrameCount=10\n");
    EXPECT_EQ(get(11), "10");
    // Same length as the text before and written right after it, so file size or a timestamp in
    // whole seconds would not reveal the edit.
    write("[Param]\nMaxFrameCount=40\n");
    EXPECT_EQ(get(11), "40");
    std::remove("VidoraConfig.ini");
    EXPECT_EQ(get(11), "25");
}

TEST_F(ConfigTest, InvalidIdsLeaveTheValueAlone)
{
    // 39 is just past 38, the highest id accepted below.
    for (int id : {-1, 39, 1000}) {
        CData v("keep");
        EXPECT_EQ(getConfigManager().getValue(id, v), -1) << id;
        EXPECT_TRUE(v == "keep");
    }
    // Reserved ids are valid and have no key.
    for (int id : {1, 2, 10, 13, 15, 20, 38})
        EXPECT_EQ(get(id), "") << id;
}

TEST(ConfigManager, OneInstance)
{
    EXPECT_EQ(&getConfigManager(), &getConfigManager());
}

} // namespace
