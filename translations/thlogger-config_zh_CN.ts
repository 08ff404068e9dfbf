<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>Stand-in firmware</source>
        <translation>替代固件</translation>
    </message>
    <message>
        <source>Vendor firmware</source>
        <translation>厂商固件</translation>
    </message>
    <message>
        <source>About FW</source>
        <translation>关于固件</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>CUSBDlg</name>
    <message>
        <source> Temperature &amp; Humidity Datalogger Configuration Tool V3.35</source>
        <translation> 温湿度数据记录仪配置工具 V3.35</translation>
    </message>
    <message>
        <source>关于 FW(&amp;A)...</source>
        <translation>关于固件(&amp;A)...</translation>
    </message>
    <message>
        <source>&amp;Save settings as profile…</source>
        <translation>将设置保存为配置文件(&amp;S)…</translation>
    </message>
    <message>
        <source>&amp;Load profile…</source>
        <translation>载入配置文件(&amp;L)…</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>秒</translation>
    </message>
    <message>
        <source>minutes</source>
        <translation>分钟</translation>
    </message>
    <message>
        <source>degrees Celsius</source>
        <translation>摄氏度</translation>
    </message>
    <message>
        <source>degrees Fahrenheit</source>
        <translation>华氏度</translation>
    </message>
    <message>
        <source>percent relative humidity</source>
        <translation>相对湿度百分比</translation>
    </message>
    <message>
        <source>Setup &amp;Lock</source>
        <translation>配置锁定(&amp;L)</translation>
    </message>
    <message>
        <source>Profiles (*.json);;All files (*)</source>
        <translation>配置文件 (*.json);;所有文件 (*)</translation>
    </message>
    <message>
        <source>The logger&apos;s firmware is being upgraded.
Closing now stops the upgrade halfway and may leave the logger without working firmware.</source>
        <translation>正在升级记录仪的固件。
现在关闭会使升级中途停止,记录仪可能因此没有可用的固件。</translation>
    </message>
    <message>
        <source>A configuration is being sent to the logger.
Closing now stops it halfway: the logger may keep only part of the new settings.</source>
        <translation>正在向记录仪发送配置。
现在关闭会使其中途停止:记录仪可能只保留部分新设置。</translation>
    </message>
    <message>
        <source>Close the tool anyway?</source>
        <translation>仍要关闭本工具吗?</translation>
    </message>
    <message>
        <source>Keep Open</source>
        <translation>保持打开</translation>
    </message>
    <message>
        <source>Close Anyway</source>
        <translation>仍然关闭</translation>
    </message>
    <message>
        <source>Loggers plugged in</source>
        <translation>已插入的记录仪</translation>
    </message>
    <message>
        <source>This form shows the logger %1 (HID %2); one more logger is plugged in.</source>
        <translation>此表单显示记录仪 %1(HID %2);另有 1 个记录仪已插入。</translation>
    </message>
    <message>
        <source>This form shows the logger %1 (HID %2); %3 more loggers are plugged in.</source>
        <translation>此表单显示记录仪 %1(HID %2);另有 %3 个记录仪已插入。</translation>
    </message>
    <message>
        <source>This form shows the logger %1 (drive %2); one more logger is plugged in.</source>
        <translation>此表单显示记录仪 %1(磁盘 %2);另有 1 个记录仪已插入。</translation>
    </message>
    <message>
        <source>This form shows the logger %1 (drive %2); %3 more loggers are plugged in.</source>
        <translation>此表单显示记录仪 %1(磁盘 %2);另有 %3 个记录仪已插入。</translation>
    </message>
</context>
</TS>
