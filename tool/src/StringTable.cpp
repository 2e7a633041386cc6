/*
 * Keeps fixed texts in two constant hash tables and looks them up by number. stringTable holds
 * Chinese texts only, while uiTextTable holds a Chinese and an English form of each text and picks
 * one by the caller's flag. Both build their table on the first call and only read it afterwards,
 * and both return a null QString for an id without a row. Markers such as %1 in the second table
 * come back unfilled, so the arguments are the caller's to supply.
 */
#include "CLangText.h"

#include <QHash>

QString stringTable(int id)
{
    // Built once, on the first call; C++ makes the initialisation of a local static thread-safe,
    // and the const table is only read after that. QStringLiteral data is laid down at compile
    // time, so returning a text shares it instead of allocating.
    static const QHash<int, QString> table = {
        {101, QStringLiteral("关于 TevraCfgHelper(&A)...")},
        {105, QStringLiteral("提示")},
        {1001, QStringLiteral("升级请求发送失败")},
        {1002, QStringLiteral("正在发送升级请求")},
        {1003, QStringLiteral("升级请求失败")},
        {1004, QStringLiteral("准备发送升级包")},
        {1005, QStringLiteral("发送升级文件包请求失败")},
        {1006, QStringLiteral("接收升级文件包请求失败")},
        {1007, QStringLiteral("开始发送升级包")},
        {1008, QStringLiteral("打开升级文件失败")},
        {1009, QStringLiteral("读取升级文件失败")},
        {1010, QStringLiteral("发送升级文件包失败")},
        {1011, QStringLiteral("正在发送升级包")},
        {1012, QStringLiteral("发送升级包完毕")},
        {1013, QStringLiteral("等待设备检测升级包")},
        {1014, QStringLiteral("等待设备回应")},
        {1015, QStringLiteral("设备解压文件错误")},
        {1016, QStringLiteral("升级中...")},
        {1017, QStringLiteral("升级完成")},
        {1018, QStringLiteral("创建升级链接失败")},
        {1100, QStringLiteral("确定要退出升级过程吗？")},
        {1101, QStringLiteral("退出提示")},
        {1102, QStringLiteral("请确保已选择正确的升级文件包,并且升级文件包匹配此机型，"
                              "并且待升级的机器的用户名以及账号相同和正确！")},
        {1103, QStringLiteral("错误")},
        {2044, QStringLiteral("修改")},
        {2046, QStringLiteral("可以修改的IP范围 2~252")},
        {2047, QStringLiteral("未修改")},
    };
    // A missing key yields a default-constructed QString: 2046 gives the range text, while 2045
    // has no row and gives a null string.
    return table.value(id);
}

