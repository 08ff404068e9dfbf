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
<context>
    <name>CUSBDlg</name>
    <message>
        <source> Temperature &amp; Humidity Datalogger Configuration Tool V3.35</source>
        <translation> Temperature &amp; Humidity Data Logger Configuration Tool V3.35</translation>
    </message>
    <message>
        <source>关于 FW(&amp;A)...</source>
        <translation>&amp;About FW...</translation>
    </message>
    <message>
        <source>&amp;Save settings as profile…</source>
        <translation>&amp;Save settings as profile…</translation>
    </message>
    <message>
        <source>&amp;Load profile…</source>
        <translation>&amp;Load profile…</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>seconds</translation>
    </message>
    <message>
        <source>minutes</source>
        <translation>minutes</translation>
    </message>
    <message>
        <source>degrees Celsius</source>
        <translation>degrees Celsius</translation>
    </message>
    <message>
        <source>degrees Fahrenheit</source>
        <translation>degrees Fahrenheit</translation>
    </message>
    <message>
        <source>percent relative humidity</source>
        <translation>percent relative humidity</translation>
    </message>
    <message>
        <source>Setup &amp;Lock</source>
        <translation>Setup &amp;Lock</translation>
    </message>
    <message>
        <source>Profiles (*.json);;All files (*)</source>
        <translation>Profiles (*.json);;All files (*)</translation>
    </message>
    <message>
        <source>The logger&apos;s firmware is being upgraded.
Closing now stops the upgrade halfway and may leave the logger without working firmware.</source>
        <translation>The logger&apos;s firmware is being upgraded.
Closing now stops the upgrade halfway and may leave the logger without working firmware.</translation>
    </message>
    <message>
        <source>A configuration is being sent to the logger.
Closing now stops it halfway: the logger may keep only part of the new settings.</source>
        <translation>A configuration is being sent to the logger.
Closing now stops it halfway: the logger may keep only part of the new settings.</translation>
    </message>
    <message>
        <source>Close the tool anyway?</source>
        <translation>Close the tool anyway?</translation>
    </message>
    <message>
        <source>Keep Open</source>
        <translation>Keep Open</translation>
    </message>
    <message>
        <source>Close Anyway</source>
        <translation>Close Anyway</translation>
    </message>
    <message>
        <source>Loggers plugged in</source>
        <translation>Loggers plugged in</translation>
    </message>
    <message>
        <source>This form shows the logger %1 (HID %2); one more logger is plugged in.</source>
        <translation>This form shows the logger %1 (HID %2); one more logger is plugged in.</translation>
    </message>
    <message>
        <source>This form shows the logger %1 (HID %2); %3 more loggers are plugged in.</source>
        <translation>This form shows the logger %1 (HID %2); %3 more loggers are plugged in.</translation>
    </message>
    <message>
        <source>This form shows the logger %1 (drive %2); one more logger is plugged in.</source>
        <translation>This form shows the logger %1 (drive %2); one more logger is plugged in.</translation>
    </message>
    <message>
        <source>This form shows the logger %1 (drive %2); %3 more loggers are plugged in.</source>
        <translation>This form shows the logger %1 (drive %2); %3 more loggers are plugged in.</translation>
    </message>
</context>
</TS>
