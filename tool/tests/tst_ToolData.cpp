// Settings/language files, device records and the texts derived from them.
#include "CAdapterList.h"
#include "CDeviceListSort.h"
#include "CIniFile.h"
#include "CVersionText.h"
#include "DeviceRecord.h"
#include "TestSupport.h"

#include <QStringEncoder>
#include <QtTest>

#include <algorithm>

// Checks how INI files are read and rewritten, how language texts are chosen, and how device
// records, build dates and route tables become display strings, sort keys and request bytes.
// QtTest runs each private slot as a test; a slot ending in _data only fills the table for the
// slot named without that suffix, which then runs once per row. The class holds no fields, so
// tests share no state through it: those needing files or a device record set up their own. The
// request tests check fixed byte offsets, so a layout change has to be repeated in the numbers
// here.
class tst_ToolData : public QObject {
    Q_OBJECT
private slots:
    void iniRead_data();
    void iniRead();
    void iniEncodings();
    void iniWriteKeepsFileShape();
    void languageLookup();
    void settingsPath_data();
    void settingsPath();
    void cellTexts();
    void deviceTypeAndFieldWidths();
    void upgradeRequestLayout();
    void netConfigRequestLayout();
    void dottedIpv4_data();
    void dottedIpv4();
    void sortKeys();
    void addressOrder();
    void textLanguage();
    void versionText();
    void routeTableGateway();
};

// Each row gives an INI text, the section and key to look up, and the value that must come back.
// An empty expected value stands for a failed lookup, which readFromText reports in no other way
// here.
void tst_ToolData::iniRead_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "[main]\ncaption=Tool\n" << "main" << "caption" << "Tool";
    QTest::newRow("case-insensitive") << "[MAIN]\nCAPTION=Tool\n" << "main" << "Caption" << "Tool";
    QTest::newRow("trimmed") << "[ main ]\n  caption =  Tool  \r\n" << "main" << "caption" << "Tool";
    // Quotes protect outer blanks: the pair is removed, but the space before the closing quote
    // survives the trimming shown in the row above.
    QTest::newRow("quotes dropped") << "[m]\nk=\"IP地址 \"\n" << "m" << "k" << "IP地址 ";
    QTest::newRow("first key wins") << "[m]\nk=1\nk=2\n" << "m" << "k" << "1";
    // A repeated section is not merged with the first. The lookup settles on the first [m], finds
    // only a=1 there and gives up, although k=2 stands further down.
    QTest::newRow("first section wins") << "[m]\na=1\n[m]\nk=2\n" << "m" << "k" << "";
    QTest::newRow("other section") << "[x]\nk=1\n[m]\nj=2\n" << "m" << "k" << "";
    QTest::newRow("no section") << "k=1\n" << "m" << "k" << "";
    // Only the first equals sign separates key from value, so the value may contain more of them.
    QTest::newRow("equals in value") << "[m]\nk=a=b\n" << "m" << "k" << "a=b";
    // Values are cut at 259 characters: of the 300 written here, the last 41 are dropped.
    QTest::newRow("259 chars kept") << ("[m]\nk=" + QString(300, QLatin1Char('x')) + "\n") << "m"
                                    << "k" << QString(259, QLatin1Char('x'));
}

void tst_ToolData::iniRead()
{
    QFETCH(QString, text);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(CIniFile::readFromText(text, section, key), expected);
}

// The same text is stored as UTF-16LE with a byte order mark, as UTF-8 with one and as UTF-8
// without one. All three must decode alike, so the reader has to recognise the encoding from the
// bytes.
void tst_ToolData::iniEncodings()
{
    SettingsDir dir;
    const QString text = QStringLiteral("[upgrade]\r\nUpgrade1017=升级完成\r\n");
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    // QStringEncoder writes no byte order mark by default, so it is put in front by hand. The
    // explicit length 2 keeps the array to exactly those bytes.
    dir.writeFile("u16.ini", QByteArray("\xFF\xFE", 2) + QByteArray(utf16(text)));
    dir.writeFile("u8bom.ini", "\xEF\xBB\xBF" + text.toUtf8());
    dir.writeFile("u8.ini", text.toUtf8());
    for (const char* name : {"u16.ini", "u8bom.ini", "u8.ini"})
        QCOMPARE(CIniFile::read(dir.path(name), "upgrade", "Upgrade1017"), QStringLiteral("升级完成"));
    QCOMPARE(CIniFile::read(dir.path("missing.ini"), "upgrade", "Upgrade1017"), QString());
}