QString uiTextTable(int id, bool english)
{
    // Bare pointers to string literals, which live as long as the program, so the table owns no
    // text.
    struct Pair {
        const char* zh;
        const char* en;
    };
    // A new row needs the same markers in both forms, so that one chain of arguments fits either
    // language: BatchResult filled with 2 and 1 reads "2 台成功，1 台失败" or "2 done, 1 failed". The
    // leading space in the English Succeeded and Failed belongs to the text; ResultDone and
    // ResultFailed have none.
    static const QHash<int, Pair> table = {
        {UiText::AboutItem, {"关于 TevraCfgHelper(&A)...", "&About TevraCfgHelper..."}},
        {UiText::StatusLine, {"已发现 %1 台设备，已勾选 %2 台", "%1 devices found, %2 checked"}},
        {UiText::BatchResult, {"%1 台成功，%2 台失败", "%1 done, %2 failed"}},
        {UiText::BatchRunning, {"%1 台进行中", "%1 running"}},
        {UiText::RetryFailed, {"重试失败项", "Retry failed"}},
        {UiText::ExportReport, {"导出报告...", "Export report..."}},
        {UiText::NoDeviceChecked,
         {"没有勾选任何设备。请先在主窗口中勾选要升级的设备。",
          "No device is checked. Check the devices to upgrade in the main window first."}},
        {UiText::AccountTooLong,
         {"账号超过 16 字节，升级请求装不下。请使用更短的账号。",
          "The account is longer than the 16 bytes an upgrade request carries. Use a shorter "
          "one."}},
        {UiText::PasswordTooLong,
         {"密码超过 16 字节，升级请求装不下。请使用更短的密码。",
          "The password is longer than the 16 bytes an upgrade request carries. Use a shorter "
          "one."}},
        {UiText::CloseWhileRunning,
         {"还有 %1 台设备正在升级。关闭此窗口后，已开始的升级仍会在设备上继续进行，"
          "但此窗口不再显示它们的进度和结果。确定要关闭吗？",
          "%1 devices are still upgrading. If you close this window, the upgrades already "
          "started go on in the devices, but their progress and results are no longer shown. "
          "Close the window?"}},
        {UiText::Succeeded, {"成功", " succeeded"}},
        {UiText::Failed, {"失败", " failed"}},
        {UiText::ReasonAuth, {"账号或密码错误", "wrong account or password"}},
        {UiText::ReasonNoAnswer, {"%1 秒内无应答", "no answer within %1 s"}},
        {UiText::ReasonDropped, {"连接在 %1% 时断开", "connection dropped at %1 %"}},
        {UiText::ReasonRejected, {"设备拒绝了升级包", "package rejected by the device"}},
        {UiText::ReasonDeadline, {"%1 秒内未完成", "not finished within %1 s"}},
        {UiText::ReasonFile, {"无法读取升级文件", "the package file could not be read"}},
        {UiText::ReasonWrongVersion,
         {"设备重启后的版本不是升级包的版本", "the device came back with another version"}},
        {UiText::ReasonAddressInUse, {"地址已被占用", "address already in use"}},
        {UiText::ReasonConnect, {"无法连接设备", "no connection to the device"}},
        {UiText::ReasonBadReply, {"设备应答不合协议", "the device's reply broke the protocol"}},
        {UiText::ReasonUnknown, {"原因不明", "reason unknown"}},
        {UiText::ReasonNotQueued, {"升级未能开始", "the upload could not be started"}},
        {UiText::ReasonNoAddressLeft,
         {"网段内已无可分配的地址（.254 之后）", "no address left in the network (past .254)"}},
        {UiText::ReasonWindowClosed,
         {"升级窗口已关闭，结果未知", "upgrade window closed before the result"}},
        {UiText::ResultDone, {"成功", "done"}},
        {UiText::ResultFailed, {"失败", "failed"}},
        {UiText::ResultUnknown, {"未知", "unknown"}},
        {UiText::ReportWriteFailed, {"无法写入报告文件 %1", "Could not write the report file %1"}},
        {UiText::ReportExported, {"报告已导出到 %1", "Report exported to %1"}},
        {UiText::CsvFilter, {"CSV 文件(*.csv)", "CSV files (*.csv)"}},
        {UiText::AboutTitle, {"关于 Lumora产测工具", "About Lumora Production Test Tool"}},
        {UiText::AboutText, {"Lumora产测工具，1.0 版", "Lumora Production Test Tool, version 1.0"}},
        {UiText::AboutOk, {"确定", "OK"}},
        {UiText::WasAddress, {"原地址 %1", "was %1"}},
        {UiText::ReportLogged, {"结果已记入 %1", "Results logged in %1"}},
    };
    // constFind reaches the stored row without copying it. The end check has to come before the
    // iterator is dereferenced, because the end iterator points at no row.
    const auto it = table.constFind(id);
    if (it == table.constEnd())
        return QString();
    // The literals' bytes are taken as UTF-8, so the compiler's execution character set must be
    // UTF-8 or the Chinese forms come out garbled.
    return QString::fromUtf8(english ? it->en : it->zh);
}
