#include "CLangText.h"

#include <QHash>

QString stringTable(int id)
{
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
    return table.value(id);
}