// Writing has to preserve what it doesn't change: the byte order mark, the UTF-16 encoding, the
// CRLF line ends, and the order and spelling of the other lines.
void tst_ToolData::iniWriteKeepsFileShape()
{
    SettingsDir dir;
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    const QString before = QStringLiteral("[LangContext]\r\nlanguage=zh.ini\r\n[Upgrade]\r\nfilepath=old\r\nUpgradeAccount=root\r\n");
    dir.writeFile("s.ini", QByteArray("\xFF\xFE", 2) + QByteArray(utf16(before)));
    // Section and key match without regard to case, so this replaces the line filepath=old where
    // it stands. The key takes the new spelling FilePath, while the header stays [Upgrade].
    QVERIFY(CIniFile::write(dir.path("s.ini"), "upgrade", "FilePath", QStringLiteral("/固件/a.bin")));
    // A key the section lacks goes after its last entry, here behind UpgradeAccount; a section the
    // file lacks, as in the next call, goes at the end of the file.
    QVERIFY(CIniFile::write(dir.path("s.ini"), "upgrade", "Extra", "1"));
    QVERIFY(CIniFile::write(dir.path("s.ini"), "new", "k", "v"));

    QFile f(dir.path("s.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    const QString after = CIniFile::decode(bytes);
    QCOMPARE(after, QStringLiteral("[LangContext]\r\nlanguage=zh.ini\r\n[Upgrade]\r\nFilePath=/固件/a.bin\r\n"
                                   "UpgradeAccount=root\r\nExtra=1\r\n[new]\r\nk=v\r\n"));
    // Entries that would not read back as written are refused and leave the file alone:
    // a line break anywhere would inject lines of its own.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"upgrade", "FilePath", "a\n[x]"}, {"upgrade", "File\nPath", "v"}, {"upgrade", "k\r", "v"},
        {"up\ngrade", "k", "v"},           {"up]grade", "k", "v"},        {" upgrade", "k", "v"},
        {"upgrade", " k", "v"},             {"upgrade", "k=1", "v"},       {"upgrade", "[x", "y]"},
    };
    // Besides line breaks, the cases cover text that would parse differently afterwards. Key "[x"
    // with value "y]" would give the line [x=y], which looks like a section header; key "k=1"
    // would be read back as key k; a leading blank would be trimmed away.
    for (const auto& r : refused)
        QVERIFY2(!CIniFile::write(dir.path("s.ini"), r.section, r.key, r.value), r.key);
    QFile again(dir.path("s.ini"));
    QVERIFY(again.open(QIODevice::ReadOnly));
    // Compared with the raw bytes taken after the three accepted writes, so even a rewrite that
    // merely changed the encoding or line ends would be noticed.
    QCOMPARE(again.readAll(), bytes);
}

// One CLangText object is used throughout while the files beneath it change, so its answers must
// follow the disk and not a state remembered from construction. The order matters: the checks
// without a settings file have to come before useLanguage.
void tst_ToolData::languageLookup()
{
    SettingsDir dir;
    const CLangText& lang = dir.lang();
    // No settings file: string table, no language file, account preset.
    QVERIFY(!lang.settingsFileExists());
    QVERIFY(!lang.hasLanguageFile());
    QCOMPARE(lang.text("upgrade", "Upgrade1017", 1017), QStringLiteral("升级完成"));
    // With no language file the text comes from the id alone; id 0 yields an empty text.
    QCOMPARE(lang.text("upgrade", "msgErrTip", 0), QString());
    QCOMPARE(lang.upgradeAccount(), QStringLiteral("admin"));

    // Language configured: its value, or empty; never the string table.
    dir.useLanguage("[Upgrade]\nupgrade1017=Done\n");
    QCOMPARE(lang.text("upgrade", "Upgrade1017", 1017), QStringLiteral("Done"));
    dir.writeFile("lang.ini", "[upgrade]\nUpgrade1016=Busy\n");  // read anew each time
    QCOMPARE(lang.text("upgrade", "Upgrade1017", 1017), QString());
    // textOr differs from text in this case: the active language file has no main/btnSearch, so
    // the caller's fallback is returned where text would give an empty string.
    QCOMPARE(lang.textOr("main", "btnSearch", "搜索"), QStringLiteral("搜索"));
    // A configured but unreadable file: empty texts.
    dir.writeSettings("[LangContext]\nlanguage=nowhere.ini\n[upgrade]\nUpgradeAccount=op\nUpgradePassword=s3cret\n");
    // True although nowhere.ini was never written: the answer depends on a language being
    // configured, not on its file being readable. That is what keeps the next lookup from falling
    // back to the string table.
    QVERIFY(lang.hasLanguageFile());
    QCOMPARE(lang.text("upgrade", "Upgrade1017", 1017), QString());
    QCOMPARE(lang.upgradeAccount(), QStringLiteral("op"));
    QCOMPARE(lang.upgradePassword(), QStringLiteral("s3cret"));
}

void tst_ToolData::settingsPath_data()
{
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("ini");
    QTest::newRow("no extension") << "/opt/t/TevraCfgHelper" << "/opt/t/TevraCfgHelper.ini";
    QTest::newRow("extension") << "/opt/t/TevraCfgHelper.exe" << "/opt/t/TevraCfgHelper.ini";
    // Only a dot after the last slash may count as the start of an extension; cutting at the last
    // dot of the whole path would leave /opt/v1.ini.
    QTest::newRow("dot in folder") << "/opt/v1.2/TevraCfgHelper" << "/opt/v1.2/TevraCfgHelper.ini";
    // A dot that opens the file name is part of the name, so .ini is appended and nothing is cut
    // off.
    QTest::newRow("hidden name") << "/opt/t/.tool" << "/opt/t/.tool.ini";
}

void tst_ToolData::settingsPath()
{
    QFETCH(QString, exe);
    QFETCH(QString, ini);
    QCOMPARE(CLangText::settingsPathFor(exe), ini);
    // The folder keeps its trailing slash, so a file name can be appended to it directly.
    QCOMPARE(CLangText(exe).executableDir(), exe.left(exe.lastIndexOf('/') + 1));
}

void tst_ToolData::cellTexts()
{
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit. The largest 32-bit value, 4294967295, is
    // 49710 days (4294944000 s) plus 23295 s, which is 6h, 28m and 15s. Zero has a form of its
    // own, and the day part appears only from 86400 on.
    const struct { std::uint32_t s; const char* text; } uptimes[] = {
        {0, "0 min"}, {59, "0h,0m,59s"}, {86400, "1 day, 0h,0m,0s"},
        {90061, "1 day, 1h,1m,1s"}, {0xFFFFFFFFu, "49710 day, 6h,28m,15s"},
    };
    for (const auto& u : uptimes) {
        QCOMPARE(uptimeText(u.s), QString::fromLatin1(u.text));
        // The sort key is parsed back out of the displayed text, so any change to the wording of
        // uptimeText must be matched in uptimeKey. The round trip here ties the two together.
        QCOMPARE(CDeviceListSort::uptimeKey(uptimeText(u.s)), qint64(u.s));
    }
    QCOMPARE(freeMemoryText(1023), QStringLiteral("0 Kbyte"));
    QCOMPARE(freeMemoryText(1024), QStringLiteral("1 Kbyte"));
    // Division rounds down: 4294967295 / 1024 is just under 4194304, so 4194303 is shown.
    QCOMPARE(freeMemoryText(0xFFFFFFFFu), QStringLiteral("4194303 Kbyte"));
}

void tst_ToolData::deviceTypeAndFieldWidths()
{
    RecordSpec s;
    s.hardware = "IPC-B2-R1";
    auto rec = makeRecord(s);
    // The part of the hardware name before the first hyphen is the type. Without a hyphen, as with
    // NVR below, the record's type field is used instead.
    QCOMPARE(TEVRADEVCONTEXT(rec.data()).deviceType(), QStringLiteral("IPC"));
    s.hardware = "NVR";
    s.type = "Recorder";
    rec = makeRecord(s);
    QCOMPARE(TEVRADEVCONTEXT(rec.data()).deviceType(), QStringLiteral("Recorder"));

    // Fields filled to the brim with no NUL stay within their widths.
    std::fill(rec.begin() + 12, rec.begin() + 28, 'A');
    // Bytes 28 to 43 follow directly on the address field at 12 to 27. Filling them with another
    // letter makes an overrun visible: ip() would return Bs after its sixteen As.
    std::fill(rec.begin() + 28, rec.begin() + 44, 'B');
    std::fill(rec.begin() + 416, rec.begin() + 448, '<');
    const TEVRADEVCONTEXT dev(rec.data());
    QCOMPARE(dev.ip(), QString(16, QLatin1Char('A')));
    QCOMPARE(dev.uuid(), QString(32, QLatin1Char('<')));
    // The context is larger than the record, and the bytes beyond the record must all be zero. The
    // count of zeros therefore has to equal the size of that tail.
    QCOMPARE(std::count(dev.bytes + kDeviceRecordSize, dev.bytes + kDevContextSize, 0),
             std::ptrdiff_t(kDevContextSize - kDeviceRecordSize));
}

// Expected layout: 4 bytes copied from record offset 4, then three 16-byte fields, with the
// address at 4, the account at 20 and the password at 36.
void tst_ToolData::upgradeRequestLayout()
{
    RecordSpec s;
    s.ip = "10.1.2.3";
    s.port = 0x11223344;
    const auto rec = makeRecord(s);
    const TEVRADEVCONTEXT dev(rec.data());
    const UpgradeRequest req = buildUpgradeRequest(dev, "admin_account_20chr", "p@ssword-of-20-chars");
    const auto* b = reinterpret_cast<const std::uint8_t*>(&req);
    QCOMPARE(std::memcmp(b, rec.data() + 4, 4), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(b + 4), 16), QByteArray("10.1.2.3\0\0\0\0\0\0\0\0", 16));
    // The account has 19 characters and is cut to 16, leaving no room for a terminating NUL.
    // Whoever reads the field must go by its width.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(b + 20), 16), QByteArray("admin_account_20"));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(b + 36), 16), QByteArray("p@ssword-of-20-c"));
    const UpgradeRequest shortReq = buildUpgradeRequest(dev, "admin", "");
    const auto* c = reinterpret_cast<const std::uint8_t*>(&shortReq);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(c + 20), 16), QByteArray("admin\0\0\0\0\0\0\0\0\0\0\0", 16));
    // Short values are padded with zeros to the full width, so an empty password is sixteen zero
    // bytes and not leftover memory.
    QCOMPARE(std::count(c + 36, c + 52, 0), std::ptrdiff_t(16));
}

