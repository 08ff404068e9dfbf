<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>Stand-in firmware</source>
        <translation>Stand-in firmware</translation>
    </message>
    <message>
        <source>Vendor firmware</source>
        <translation>Vendor firmware</translation>
    </message>
    <message>
        <source>About FW</source>
        <translation>About FW</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>
