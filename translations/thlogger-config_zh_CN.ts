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
</TS>