// The request is the record without its first 4 bytes and with both address fields replaced. Hence
// everything after the addresses sits 4 bytes lower: record offset 44 becomes request offset 40.
void tst_ToolData::netConfigRequestLayout()
{
    auto rec = makeRecord(RecordSpec{});
    // Multiplying by 7 gives neighbouring bytes different values, and a value recurs only after
    // 256 bytes, so a tail copied from a slightly wrong offset can't compare equal.
    for (std::size_t i = 44; i < kDeviceRecordSize; ++i)
        rec[i] = std::uint8_t(i * 7);
    const TEVRADEVCONTEXT dev(rec.data());
    const NetConfigRequest req = buildNetConfigRequest(dev, "10.0.5.2", "10.0.5.1");
    const auto* b = reinterpret_cast<const std::uint8_t*>(&req);
    QCOMPARE(std::memcmp(b, rec.data() + 4, 8), 0);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(b + 8), 16), QByteArray("10.0.5.2\0\0\0\0\0\0\0\0", 16));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(b + 24), 16), QByteArray("10.0.5.1\0\0\0\0\0\0\0\0", 16));
    QCOMPARE(std::memcmp(b + 40, rec.data() + 44, kDeviceRecordSize - 44), 0);
}

// Accepted are exactly four decimal numbers from 0 to 255, joined by dots, with nothing before,
// between or after them. A leading zero is refused, since some parsers read such a number as
// octal.
void tst_ToolData::dottedIpv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ok") << "192.168.1.10" << true;
    QTest::newRow("zeros") << "0.0.0.0" << true;
    QTest::newRow("octet 256") << "192.168.1.256" << false;
    QTest::newRow("three parts") << "192.168.1" << false;
    QTest::newRow("path") << "10.0.0.1/admin?x" << false;
    QTest::newRow("host") << "evil.example" << false;
    QTest::newRow("userinfo") << "a@10.0.0.1" << false;
    QTest::newRow("leading zero") << "010.0.0.1" << false;
    QTest::newRow("blank") << " 10.0.0.1" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_ToolData::dottedIpv4()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(isDottedIpv4(text), valid);
}

void tst_ToolData::sortKeys()
{
    QCOMPARE(CDeviceListSort::uptimeKey(""), 0);
    QCOMPARE(CDeviceListSort::uptimeKey("0 min"), 0);
    QCOMPARE(CDeviceListSort::uptimeKey("2h,x"), 7200);  // unmatched fields count 0
    QCOMPARE(CDeviceListSort::leadingNumber("1234 Kbyte"), 1234);
    QCOMPARE(CDeviceListSort::leadingNumber("Kbyte"), 0);
    // Only A to Z are folded; other characters pass through unchanged.
    QCOMPARE(CDeviceListSort::foldAscii(QStringLiteral("AbC设备Z")), QStringLiteral("abc设备z"));
}

void tst_ToolData::addressOrder()
{
    // Sorted by key, the texts come out in the operator's order: addresses by
    // number, an empty cell first, anything else after every address.
    const QStringList expected = {"",          "9.0.0.1",      "127.0.83.2", "127.0.83.19",
                                  "127.0.83.100", "192.168.1.1", "255.255.255.255", "1.2.3",
                                  "127.0.83.256", "host"};
    QStringList shuffled = expected;
    // Starting from the reverse order matters because the sort is stable: entries with equal keys
    // would stay reversed, so a key that failed to tell two addresses apart would be caught.
    std::reverse(shuffled.begin(), shuffled.end());
    std::stable_sort(shuffled.begin(), shuffled.end(), [](const QString& a, const QString& b) {
        return CDeviceListSort::addressKey(a) < CDeviceListSort::addressKey(b);
    });
    QCOMPARE(shuffled.mid(0, 7), expected.mid(0, 7));
    QCOMPARE(QSet<QString>(shuffled.begin() + 7, shuffled.end()),
             QSet<QString>(expected.begin() + 7, expected.end()));
}

void tst_ToolData::textLanguage()
{
    struct Case {
        const char* file;
        QByteArray langText;
        bool english;
    };
    // A locale entry inside the language file outweighs the file's name, as zh_custom.ini with
    // locale=en shows. Without that entry, a name beginning with zh means Chinese and the other
    // names here mean English.
    const Case cases[] = {
        {nullptr, "", false},                                 // built-in texts are Chinese
        {"en.ini", "[main]\ncaption=x\n", true},
        {"zh_CN.ini", "[main]\ncaption=x\n", false},
        {"custom.ini", "[LangContext]\nlocale=zh_TW\n", false},  // the file says so
        {"zh_custom.ini", "[LangContext]\nlocale=en\n", true},
        {"french.ini", "", true},  // not Chinese: English fallbacks
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps the settings of the previous one from leaking in;
        // the first case depends on there being no settings file.
        SettingsDir dir;
        if (c.file) {
            dir.writeFile(QString::fromLatin1(c.file), c.langText);
            dir.writeSettings(QByteArray("[LangContext]\nlanguage=") + c.file + "\n");
        }
        QCOMPARE(dir.lang().isEnglish(), c.english);
        QCOMPARE(dir.lang().uiText(UiText::RetryFailed),
                 c.english ? QStringLiteral("Retry failed") : QStringLiteral("重试失败项"));
    }
    // Every added text exists in both languages.
    for (int id = UiText::AboutItem; id <= UiText::ReportLogged; ++id)
        QVERIFY2(!uiTextTable(id, false).isEmpty() && !uiTextTable(id, true).isEmpty(),
                 qPrintable(QString::number(id)));
}

void tst_ToolData::versionText()
{
    // The version is derived from the build date: major is the year minus 2019, minor is the
    // month. 2021 and March give 2.3; 2026 and December give 7.12.
    QCOMPARE(CVersionText::titleSuffix("Mar 18 2021"), QStringLiteral("  v2.3 build 20210318"));
    // The compiler's __DATE__ pads a one-digit day with a blank, hence the two spaces. The build
    // number must still show it as 04.
    QCOMPARE(CVersionText::titleSuffix("Dec  4 2026"), QStringLiteral("  v7.12 build 20261204"));
    QCOMPARE(CVersionText::buildText("Mar 18 2021", "15:37:11"), QStringLiteral("build Mar 18 2021 15:37:11"));
}

void tst_ToolData::routeTableGateway()
{
    const QString table = QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
        "eth1\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
        "eth1\t0000000A\t0102A8C0\t0003\t0\t0\t0\t000000FF\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\n");
    // Addresses in the table are hex with the bytes reversed: 010200C0 read from the end is C0 00
    // 02 01, or 192.0.2.1.
    QCOMPARE(CAdapterList::gatewayFromRouteTable(table, "eth0"), QStringLiteral("192.0.2.1"));
    // The first eth1 row has an all-zero gateway and is passed over. The second is used although
    // its destination is not the default route.
    QCOMPARE(CAdapterList::gatewayFromRouteTable(table, "eth1"), QStringLiteral("192.168.2.1"));
    QCOMPARE(CAdapterList::gatewayFromRouteTable(table, "lo"), QString());

    std::vector<AdapterInfo> adapters(3);
    adapters[0].gateway = "0.0.0.0";
    adapters[0].addresses = {{"127.0.0.1", "255.0.0.0"}};
    adapters[1].gateway = "192.0.2.1";
    adapters[1].addresses = {{"192.0.2.2", "255.255.255.0"}, {"192.0.2.9", "255.255.255.0"}};
    adapters[2].addresses = {{"10.9.9.9", "255.0.0.0"}};
    QCOMPARE(CAdapterList::addressesWithGateway(adapters), QStringList({"192.0.2.2", "192.0.2.9"}));
}

// Supplies main with a QCoreApplication, so the tests run without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_ToolData)
#include "tst_ToolData.moc"
